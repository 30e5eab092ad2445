#include "components/photo_cache.hpp"

#include <QFutureWatcher>

namespace velka::app {

std::optional<QByteArray> dataUrlBytes(const std::string& url) {
    if (url.rfind("data:", 0) != 0) return std::nullopt;
    const auto comma = url.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const std::string head = url.substr(5, comma - 5);
    const QByteArray payload = QByteArray::fromStdString(url.substr(comma + 1));
    const bool base64 = head.size() >= 7 && head.compare(head.size() - 7, 7, ";base64") == 0;
    if (!base64) return QByteArray::fromPercentEncoding(payload);
    auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

PhotoCache::PhotoCache(std::int64_t byteCap, QObject* parent) : QObject(parent), _cap(byteCap) {}

std::optional<PhotoBytes> PhotoCache::held(const QString& address) {
    const auto found = _held.find(address);
    if (found == _held.end()) return std::nullopt;
    if (found->second) touch(address);
    return found->second;
}

void PhotoCache::fetch(const PhotoSource& source, const QString& address, QObject* context,
                       std::function<void(const PhotoBytes&)> done) {
    if (auto known = held(address)) {
        done(*known);
        return;
    }
    if (!source) {
        done(std::nullopt);
        return;
    }
    auto waiting = _fetching.find(address);
    if (waiting != _fetching.end()) {
        waiting->second.push_back(Waiter{context, std::move(done)});
        return;
    }
    _fetching[address].push_back(Waiter{context, std::move(done)});
    QFuture<std::string> answer;
    try {
        answer = source(address.toStdString());
    } catch (const std::exception&) {
        settle(address, std::nullopt);
        return;
    }
    auto* watcher = new QFutureWatcher<std::string>(this);
    connect(watcher, &QFutureWatcher<std::string>::finished, this, [this, watcher, address] {
        watcher->deleteLater();
        PhotoBytes result;
        try {
            const std::string url = watcher->future().result();
            if (!url.empty()) result = dataUrlBytes(url);
        } catch (const std::exception&) {
            // A failed request leaves the picture unavailable for the run.
        }
        settle(address, std::move(result));
    });
    watcher->setFuture(answer);
}

void PhotoCache::settle(const QString& address, PhotoBytes result) {
    _held[address] = result;
    if (result) {
        _bytes += result->size();
        touch(address);
        trim();
    }
    auto waiters = std::move(_fetching[address]);
    _fetching.erase(address);
    for (auto& waiter : waiters) {
        if (waiter.context) waiter.done(result);
    }
}

void PhotoCache::touch(const QString& address) {
    if (const auto at = _where.find(address); at != _where.end()) _recent.erase(at->second);
    _recent.push_front(address);
    _where[address] = _recent.begin();
}

void PhotoCache::trim() {
    // The newest picture stays even when it alone is over the cap: it is being shown.
    while (_bytes > _cap && _recent.size() > 1) {
        const QString oldest = _recent.back();
        _recent.pop_back();
        _where.erase(oldest);
        const auto found = _held.find(oldest);
        _bytes -= found->second->size();
        _held.erase(found);
    }
}

}  // namespace velka::app
