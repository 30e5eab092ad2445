#pragma once
// Photos linked from chat messages: fetched once over HTTPS, kept in the photo cache under
// the SHA-256 of their address, and answered as "data:" URLs the application shows as is.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

class FileWriter;
class Store;

inline constexpr std::uint64_t kMaxPhotoBytes = 12'582'912;  // 12 MiB
inline constexpr int kMaxPhotoRedirects = 5;

struct PhotoFetchOptions {
    // Where photos are kept; empty means the photo cache of the store's data folder.
    std::string cacheFolder;
    // Certificate authorities (PEM) trusted besides the system's own.
    std::vector<std::string> extraCertificateAuthorities;
    // From the start of a fetch to its response; each pause in the body may take what was
    // left when the body began.
    std::chrono::milliseconds timeLimit = std::chrono::seconds(20);
    // The board's store: its data folder holds the cache when no other folder is given, and
    // while it serves its writer keeps and reads the photos off the event loop. None: the
    // photos are read and kept where they are fetched.
    const Store* store = nullptr;
};

// An address that parses, with the scheme "https" and a host.
bool fetchable(std::string_view address);

// The one photo fetcher of a process: concurrent requests for one address share one fetch.
// It must outlive every fetch it runs.
class PhotoFetcher {
public:
    // Throws when the trusted certificates cannot be loaded.
    static std::unique_ptr<PhotoFetcher> open(PhotoFetchOptions options = {});
    ~PhotoFetcher();
    PhotoFetcher(const PhotoFetcher&) = delete;
    PhotoFetcher& operator=(const PhotoFetcher&) = delete;

    // The photo as a "data:" URL; "" when it cannot be had (not fetchable, refused by the
    // server, not an accepted image, too large, too slow). Other faults are thrown.
    boost::asio::awaitable<std::string> fetchPhoto(std::string address);

    // The cache file of an address with the given extension (".png").
    std::string cacheFile(std::string_view address, std::string_view extension) const;

private:
    struct Tls;
    struct Pending;
    PhotoFetcher(PhotoFetchOptions options, std::unique_ptr<Tls> tls);
    std::string _folder() const;
    FileWriter* writer() const;

    boost::asio::awaitable<std::optional<std::string>> _cached(std::string_view address) const;
    boost::asio::awaitable<std::string> _fetch(std::string address);
    boost::asio::awaitable<void> _keep(std::string_view address, std::string_view extension,
                                       const std::string& bytes) const;

    PhotoFetchOptions _options;
    std::unique_ptr<Tls> _tls;
    std::map<std::string, std::shared_ptr<Pending>, std::less<>> _pending;
};

}  // namespace velka
