#pragma once
// The photos of the run: each address asked of the board once, every picture of an address
// waiting on the same request, and failures remembered until the application restarts. A
// picture is decoded off the interface thread at the size it is drawn, never at its full
// size, and one larger than `kMaxPhotoPixels` is refused. What it holds, the pictures' bytes
// and their decoded pixels, is counted in bytes and capped: past the cap what was shown
// longest ago is dropped, and asked for or decoded again when it is shown.

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace velka::app {

// Asks the board for a photo ("photos:get"): a data URL, or the empty text when it has none.
using PhotoSource = std::function<QFuture<std::string>(const std::string& address)>;
// A fetch's result: the picture's bytes, or none when it could not be had.
using PhotoBytes = std::optional<QByteArray>;

// How a picture fills its box: whole and letterboxed, or covering it and cropped.
enum class PhotoFit { contain, cover };

// The most pixels a photo may have: the largest a phone's camera takes. Decoding reads the
// whole picture once, four bytes a pixel, whatever size it is shown at; a picture of more is
// refused by its size alone, before it is decoded.
inline constexpr std::int64_t kMaxPhotoPixels = 50'000'000;

// A picture decoded for a box: its pixels at most as large as the box needs, the size it has
// in full, or the sentence telling why it cannot be shown.
struct DecodedPhoto {
    QImage image;
    QSize source;
    QString refusal;
};

// Decodes `bytes` at the size that fills `box` (in device pixels) in `fit`, never larger than
// the picture itself. Safe on any thread.
DecodedPhoto decodePhoto(const QByteArray& bytes, QSize box, PhotoFit fit);

class PhotoCache final : public QObject {
    Q_OBJECT

public:
    static constexpr std::int64_t kDefaultByteCap = std::int64_t(256) << 20;
    explicit PhotoCache(std::int64_t byteCap = kDefaultByteCap, QObject* parent = nullptr);
    // Waits for the decoding under way.
    ~PhotoCache() override;

    // What is known of the address: its bytes, a recorded failure (an empty optional inside),
    // or nothing yet. Asking counts as showing it.
    std::optional<PhotoBytes> held(const QString& address);
    // Gives the result through `done` while `context` lives: at once when held, else when the
    // one request for the address answers. Without a source the picture is unavailable and
    // nothing is recorded, so that a later source is asked.
    void fetch(const PhotoSource& source, const QString& address, QObject* context,
               std::function<void(const PhotoBytes&)> done);

    // The picture of `address`, whose bytes are `bytes`, decoded for `box` (device pixels) in
    // `fit`, through `done` while `context` lives: at once when held or refused before, else
    // once decoded off the interface thread. Pictures of one address waiting for the same box
    // share one decoding.
    void decode(const QString& address, const QByteArray& bytes, QSize box, PhotoFit fit, QObject* context,
                std::function<void(const DecodedPhoto&)> done);

    // What is held, in bytes: the pictures' own bytes and their decoded pixels.
    std::int64_t heldBytes() const { return _bytes; }
    // The decoded pixels alone.
    std::int64_t decodedBytes() const { return _decodedBytes; }
    bool isFetching(const QString& address) const { return _fetching.contains(address); }
    // The one thread pictures are decoded on, one after another, so that decoding pictures
    // never takes more memory than one of them needs.
    QThreadPool& decoders() { return _decoders; }

private:
    struct Waiter {
        QPointer<QObject> context;
        std::function<void(const PhotoBytes&)> done;
    };
    struct DecodeWaiter {
        QPointer<QObject> context;
        std::function<void(const DecodedPhoto&)> done;
    };
    // An address with the box and fit it was decoded for; the picture's own bytes have an
    // empty box and no fit (-1).
    using Key = std::tuple<QString, int, int, int>;
    static Key bytesKey(const QString& address) { return {address, 0, 0, -1}; }

    void settle(const QString& address, PhotoBytes result);
    void decoded(const Key& key, DecodedPhoto result);
    void touch(const Key& key);
    void trim();

    std::int64_t _cap;
    std::int64_t _bytes = 0;
    std::int64_t _decodedBytes = 0;
    std::map<QString, PhotoBytes> _held;
    std::map<Key, DecodedPhoto> _decoded;
    // Why the pictures that cannot be shown are refused, by address; kept for the run.
    std::map<QString, QString> _refused;
    // What is held, the most recently shown first.
    std::list<Key> _recent;
    std::map<Key, std::list<Key>::iterator> _where;
    std::map<QString, std::vector<Waiter>> _fetching;
    std::map<Key, std::vector<DecodeWaiter>> _decoding;
    // Last, so that it goes first: a decoding still under way answers to a whole cache.
    QThreadPool _decoders;
};

// The bytes of a "data:" URL; none when it does not read as one.
std::optional<QByteArray> dataUrlBytes(const std::string& url);

}  // namespace velka::app
