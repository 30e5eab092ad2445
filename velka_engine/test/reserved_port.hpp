#pragma once
// A loopback port for a program that must be told its port before it opens it (Chrome's
// debugging port) or for an address nothing may answer. Binding port 0, reading the port and
// letting it go races with every other test on the machine: the kernel may hand that same port
// to the next socket bound to 0, and Chrome then finds another test's server on it. So the port
// is taken below the range the kernel hands out for port 0, and a lock file held for the rest of
// the test's process keeps the other tests from choosing the same one.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace velka::testing {

namespace reserved_port_detail {

// The lowest port the kernel hands out for port 0.
inline int ephemeralFloor() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    if (range >> low && low > 0) return low;
    return 32768;
}

// True when nothing on this machine holds the port on the loopback address.
inline bool bindable(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return free;
}

// The lock files of the ports this process chose, open until it exits (the kernel lets the
// locks go then, however the test ended).
struct Held {
    std::mutex lock;
    std::vector<int> files;
};

inline Held& held() {
    static Held kept;
    return kept;
}

}  // namespace reserved_port_detail

inline int reservedPort() {
    using namespace reserved_port_detail;
    constexpr int kLowest = 10000;
    const int floor = ephemeralFloor();
    if (floor - kLowest < 1000) throw std::runtime_error("the kernel hands out ports too low to reserve one below");
    const std::string folder = "/tmp/velka-test-ports";
    ::mkdir(folder.c_str(), 01777);
    std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<int> ports(kLowest, floor - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = ports(pick);
        const std::string path = folder + "/" + std::to_string(port);
        const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (file < 0) continue;
        if (::flock(file, LOCK_EX | LOCK_NB) != 0 || !bindable(port)) {
            ::close(file);
            continue;
        }
        std::lock_guard guard(held().lock);
        held().files.push_back(file);
        return port;
    }
    throw std::runtime_error("no free port below the kernel's own range after 1000 tries");
}

}  // namespace velka::testing
