#pragma once
// The kinds of state containers: notifiers written as classes (a plain value, or a value
// decided asynchronously), and providers given by one build function (a plain value, one
// asynchronous value, or a stream of values).
//
// A provider is declared once, as a constant: `extern const FutureProvider<X> xProvider;` in a
// header and its build where it is defined.

#include "base/failure.hpp"
#include "state/async_value.hpp"
#include "state/scope.hpp"

#include <QFuture>
#include <QPromise>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velka::app {

// A container holding a plain value, with operations of its own that change it.
template <typename T>
class Notifier : public ValueNode<T> {
public:
    const T& state() const { return this->value(); }

protected:
    virtual T build(Ref& ref) = 0;
    // Watchers hear of the new value when it differs from the old one.
    void setState(T value) { this->assign(std::move(value)); }

private:
    void runBuild(Ref& ref) final { this->assign(build(ref)); }
};

// A container whose value is decided asynchronously: each build starts loading (the last value
// kept) and settles with the build's answer, unless a newer build began meanwhile.
template <typename T>
class AsyncNotifier : public ValueNode<AsyncValue<T>> {
public:
    const AsyncValue<T>& state() const { return this->value(); }
    // The value once the current load settled, or its failure.
    QFuture<T> future();
    // Changes the value held, without building again: a list told one row that was read alone.
    // Only while a value is held and no load is under way (false otherwise, and nothing
    // changes); watchers hear it as they hear a load.
    template <typename F>
    bool amend(F&& change) {
        return amendRecords(nullptr, std::forward<F>(change));
    }
    // The same for a change of only the records of these keys: the watchers are told so
    // (`Node::touched`), and may look at those records alone.
    template <typename F>
    bool amend(const std::vector<std::string>& keys, F&& change) {
        return amendRecords(&keys, std::forward<F>(change));
    }

protected:
    virtual QFuture<T> build(Ref& ref) = 0;
    // Settle the state (and whoever waits for `future`) with a value or a failure.
    void setValue(T value);
    void setError(std::string error);

private:
    template <typename F>
    bool amendRecords(const std::vector<std::string>* keys, F&& change) {
        if (state().isLoading() || !state().value) return false;
        // A value held after a failed load changes its phase too: that is not a change of
        // some records alone.
        const bool onlyRecords = state().phase == AsyncValue<T>::Phase::value;
        this->changeInPlace(
            [&change](AsyncValue<T>& held) {
                change(*held.value);
                held.phase = AsyncValue<T>::Phase::value;
                held.error.clear();
            },
            onlyRecords ? keys : nullptr);
        settleWaiting();
        return true;
    }
    void runBuild(Ref& ref) final;
    void land(std::uint64_t built, QFuture<T> done);
    void settleWaiting();

    std::vector<std::shared_ptr<QPromise<T>>> _waiting;
};

// A stream's values go in through its sink; once the build that made the sink is over, the
// sink takes nothing.
template <typename T>
class StreamNode;

template <typename T>
class Sink {
public:
    Sink(StreamNode<T>& node, std::uint64_t built) : _node(&node), _built(built) {}
    void add(T value) const;
    void fail(std::string error) const;
    bool open() const;

private:
    QPointer<StreamNode<T>> _node;
    std::uint64_t _built;
};

// Declares a container made by a notifier class `N` (built with its default constructor).
template <typename N>
class NotifierProvider final : public ProviderBase {
public:
    using Notifier = N;
    using Value = typename N::Value;
    explicit NotifierProvider(std::string name, Lifetime lifetime = Lifetime::keepAlive)
        : ProviderBase(std::move(name), lifetime) {}
    std::unique_ptr<Node> create() const override { return std::make_unique<N>(); }
};

template <typename T>
class FunctionNode final : public Notifier<T> {
public:
    using Build = std::function<T(Ref&)>;
    explicit FunctionNode(Build build) : _build(std::move(build)) {}

    // Changes only the records of these keys where the value holds them, without building
    // again; the watchers are told which (`Node::touched`). For a build that listens to a
    // long list and follows a change of a few of its records in place.
    template <typename F>
    void amend(const std::vector<std::string>& keys, F&& change) {
        this->changeInPlace(std::forward<F>(change), &keys);
    }

protected:
    T build(Ref& ref) override { return _build(ref); }

private:
    Build _build;
};

template <typename T>
class FutureNode final : public AsyncNotifier<T> {
public:
    using Build = std::function<QFuture<T>(Ref&)>;
    explicit FutureNode(Build build) : _build(std::move(build)) {}

protected:
    QFuture<T> build(Ref& ref) override { return _build(ref); }

private:
    Build _build;
};

template <typename T>
class StreamNode final : public ValueNode<AsyncValue<T>> {
public:
    using Build = std::function<void(Ref&, Sink<T>)>;
    explicit StreamNode(Build build) : _build(std::move(build)) {}

private:
    friend class Sink<T>;
    void runBuild(Ref& ref) override {
        this->assign(AsyncValue<T>::loading(this->value().value));
        _build(ref, Sink<T>(*this, this->generation()));
    }
    bool current(std::uint64_t built) const { return this->generation() == built; }
    void put(T value) { this->assign(AsyncValue<T>::of(std::move(value)), ValueNode<AsyncValue<T>>::Notify::always); }
    void putError(std::string error) {
        this->assign(AsyncValue<T>::failed(std::move(error), this->value().value));
    }

    Build _build;
};

// A container whose node `N` is made from the build it is declared with; `V` is what a
// watcher is given.
template <typename N, typename V>
class BuiltProvider : public ProviderBase {
public:
    using Notifier = N;
    using Value = V;
    using Build = typename N::Build;
    BuiltProvider(std::string name, Lifetime lifetime, Build build)
        : ProviderBase(std::move(name), lifetime), _build(std::move(build)) {}
    std::unique_ptr<Node> create() const override { return with(_build)(); }
    // Another build of this provider, for `Scope::overrideWith`.
    static std::function<std::unique_ptr<Node>()> with(Build build) {
        return [build] { return std::make_unique<N>(build); };
    }

private:
    Build _build;
};

// A plain value computed from other containers.
template <typename T>
class Provider final : public BuiltProvider<FunctionNode<T>, T> {
public:
    using BuiltProvider<FunctionNode<T>, T>::BuiltProvider;
};

// One value decided asynchronously.
template <typename T>
class FutureProvider final : public BuiltProvider<FutureNode<T>, AsyncValue<T>> {
public:
    using BuiltProvider<FutureNode<T>, AsyncValue<T>>::BuiltProvider;
};

// Values that come one after another; watchers hear each one, also one equal to the last.
template <typename T>
class StreamProvider final : public BuiltProvider<StreamNode<T>, AsyncValue<T>> {
public:
    using BuiltProvider<StreamNode<T>, AsyncValue<T>>::BuiltProvider;
};

template <typename T>
QFuture<T> AsyncNotifier<T>::future() {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    auto answer = promise->future();
    _waiting.push_back(std::move(promise));
    if (!state().isLoading()) settleWaiting();
    return answer;
}

template <typename T>
void AsyncNotifier<T>::setValue(T value) {
    this->assign(AsyncValue<T>::of(std::move(value)));
    settleWaiting();
}

template <typename T>
void AsyncNotifier<T>::setError(std::string error) {
    this->assign(AsyncValue<T>::failed(std::move(error), state().value));
    settleWaiting();
}

template <typename T>
void AsyncNotifier<T>::settleWaiting() {
    auto waiting = std::move(_waiting);
    _waiting.clear();
    for (auto& promise : waiting) {
        if (state().hasError()) promise->setException(std::make_exception_ptr(std::runtime_error(state().error)));
        else if (state().value) promise->addResult(*state().value);
        promise->finish();
    }
}

template <typename T>
void AsyncNotifier<T>::runBuild(Ref& ref) {
    this->assign(AsyncValue<T>::loading(state().value));
    const auto built = this->generation();
    QFuture<T> pending;
    try {
        pending = build(ref);
    } catch (...) {
        setError(failureText(std::current_exception()));
        return;
    }
    // An answer that is there already settles the build at once, so a value known without
    // waiting is never shown as loading.
    if (pending.isFinished()) return land(built, pending);
    pending.then(this, [this, built](QFuture<T> done) { land(built, std::move(done)); });
}

template <typename T>
void AsyncNotifier<T>::land(std::uint64_t built, QFuture<T> done) {
    if (built != this->generation()) return;
    try {
        if (done.resultCount() == 0) {
            done.waitForFinished();  // rethrows the failure
            throw std::runtime_error("It stopped before it was done.");
        }
        setValue(done.result());
    } catch (...) {
        setError(failureText(std::current_exception()));
    }
}

template <typename T>
void Sink<T>::add(T value) const {
    if (open()) _node->put(std::move(value));
}

template <typename T>
void Sink<T>::fail(std::string error) const {
    if (open()) _node->putError(std::move(error));
}

template <typename T>
bool Sink<T>::open() const {
    return !_node.isNull() && _node->current(_built);
}

}  // namespace velka::app
