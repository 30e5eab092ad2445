#pragma once
// The photos of the run: each address asked of the board once, every picture of an address
// waiting on the same request, and failures remembered until the application restarts. The
// bytes it holds are capped: past the cap the pictures shown longest ago are dropped and asked
// for again when they are shown.

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velka::app {

// Asks the board for a photo ("photos:get"): a data URL, or the empty text when it has none.
using PhotoSource = std::function<QFuture<std::string>(const std::string& address)>;
// A fetch's result: the picture's bytes, or none when it could not be had.
using PhotoBytes = std::optional<QByteArray>;

class PhotoCache final : public QObject {
    Q_OBJECT

public:
    static constexpr std::int64_t kDefaultByteCap = std::int64_t(256) << 20;
    explicit PhotoCache(std::int64_t byteCap = kDefaultByteCap, QObject* parent = nullptr);

    // What is known of the address: its bytes, a recorded failure (an empty optional inside),
    // or nothing yet. Asking counts as showing it.
    std::optional<PhotoBytes> held(const QString& address);
    // Gives the result through `done` while `context` lives: at once when held, else when the
    // one request for the address answers. Without a source the picture is unavailable and
    // nothing is recorded, so that a later source is asked.
    void fetch(const PhotoSource& source, const QString& address, QObject* context,
               std::function<void(const PhotoBytes&)> done);

    std::int64_t heldBytes() const { return _bytes; }
    bool isFetching(const QString& address) const { return _fetching.contains(address); }

private:
    struct Waiter {
        QPointer<QObject> context;
        std::function<void(const PhotoBytes&)> done;
    };
    void settle(const QString& address, PhotoBytes result);
    void touch(const QString& address);
    void trim();

    std::int64_t _cap;
    std::int64_t _bytes = 0;
    std::map<QString, PhotoBytes> _held;
    // Addresses holding bytes, the most recently shown first.
    std::list<QString> _recent;
    std::map<QString, std::list<QString>::iterator> _where;
    std::map<QString, std::vector<Waiter>> _fetching;
};

// The bytes of a "data:" URL; none when it does not read as one.
std::optional<QByteArray> dataUrlBytes(const std::string& url);

}  // namespace velka::app
