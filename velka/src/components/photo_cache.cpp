/*
 * Fetches photos by address and decodes them for the box they are drawn in, keeping both results
 * under one byte cap. A picture passes through two stages: fetch turns the source's data URL into
 * bytes, and decode turns bytes into pixels on the pool's thread, then hands them back through a
 * queued call. At both stages callers asking for the same thing wait on one piece of work and are
 * answered together. Bytes and pixels share one recency list, which trim empties from its old end.
 * Except for decodePhoto, which touches no member, the cache's state has no lock and belongs to
 * the interface thread.
 */
#include "components/photo_cache.hpp"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QLocale>

namespace velka::app {

namespace {

// The most memory one decoding may ask for: the largest picture allowed at four bytes a pixel.
const int kDecodingMiB = int((kMaxPhotoPixels * 4 + (1 << 20) - 1) >> 20);

QString pixels(std::int64_t count) { return QLocale(QLocale::English).toString(qlonglong(count)); }

// Adds `waiter` to those waiting for `key`; true for the first, whose call starts the work the
// others then share.
template <typename Waiting, typename Waiter>
bool firstToWait(Waiting& waiting, const typename Waiting::key_type& key, Waiter waiter) {
    // The entry made here marks the work as under way, so whoever finishes it must erase the
    // entry, or later callers would wait forever.
    auto& waiters = waiting[key];
    waiters.push_back(std::move(waiter));
    return waiters.size() == 1;
}

}  // namespace

DecodedPhoto decodePhoto(const QByteArray& bytes, QSize box, PhotoFit fit) {
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The limit is in MiB, rounded up: 200,000,000 bytes become 191, as 190 would fail a picture
    // of exactly the allowed size.
    reader.setAllocationLimit(kDecodingMiB);
    // Only the header is read here: a picture too large is refused before its pixels are.
    const QSize source = reader.size();
    if (!source.isValid() || source.isEmpty()) return {.image = {}, .source = {}, .refusal = QStringLiteral("This photo does not read as a picture.")};
    // Widened before multiplying, since the product of two ints could overflow. 8000 × 6000 is
    // 48,000,000 and passes; 9000 × 6000 is 54,000,000 and is refused.
    if (std::int64_t(source.width()) * source.height() > kMaxPhotoPixels)
        return {.image = {},
                .source = source,
                .refusal = QStringLiteral("This photo is %1 \u00d7 %2 pixels, more than the %3 pixels a photo may have.")
                               .arg(pixels(source.width()), pixels(source.height()), pixels(kMaxPhotoPixels))};
    QSize wanted = source;
    if (box.isValid() && !box.isEmpty()) {
        // A 4000 × 3000 picture in a 400 × 400 box becomes 400 × 300 for contain and 533 × 400 for
        // cover.
        wanted = source.scaled(box, fit == PhotoFit::contain ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
        // Never larger than the picture: it is drawn scaled up instead.
        if (wanted.width() > source.width() || wanted.height() > source.height()) wanted = source;
        // A very thin picture can round to nothing: 10000 × 10 contained in 100 × 100 gives a
        // height of 0.
        wanted = wanted.expandedTo({1, 1});
    }
    if (wanted != source) reader.setScaledSize(wanted);
    QImage image = reader.read();
    if (image.isNull()) return {.image = {}, .source = source, .refusal = QStringLiteral("This photo does not read as a picture.")};
    return {.image = std::move(image), .source = source, .refusal = {}};
}

std::optional<QByteArray> dataUrlBytes(const std::string& url) {
    if (url.rfind("data:", 0) != 0) return std::nullopt;
    const auto comma = url.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const std::string head = url.substr(5, comma - 5);
    const QByteArray payload = QByteArray::fromStdString(url.substr(comma + 1));
    const bool base64 = head.size() >= 7 && head.compare(head.size() - 7, 7, ";base64") == 0;
    if (!base64) return QByteArray::fromPercentEncoding(payload);
    // Stops at the first bad character; the default decoding would skip it and return damaged
    // bytes.
    auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

PhotoCache::PhotoCache(std::int64_t byteCap, QObject* parent) : QObject(parent), _cap(byteCap) {
    _decoders.setMaxThreadCount(1);
}

PhotoCache::~PhotoCache() {
    // Drops decodings not yet started, so the wait is only for the one running, which still uses
    // this object.
    _decoders.clear();
    _decoders.waitForDone();
}

std::optional<PhotoBytes> PhotoCache::held(const QString& address) {
    const auto found = _held.find(address);
    if (found == _held.end()) return std::nullopt;
    // Failures stay out of the recency list: trim reads the size of each bytes entry it drops, and
    // a failure has none.
    if (found->second) touch(bytesKey(address));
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
    // Later callers stop here, and the source they passed is not used.
    if (!firstToWait(_fetching, address, Waiter{context, std::move(done)})) return;
    QFuture<std::string> answer;
    try {
        answer = source(address.toStdString());
    } catch (const std::exception&) {
        // Callers are already waiting by now, so a source that throws at once must still settle
        // the address.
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
    // Set after connecting, so that an answer already there is not missed.
    watcher->setFuture(answer);
}

void PhotoCache::settle(const QString& address, PhotoBytes result) {
    _held[address] = result;
    if (result) {
        _bytes += result->size();
        touch(bytesKey(address));
        trim();
    }
    // Moved out and erased before the callbacks run, because one of them may call back into the
    // cache.
    auto waiters = std::move(_fetching[address]);
    _fetching.erase(address);
    for (auto& waiter : waiters) {
        if (waiter.context) waiter.done(result);
    }
}

void PhotoCache::decode(const QString& address, const QByteArray& bytes, QSize box, PhotoFit fit, QObject* context,
                        std::function<void(const DecodedPhoto&)> done) {
    // Refusals are kept by address alone, since neither reason for one depends on the box.
    if (const auto refused = _refused.find(address); refused != _refused.end()) {
        done(DecodedPhoto{.image = {}, .source = {}, .refusal = refused->second});
        return;
    }
    const Key key{address, box.width(), box.height(), int(fit)};
    if (const auto found = _decoded.find(key); found != _decoded.end()) {
        touch(key);
        done(found->second);
        return;
    }
    if (!firstToWait(_decoding, key, DecodeWaiter{context, std::move(done)})) return;
    // The job works on its own copies and uses the cache only as the target of the queued call.
    _decoders.start([this, key, bytes, box, fit] {
        DecodedPhoto result = decodePhoto(bytes, box, fit);
        // Back on the interface thread; the cache waits for this thread before it goes.
        QMetaObject::invokeMethod(
            this, [this, key, result = std::move(result)]() mutable { decoded(key, std::move(result)); },
            Qt::QueuedConnection);
    });
}

void PhotoCache::decoded(const Key& key, DecodedPhoto result) {
    if (!result.refusal.isEmpty()) {
        _refused[std::get<0>(key)] = result.refusal;
    } else if (!_decoded.contains(key)) {
        const auto size = std::int64_t(result.image.sizeInBytes());
        _decoded[key] = result;
        _bytes += size;
        _decodedBytes += size;
        touch(key);
        trim();
    }
    auto waiters = std::move(_decoding[key]);
    _decoding.erase(key);
    for (auto& waiter : waiters) {
        if (waiter.context) waiter.done(result);
    }
}

// Moves the key to the front, or adds it. The old node goes first, so a key is listed once; `key`
// must not refer into the list itself.
void PhotoCache::touch(const Key& key) {
    if (const auto at = _where.find(key); at != _where.end()) _recent.erase(at->second);
    _recent.push_front(key);
    _where[key] = _recent.begin();
}

void PhotoCache::trim() {
    // The newest entry stays even when it alone is over the cap: it is being shown.
    while (_bytes > _cap && _recent.size() > 1) {
        // Copied, because pop_back destroys the node.
        const Key oldest = _recent.back();
        _recent.pop_back();
        _where.erase(oldest);
        // A fit of -1 marks a picture's own bytes; the decoded pixels of the same address are
        // separate entries and may outlive them.
        if (std::get<3>(oldest) < 0) {
            const auto found = _held.find(std::get<0>(oldest));
            _bytes -= found->second->size();
            _held.erase(found);
            continue;
        }
        const auto found = _decoded.find(oldest);
        const auto size = std::int64_t(found->second.image.sizeInBytes());
        _bytes -= size;
        _decodedBytes -= size;
        _decoded.erase(found);
    }
}

}  // namespace velka::app
