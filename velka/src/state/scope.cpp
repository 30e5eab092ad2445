/*
 * Asking the scope for a container builds it on first use or when it is dirty, and the build's Ref
 * stores its subscriptions in that node. Each subscription raises the watcher count of the
 * container it points to, and closing it lowers the count. A change reaches `invalidate`, which
 * rebuilds a watched node at once and marks an unwatched one dirty. The generation number goes up
 * before each build and at destruction, which cuts off Refs of earlier builds.
 */
#include "state/scope.hpp"

#include <QDebug>

#include <exception>
#include <stdexcept>

namespace velka::app {

Subscription::Subscription(Node& node, QMetaObject::Connection connection)
    : _node(&node), _connection(std::move(connection)) {
    node.watched();
}

// The count moves with the pointer, so `watched` is not called again; clearing the source keeps
// its destructor from lowering the count.
Subscription::Subscription(Subscription&& other) noexcept
    : _node(std::move(other._node)), _connection(std::move(other._connection)) {
    other._node.clear();
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        close();
        _node = std::move(other._node);
        _connection = std::move(other._connection);
        other._node.clear();
    }
    return *this;
}

Subscription::~Subscription() { close(); }

void Subscription::close() {
    if (_connection) QObject::disconnect(_connection);
    _connection = {};
    // Null once closed or once the node is destroyed, so closing twice lowers the count once.
    if (auto node = _node.data()) {
        _node.clear();
        node->unwatched();
    }
}

Node::~Node() {
    // Answers of the last build that are still on their way find it over.
    ++_generation;
    runDisposers();
    _dependencies.clear();
}

void Node::invalidate() {
    // Changes during a build are only noted: three of them lead to one further build, not three.
    if (_building) {
        _again = true;
        return;
    }
    if (_watchers == 0) {
        _dirty = true;
        return;
    }
    try {
        rebuild();
    } catch (const std::exception& error) {
        // A build that fails on a change has nobody to tell but the debug output; the next use
        // builds it again and meets the failure there.
        _dirty = true;
        qWarning("velka: %s could not be built again: %s", _provider->name().c_str(), error.what());
    }
}

void Node::rebuild() {
    _building = true;
    _dirty = false;
    ++_generation;
    runDisposers();
    // What the last build watched is let go only after the new build watched what it needs, so
    // a container both builds use is not dropped in between.
    auto previous = std::move(_dependencies);
    _dependencies.clear();
    Ref ref(*this);
    try {
        runBuild(ref);
    } catch (...) {
        _building = false;
        _dirty = true;
        throw;
    }
    // A container used by both builds goes from 1 watcher to 2 and back to 1, so it never reaches
    // 0 and no drop is queued.
    previous.clear();
    _building = false;
    if (_again) {
        // Cleared first, or the nested rebuild would find it set and start yet another.
        _again = false;
        invalidate();
    }
}

void Node::unwatched() {
    if (_watchers > 0) --_watchers;
    if (_watchers == 0 && _provider->lifetime() == Lifetime::autoDispose) _scope->disposeLater(*this);
}

void Node::runDisposers() {
    // One failing call is logged and the rest still run.
    auto calls = std::move(_disposers);
    _disposers.clear();
    for (auto& call : calls) {
        try {
            call();
        } catch (const std::exception& error) {
            qWarning("velka: ending %s failed: %s", _provider->name().c_str(), error.what());
        }
    }
}

void Ref::onDispose(std::function<void()> call) {
    if (mounted()) _node->_disposers.push_back(std::move(call));
}

void Ref::invalidateSelf() const {
    if (mounted()) _node->invalidate();
}

// When the build is over, the subscription is destroyed on return, which gives its count back.
void Ref::keep(Subscription subscription) const {
    if (mounted()) _node->_dependencies.push_back(std::move(subscription));
}

Scope::Scope(QObject* parent) : QObject(parent) {}

Scope::~Scope() {
    // From here no new container is made and no drop is queued, so `_order` stays unchanged during
    // the loop.
    _closing = true;
    // The containers made first are those that watched the others: they end first.
    for (const ProviderBase* provider : _order) {
        auto found = _nodes.find(provider);
        if (found == _nodes.end()) continue;
        auto node = std::move(found->second);
        _nodes.erase(found);
        node.reset();
    }
    _nodes.clear();
}

void Scope::overrideWith(const ProviderBase& provider, std::function<std::unique_ptr<Node>()> make) {
    if (contains(provider))
        throw std::logic_error(provider.name() + " is already built; an override must come before its first use.");
    _overrides[&provider] = std::move(make);
}

Subscription Scope::keep(const ProviderBase& provider) {
    Node& target = node(provider);
    return Subscription(target, {});
}

void Scope::invalidate(const ProviderBase& provider) {
    if (auto* target = existing(provider)) target->invalidate();
}

Node* Scope::existing(const ProviderBase& provider) const {
    auto found = _nodes.find(&provider);
    return found == _nodes.end() ? nullptr : found->second.get();
}

Node& Scope::node(const ProviderBase& provider) {
    if (auto* found = existing(provider)) {
        // A container asked for during its own build gives what it holds so far.
        if (found->_dirty && !found->_building) found->rebuild();
        return *found;
    }
    if (_closing) throw std::logic_error(provider.name() + " was asked for while the state was ending.");
    auto override = _overrides.find(&provider);
    std::unique_ptr<Node> made = override != _overrides.end() ? override->second() : provider.create();
    Node& created = *made;
    created._scope = this;
    created._provider = &provider;
    // Registered before its build, so a lookup of itself finds this node, and it precedes in
    // `_order` the containers its build creates.
    _nodes[&provider] = std::move(made);
    std::erase(_order, &provider);
    _order.push_back(&provider);
    try {
        created.rebuild();
    } catch (...) {
        // A failed first build leaves no entry; the next use starts with a fresh node.
        _nodes.erase(&provider);
        std::erase(_order, &provider);
        throw;
    }
    // A caller that subscribes before the event loop turns raises the count to 1, and the queued
    // check then leaves the container alone.
    if (created._watchers == 0 && provider.lifetime() == Lifetime::autoDispose) disposeLater(created);
    return created;
}

void Scope::disposeLater(Node& node) {
    // The queued call carries the provider's address, since the node may be gone by then.
    if (_closing) return;
    QMetaObject::invokeMethod(
        this, [this, provider = &node.provider()] { disposeIfUnwatched(provider); }, Qt::QueuedConnection);
}

void Scope::disposeIfUnwatched(const ProviderBase* provider) {
    auto found = _nodes.find(provider);
    // Several checks may be queued for one container; after the first drops it, the others find
    // nothing.
    if (found == _nodes.end() || found->second->_watchers > 0 || found->second->_building) return;
    auto node = std::move(found->second);
    _nodes.erase(found);
    std::erase(_order, provider);
    node.reset();
}

}  // namespace velka::app
