#pragma once
// kavixd itself as the benchmarks' server, as shipped (its status board, status listener and
// allocator): its settings file for the demo site, the program run in a process of its own, and
// the two ports it listens on. KAVIXD names another kavixd to measure (an older build, say); by
// default the one built here (KAVIXD_PATH).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench/demo_site.h"
#include "tests/support/daemon_process.h"
#include "tests/support/test_certificates.h"

namespace kavix::bench {

// A port free now, for the TLS listener (a settings file cannot ask for any free one).
inline std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

inline void writeSettings(const std::filesystem::path& file, const std::filesystem::path& folder,
                          const testing::TestCertificates& certificates,
                          bool exemptLoopback = true) {
    std::ofstream out(file);
    out << "TransportUser = \"" << kUser << "\"\nTransportPassword = \"" << kPassword
        << "\"\nTransportCipherKey = \"" << kKey << "\"\n"
        << "MaxConnections = 10000\n"  // the figures hold 2,000 sessions
        // Every client is local: exempt from the sign-in throttle unless it is measured.
        << (exemptLoopback ? "ThrottleExemptNetworks = [\"127.0.0.0/8\"]\n" : "")
        << "StatusListen = \"127.0.0.1:0\"\n"
        << "TlsPort = " << freePort() << "\nTlsCertificateFile = \""
        << certificates.pem("server").string() << "\"\nTlsKeyFile = \""
        << certificates.key("server").string() << "\"\n"
        << "AuthenticationLogFolder = \"" << folder.string() << "\"\n"
        << "ErrorReportFolder = \"" << (folder / "reports").string() << "\"\n"
        << "DataDirectory = \"" << folder.string() << "\"\n"
        << "OdbcConnectionTemplate = \"DSN={database}\"\n"
        << "NotificationSender = \"kavixd@example.org\"\n"
        << "NotificationTarget = \"support@example.org\"\n"
        << "AddressServiceUrl = \"http://127.0.0.1:1/json\"\nDatabaseAliases = []\n"
        << "[[ServiceAccounts]]\nDatabases = [\"BENCH\"]\nUser = \"demosvc\"\nPassword = \""
        << kDbPassword << "\"\n";
    out.close();
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

inline std::uint16_t portOf(const std::string& line) {
    const std::size_t at = line.find(" port ");
    if (at == std::string::npos) throw std::runtime_error("no port in: " + line);
    return static_cast<std::uint16_t>(std::stoi(line.substr(at + 6)));
}

// A kavixd of its own for each figure: memory that one crowd of sessions left to the allocator
// would make the next crowd look cheaper than it is.
struct Kavixd {
    testing::DaemonProcess process;
    client::ConnectionOptions plain;
    client::ConnectionOptions tls;
    std::string pid;

    Kavixd(const std::filesystem::path& settings, const testing::TestCertificates& certificates)
        : process(program(), settings, {"0"}) {
        // The TLS listener says where it listens first, then the plain one.
        const auto tlsLine = process.waitForLine(std::regex("TLS listener on .* port \\d+"));
        if (tlsLine.empty()) throw std::runtime_error("no TLS listener: " + process.output());
        const std::string plainLine =
            process.waitForLine(std::regex("Server started on 127\\.0\\.0\\.1 port \\d+"));
        if (plainLine.empty())
            throw std::runtime_error("kavixd did not start: " + process.output());
        plain = clientOptions(portOf(plainLine));
        tls = clientOptions(portOf(tlsLine));
        tls.tls.enabled = true;
        tls.tls.caFile = certificates.pem("ca").string();
        pid = std::to_string(process.pid());
    }
    ~Kavixd() {
        if (process.stop(SIGTERM) != 0) std::fprintf(stderr, "%s", process.output().c_str());
    }
    static std::string program() {
        const char* other = std::getenv("KAVIXD");
        return other && *other ? other : KAVIXD_PATH;
    }
};

// kavixd's resident memory and its CPU time (user and system, in seconds), read from /proc.
inline double processCpuSeconds(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    std::size_t at = text.rfind(')');
    if (at == std::string::npos) return 0;
    std::istringstream rest(text.substr(at + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i) {
        if (i == 12) utime = std::stoull(field);
        if (i == 13) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace kavix::bench
