#pragma once
// The application's state containers and the one scope that holds them.
//
// A provider is a constant that names a container and says how to build it; the scope builds
// each container at its first use, keeps it while something watches it and builds it again
// when a container it watched changed, or when it is invalidated. A container that is built
// to be dropped ("auto-disposing") goes once nothing watches it any more and is built anew,
// with new requests, at its next use. Watchers are counted: each `Subscription` is one, and
// so is each container that watched or listened to another in its latest build.
//
// Everything runs on the Qt thread.

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velka::app {

class Node;
class Scope;

// Whether a container outlives its last watcher.
enum class Lifetime { keepAlive, autoDispose };
// Whether a listener also hears the value it finds when it begins.
enum class Fire { onChange, nowAndOnChange };

// One counted watcher of a container, until it is closed or destroyed.
class Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    void close();
    bool active() const { return !_node.isNull(); }

private:
    friend class Scope;
    friend class Ref;
    Subscription(Node& node, QMetaObject::Connection connection);

    QPointer<Node> _node;
    QMetaObject::Connection _connection;
};

// A provider's identity is its address; it is declared once, as a constant.
class ProviderBase {
public:
    ProviderBase(std::string name, Lifetime lifetime) : _name(std::move(name)), _lifetime(lifetime) {}
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;
    virtual ~ProviderBase() = default;

    const std::string& name() const { return _name; }
    Lifetime lifetime() const { return _lifetime; }
    virtual std::unique_ptr<Node> create() const = 0;

private:
    std::string _name;
    Lifetime _lifetime;
};

class Ref;

// One built container.
class Node : public QObject {
    Q_OBJECT

public:
    ~Node() override;

    Scope& scope() const { return *_scope; }
    const ProviderBase& provider() const { return *_provider; }
    // How many subscriptions and containers watch this one now.
    int watchers() const { return _watchers; }
    // How many times it was built.
    std::uint64_t builds() const { return _generation; }
    // Builds again at once when something watches it; otherwise at its next use.
    void invalidate();
    // While a change of only some records of the value is told (each named by its key), those
    // keys: a watcher may then look at those records alone. Null while any other change is
    // told, and between changes: then anything in the value may differ.
    const std::vector<std::string>* touched() const { return _touched; }

Q_SIGNALS:
    void changed();

protected:
    Node() = default;
    // Runs the provider's build and takes its state.
    virtual void runBuild(Ref& ref) = 0;
    // Each build has its own number; an answer of an older build is dropped.
    std::uint64_t generation() const { return _generation; }
    // Tells the watchers; `touched`, when given, names the only records that changed.
    void notifyChanged(const std::vector<std::string>* touched = nullptr) {
        // A watcher may change this container again while it hears: the inner change tells its
        // own keys, and the rest of the watchers of this one still hear these.
        const auto* outer = _touched;
        _touched = touched;
        Q_EMIT changed();
        _touched = outer;
    }

private:
    friend class Scope;
    friend class Ref;
    friend class Subscription;

    void rebuild();
    void watched() { ++_watchers; }
    void unwatched();
    void runDisposers();

    Scope* _scope = nullptr;
    const ProviderBase* _provider = nullptr;
    // What the latest build watched and listened to.
    std::vector<Subscription> _dependencies;
    std::vector<std::function<void()>> _disposers;
    const std::vector<std::string>* _touched = nullptr;
    int _watchers = 0;
    std::uint64_t _generation = 0;
    bool _dirty = true;
    bool _building = false;
    bool _again = false;
};

// A container whose watchers see a value of type V.
template <typename V>
class ValueNode : public Node {
public:
    using Value = V;
    const V& value() const { return _value; }

protected:
    // Notifies the watchers when the value changed, or always for `Notify::always`.
    enum class Notify { whenChanged, always };
    // Changes the value where it is held and notifies the watchers: for a change known to be
    // one (a row of a long list), without copying or comparing the rest.
    // With `touched`, the watchers are told that only the records of those keys changed.
    template <typename F>
    void changeInPlace(F&& change, const std::vector<std::string>* touched = nullptr) {
        change(_value);
        _assigned = true;
        notifyChanged(touched);
    }
    void assign(V value, Notify notify = Notify::whenChanged) {
        if constexpr (std::equality_comparable<V>) {
            if (notify == Notify::whenChanged && _assigned && value == _value) return;
        }
        _value = std::move(value);
        _assigned = true;
        notifyChanged();
    }

private:
    V _value{};
    bool _assigned = false;
};

// What a build is given: the way to the other containers, tied to one build of one container.
// It may be copied into callbacks; once its build is over (a new build began, or the container
// was dropped), it is no longer `mounted` and watches, listens and invalidates nothing.
class Ref {
public:
    Ref(Node& node) : _scope(&node.scope()), _node(&node), _generation(node.generation()) {}

    Scope& scope() const { return *_scope; }
    // Whether this build is still the container's current one.
    bool mounted() const { return !_node.isNull() && _node->generation() == _generation; }
    // The container the build belongs to, as the context of its callbacks; null once dropped.
    QObject* context() const { return _node.data(); }

    // The provider's value; this container is built again whenever it changes.
    template <typename P>
    typename P::Value watch(const P& provider);
    // The same, as the container holds it, for a build that reads a long value once and
    // keeps none of it past its own end.
    template <typename P>
    const typename P::Value& watchHeld(const P& provider);
    // The async provider's value once its current load settled (its failure otherwise); this
    // container is built again whenever the provider changes.
    template <typename P>
    auto watchFuture(const P& provider);
    // The listener hears each new value of the provider, without building this container
    // again, until the next build.
    template <typename P>
    void listen(const P& provider, std::function<void(const typename P::Value&)> listener, Fire fire = Fire::onChange);
    // The provider's value, without watching it.
    template <typename P>
    typename P::Value read(const P& provider) const;
    template <typename P>
    typename P::Notifier& notifier(const P& provider) const;

    // Called when this build is over.
    void onDispose(std::function<void()> call);
    // Builds this container again (at once when watched, else at its next use).
    void invalidateSelf() const;

private:
    void keep(Subscription subscription) const;

    Scope* _scope;
    QPointer<Node> _node;
    std::uint64_t _generation;
};

// The one root scope of the application's state.
class Scope : public QObject {
    Q_OBJECT

public:
    explicit Scope(QObject* parent = nullptr);
    // Drops every container, running what each build asked to run at its end.
    ~Scope() override;

    // Builds the provider's container another way; before its first use.
    void overrideWith(const ProviderBase& provider, std::function<std::unique_ptr<Node>()> make);

    // The provider's value, built when needed; an auto-disposing container that nothing
    // watches is dropped again on the next turn of the event loop.
    template <typename P>
    typename P::Value read(const P& provider) {
        return container<P>(provider).value();
    }
    // The notifier of a provider declared with one.
    template <typename P>
    typename P::Notifier& notifier(const P& provider) {
        return container<P>(provider);
    }
    // A counted watcher: the callback hears each new value while the subscription lives.
    template <typename P>
    Subscription watch(const P& provider, QObject* context, std::function<void(const typename P::Value&)> onChange,
                       Fire fire = Fire::onChange);
    // A counted watcher that only keeps the container.
    Subscription keep(const ProviderBase& provider);

    // Builds the container again (at once when watched, else at its next use).
    void invalidate(const ProviderBase& provider);
    // Whether the provider's container is built now.
    bool contains(const ProviderBase& provider) const { return _nodes.count(&provider) > 0; }
    // The container when it is built now, else null.
    Node* existing(const ProviderBase& provider) const;

    // The container, built or built again when needed.
    Node& node(const ProviderBase& provider);

    template <typename P>
    typename P::Notifier& container(const P& provider) {
        return static_cast<typename P::Notifier&>(node(provider));
    }

private:
    friend class Node;
    void disposeLater(Node& node);
    void disposeIfUnwatched(const ProviderBase* provider);

    std::map<const ProviderBase*, std::unique_ptr<Node>> _nodes;
    std::vector<const ProviderBase*> _order;
    std::map<const ProviderBase*, std::function<std::unique_ptr<Node>()>> _overrides;
    bool _closing = false;
};

template <typename P>
Subscription Scope::watch(const P& provider, QObject* context, std::function<void(const typename P::Value&)> onChange,
                          Fire fire) {
    auto& target = container<P>(provider);
    auto connection = QObject::connect(&target, &Node::changed, context, [&target, onChange] {
        onChange(target.value());
    });
    Subscription subscription(target, connection);
    if (fire == Fire::nowAndOnChange) onChange(target.value());
    return subscription;
}

template <typename P>
typename P::Value Ref::watch(const P& provider) {
    return watchHeld(provider);
}

template <typename P>
const typename P::Value& Ref::watchHeld(const P& provider) {
    auto& target = _scope->container<P>(provider);
    if (mounted()) {
        QPointer<Node> self = _node;
        auto connection = QObject::connect(&target, &Node::changed, _node.data(), [self] {
            if (self) self->invalidate();
        });
        keep(Subscription(target, connection));
    }
    return target.value();
}

template <typename P>
auto Ref::watchFuture(const P& provider) {
    watch(provider);
    return _scope->container<P>(provider).future();
}

template <typename P>
void Ref::listen(const P& provider, std::function<void(const typename P::Value&)> listener, Fire fire) {
    auto& target = _scope->container<P>(provider);
    if (!mounted()) return;
    auto connection = QObject::connect(&target, &Node::changed, _node.data(), [&target, listener] {
        listener(target.value());
    });
    keep(Subscription(target, connection));
    if (fire == Fire::nowAndOnChange) listener(target.value());
}

template <typename P>
typename P::Value Ref::read(const P& provider) const {
    return _scope->read(provider);
}

template <typename P>
typename P::Notifier& Ref::notifier(const P& provider) const {
    return _scope->notifier(provider);
}

}  // namespace velka::app
