// Sockets: which account owns a TCP socket of this machine, read from the kernel's socket
// tables ("/proc/net/tcp" and "/proc/net/tcp6") — the loopback is shared by every account, so
// an address alone does not say whose process is at the other end —, and how many
// descriptors the process may hold.
#include "platform/platform.hpp"

#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velka::platform {

namespace {

// An address as the 16 bytes of its IPv6 form, an IPv4 address mapped ("::ffff:a.b.c.d").
using Address16 = std::array<unsigned char, 16>;

std::optional<Address16> parsed(const std::string& text) {
    Address16 out{};
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        out[10] = 0xFF;
        out[11] = 0xFF;
        std::memcpy(out.data() + 12, &v4, 4);
        return out;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::memcpy(out.data(), &v6, 16);
        return out;
    }
    return std::nullopt;
}

// The table writes an address as 32-bit words in hexadecimal, each word as the machine holds
// it in memory; copying each word's value back gives the address's bytes in order.
std::optional<Address16> fromTable(std::string_view hex) {
    if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
    unsigned char bytes[16] = {};
    for (std::size_t word = 0; word * 8 < hex.size(); ++word) {
        std::uint32_t value = 0;
        for (char c : hex.substr(word * 8, 8)) {
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) return std::nullopt;
            value = value << 4 | static_cast<std::uint32_t>(digit);
        }
        std::memcpy(bytes + word * 4, &value, 4);
    }
    Address16 out{};
    if (hex.size() == 8) {
        out[10] = 0xFF;
        out[11] = 0xFF;
        std::memcpy(out.data() + 12, bytes, 4);
    } else {
        std::memcpy(out.data(), bytes, 16);
    }
    return out;
}

// "ADDRESS:PORT" of the table.
bool sameEnd(std::string_view field, const Address16& address, std::uint16_t port) {
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    const auto listed = fromTable(field.substr(0, colon));
    if (!listed || *listed != address) return false;
    unsigned long number = 0;
    for (char c : field.substr(colon + 1)) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        number = number * 16 + static_cast<unsigned long>(digit);
    }
    return number == port;
}

std::optional<std::uint32_t> ownerIn(const char* table, const Address16& local, std::uint16_t localPort,
                                     const Address16& remote, std::uint16_t remotePort) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, own, other, state, queues, timer, retransmits, uid;
        if (!(fields >> slot >> own >> other >> state >> queues >> timer >> retransmits >> uid)) continue;
        if (!sameEnd(own, local, localPort) || !sameEnd(other, remote, remotePort)) continue;
        try {
            return static_cast<std::uint32_t>(std::stoul(uid));
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::uint32_t userId() { return static_cast<std::uint32_t>(::geteuid()); }

std::optional<std::uint32_t> tcpSocketOwner(const TcpEnd& local, const TcpEnd& remote) {
    const auto localAddress = parsed(local.address);
    const auto remoteAddress = parsed(remote.address);
    if (!localAddress || !remoteAddress) return std::nullopt;
    // An IPv4 connection is listed in the first table, one made on an IPv6 socket (an IPv4
    // address in IPv6 form included) in the second.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
        if (auto owner = ownerIn(table, *localAddress, local.port, *remoteAddress, remote.port)) return owner;
    return std::nullopt;
}

}  // namespace velka::platform
