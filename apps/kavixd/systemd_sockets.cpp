/*
 * Matches each listening socket inherited from systemd to the plain or the TLS port of the
 * settings. takePassedListeners walks the passed descriptors, reads back where each is bound with
 * boundTo, and compares that with the listen address after canonical has brought it to the same
 * spelling. The comparison is on text, so both sides must go through inet_ntop. The first socket
 * that fits nowhere ends the whole call with an exception, so the caller gets either a complete
 * match or none.
 */
#include "systemd_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kavix::daemon {
namespace {

struct Bound {
    std::string address;
    std::uint16_t port = 0;
};

// Takes every family but AF_INET6 to be IPv4. That holds because the caller has already passed the
// descriptor through sd_is_socket_inet, which accepts just these two families; keep that check
// first.
Bound boundTo(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the socket passed by systemd (" + std::to_string(fd) +
                                 ") has no address: " + std::strerror(errno));
    }
    char text[INET6_ADDRSTRLEN] = {};
    Bound bound;
    if (address.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        bound.port = ntohs(a.sin6_port);
    } else {
        const auto& a = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        bound.port = ntohs(a.sin_port);
    }
    bound.address = text;
    return bound;
}

// ListenAddress as getsockname's address reads ("::ffff:..." and "0::0" alike); the text as it
// is when it is no address (the transport's start says why).
std::string canonical(const std::string& address) {
    // Room for the larger IPv6 form; inet_pton fills 4 bytes of it for IPv4 and 16 for IPv6. Going
    // to bytes and back gives one spelling: "0:0:0:0:0:0:0:1" comes out as "::1".
    unsigned char bytes[sizeof(in6_addr)] = {};
    char text[INET6_ADDRSTRLEN] = {};
    const int family = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
    if (inet_pton(family, address.c_str(), bytes) != 1) return address;
    inet_ntop(family, bytes, text, sizeof text);
    return text;
}

}  // namespace

PassedListeners takePassedListeners(const std::string& listenAddress, std::uint16_t port,
                                    std::optional<std::uint16_t> tlsPort) {
    PassedListeners passed;
    // A count of 0 means nothing was passed: the loop below does not run and both descriptors stay
    // -1. A negative count is a negated errno, hence strerror(-count).
    const int count = sd_listen_fds(1);
    if (count < 0) {
        throw std::runtime_error(std::string("the sockets passed by systemd cannot be read: ") +
                                 std::strerror(-count));
    }
    const std::string address = canonical(listenAddress);
    const std::string settingsPorts =
        "ListenAddress " + address + ", Port " + std::to_string(port) +
        (tlsPort ? ", TlsPort " + std::to_string(*tlsPort) : std::string(", no TlsPort"));
    // Passed descriptors are numbered consecutively from SD_LISTEN_FDS_START, which is 3, so a
    // count of 2 means 3 and 4.
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) {
        // ListenStream= with an address and a port, nothing else.
        if (sd_is_socket_inet(fd, AF_UNSPEC, SOCK_STREAM, 1, 0) <= 0) {
            throw std::runtime_error("the socket passed by systemd (" + std::to_string(fd) +
                                     ") is not a listening TCP socket: kavixd.socket may only "
                                     "hold ListenStream= ports");
        }
        const Bound bound = boundTo(fd);
        int* slot = nullptr;
        const char* name = "";
        if (bound.address != address) {
            // Serving on another address than the settings name would hide the difference.
        } else if (bound.port == port) {
            slot = &passed.plain;
            name = "Port";
        } else if (tlsPort && bound.port == *tlsPort) {
            slot = &passed.tls;
            name = "TlsPort";
        }
        // Reached with no slot for a wrong address as well as for an unknown port. A configured
        // port of 0 matches no socket here, since a listening one has a real port number.
        if (!slot) {
            throw std::runtime_error(
                "the socket passed by systemd listens on " + bound.address + " port " +
                std::to_string(bound.port) + ", but the settings say " + settingsPorts +
                ": make ListenStream= of kavixd.socket and the settings name the same address and "
                "ports "
                "(systemctl edit kavixd.socket), or systemctl disable --now kavixd.socket");
        }
        // Slots start at -1, so a value of 0 or more was stored by an earlier turn of this loop;
        // overwriting it would lose that descriptor.
        if (*slot >= 0) {
            throw std::runtime_error("systemd passed two sockets for " + std::string(name) + " " +
                                     std::to_string(bound.port) +
                                     ": kavixd.socket holds each "
                                     "port once (one ListenStream= each)");
        }
        *slot = fd;
        passed.taken.push_back("Listening socket from systemd for " + std::string(name) + ": " +
                               bound.address + " port " + std::to_string(bound.port));
    }
    return passed;
}

}  // namespace kavix::daemon
