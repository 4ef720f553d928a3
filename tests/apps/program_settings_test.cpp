// What each program reads of the server's settings, run as an operator runs them. kavixd takes
// its secrets from the file or from its systemd credentials; kavix and kavix-admin read only
// what they use, so a secret that only kavixd has (a credential) or needs stops no other program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/daemon_process.h"
#include "tests/support/test_certificates.h"

namespace kavix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "AbcdefghijKLMNOPqrst";
constexpr const char* kPassword = "AbcdefghijKLMNOPqrstuvwx";
constexpr const char* kKey = "Key0123456789abc";

struct Outcome {
    int code = -1;
    std::string out;  // stdout and stderr
};

// Runs `command` with `environment` ("NAME=value" words, shell-quoted) and nothing else of the
// test's own environment.
Outcome run(const std::string& environment, const std::string& command) {
    Outcome o;
    FILE* pipe = ::popen(("env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin " + environment + " " +
                          command + " 2>&1 </dev/null")
                             .c_str(),
                         "r");
    if (!pipe) return o;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        o.out.append(buffer, n);
    const int status = ::pclose(pipe);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

std::uint16_t freePort() {
    asio::io_context context;
    asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

class WhatEachProgramReads : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() / ("kavix-program-settings-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "data");
        const Outcome created = run("", quoted(KAVIX_ADMIN_PATH) + " --data " +
                                            quoted((folder_ / "data").string()) + " create SITE");
        ASSERT_EQ(created.code, 0) << created.out;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

// The secrets, each of which may stand in the settings file, be a systemd credential of kavixd
// or be missing.
enum class Place { File, Credential, Missing };

struct Secret {
    std::string setting;     // as messages name it
    std::string section;     // where its line stands: "", "[Smtp]" or "[[ServiceAccounts]]"
    std::string line;        // in the settings file
    std::string credential;  // its name in $CREDENTIALS_DIRECTORY
    std::string value;
    bool required;         // kavixd does not start without it
    std::string variable;  // kavix's environment variable for it, if kavix needs it
};

TEST_F(WhatEachProgramReads, EachProgramReadsOnlyWhatItUses) {
    kavix::testing::TestCertificates certificates(folder_);
    certificates.issue("server", "IP:127.0.0.1");
    std::ifstream keyFile(certificates.key("server"));
    const std::string tlsKey((std::istreambuf_iterator<char>(keyFile)),
                             std::istreambuf_iterator<char>());
    const std::uint16_t tlsPort = freePort();

    const std::vector<Secret> secrets = {
        {"TransportPassword", "", "TransportPassword = \"" + std::string(kPassword) + "\"",
         "TransportPassword", kPassword, true, "KAVIX_TRANSPORT_PASSWORD"},
        {"TransportCipherKey", "", "TransportCipherKey = \"" + std::string(kKey) + "\"",
         "TransportCipherKey", kKey, true, "KAVIX_CIPHER_KEY"},
        {"StatusToken", "", "StatusToken = \"Status-Token-0123456789\"", "StatusToken",
         "Status-Token-0123456789", false, ""},
        {"TlsKeyFile", "", "TlsKeyFile = \"" + certificates.key("server").string() + "\"", "TlsKey",
         tlsKey, true, ""},
        {"Smtp.Password", "[Smtp]", "Password = \"mail-secret\"", "SmtpPassword", "mail-secret",
         true, ""},
        {"ServiceAccounts[1].Password", "[[ServiceAccounts]]", "Password = \"Svc-Secret-0123\"",
         "ServiceAccounts.KAVIXSVC.Password", "Svc-Secret-0123", true, ""},
    };
    const fs::path file = folder_ / "kavix-server.toml";
    const fs::path credentials = folder_ / "credentials";
    const auto write = [&](const std::vector<Place>& places) {
        fs::remove_all(credentials);
        fs::create_directories(credentials);
        std::map<std::string, std::string> sections;
        for (std::size_t i = 0; i < secrets.size(); ++i) {
            const Secret& s = secrets[i];
            if (places[i] == Place::File) sections[s.section] += s.line + "\n";
            if (places[i] == Place::Credential) {
                std::ofstream(credentials / s.credential) << s.value;
                fs::permissions(credentials / s.credential, fs::perms::owner_read);
            }
        }
        std::ofstream out(file, std::ios::trunc);
        out << "TransportUser = \"" << kUser << "\"\n"
            << sections[""] << "StatusListen = \"127.0.0.1:0\"\nAuthenticationLogFolder = \".\"\n"
            << "TlsPort = " << tlsPort << "\nTlsCertificateFile = \""
            << certificates.pem("server").string() << "\"\nTlsCaFile = \""
            << certificates.pem("ca").string() << "\"\n"
            << "DataDirectory = \"data\"\nOdbcConnectionTemplate = \"DSN={database}\"\n"
            << "NotificationSender = \"a@example.org\"\nNotificationTarget = \"b@example.org\"\n"
            << "AddressServiceUrl = \"https://example.org/json\"\nDatabaseAliases = []\n"
            << "[Smtp]\nUrl = \"smtp://mail.example.org\"\nUser = \"mailer\"\n"
            << sections["[Smtp]"] << "[[ServiceAccounts]]\nDatabases = [\"SITE\"]\n"
            << "User = \"KAVIXSVC\"\n"
            << sections["[[ServiceAccounts]]"];
        out.close();
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    };

    // Every secret in the file; each one alone a credential, then missing; all as credentials.
    std::vector<std::vector<Place>> cases = {std::vector<Place>(secrets.size(), Place::File)};
    for (std::size_t i = 0; i < secrets.size(); ++i) {
        for (Place p : {Place::Credential, Place::Missing}) {
            cases.push_back(std::vector<Place>(secrets.size(), Place::File));
            cases.back()[i] = p;
        }
    }
    cases.push_back(std::vector<Place>(secrets.size(), Place::Credential));

    const std::string settingsVariable = "KAVIX_SETTINGS=" + quoted(file.string());
    const std::string kavix = quoted(KAVIX_PATH) + " --tls providers";
    const std::string admin = quoted(KAVIX_ADMIN_PATH) + " account list SITE";
    for (const auto& places : cases) {
        std::string name;
        const Secret* missing = nullptr;
        for (std::size_t i = 0; i < secrets.size(); ++i) {
            if (places[i] == Place::File) continue;
            name += secrets[i].setting +
                    (places[i] == Place::Credential ? " credential; " : " missing; ");
            if (places[i] == Place::Missing && secrets[i].required) missing = &secrets[i];
        }
        SCOPED_TRACE(name.empty() ? "all in the file" : name);
        write(places);

        kavix::testing::DaemonProcess daemon(KAVIXD_PATH, file, {"0"},
                                             {"CREDENTIALS_DIRECTORY=" + credentials.string()});
        const bool started = !daemon
                                  .waitForLine(std::regex("TLS listener on 127\\.0\\.0\\.1 port " +
                                                          std::to_string(tlsPort)))
                                  .empty();
        EXPECT_EQ(started, missing == nullptr) << daemon.output();
        if (!started && missing) {
            EXPECT_EQ(daemon.exitCode(), 2);
            EXPECT_NE(daemon.output().find("Setting \"" + missing->setting + "\" in " +
                                           file.string() + " is missing"),
                      std::string::npos)
                << daemon.output();
        }

        // kavix as the operator runs it, without kavixd's credentials: the transport values that
        // are not in the file come from its environment. Without a server it gets as far as
        // connecting (3).
        const int connected = started ? 0 : 3;
        std::string environment = settingsVariable;
        for (std::size_t i = 0; i < secrets.size(); ++i) {
            if (places[i] == Place::File || secrets[i].variable.empty()) continue;
            const Outcome without = run(environment, kavix);
            EXPECT_EQ(without.code, 2) << without.out;
            EXPECT_NE(without.out.find("\"" + secrets[i].setting + "\" in " + file.string() +
                                       " is missing: set " + secrets[i].variable),
                      std::string::npos)
                << without.out;
            environment += " " + secrets[i].variable + "=" + quoted(secrets[i].value);
        }
        const Outcome client = run(environment, kavix);
        EXPECT_EQ(client.code, connected) << client.out;
        if (started) {
            EXPECT_NE(client.out.find("DSP_0000_System"), std::string::npos) << client.out;
        }

        // kavix-admin reads the data directory alone.
        const Outcome sites = run(settingsVariable, admin);
        EXPECT_EQ(sites.code, 0) << sites.out;
        EXPECT_EQ(sites.out, "");

        if (name.empty()) {
            // The environment takes precedence over the file: a wrong password there is refused.
            const Outcome wrong =
                run(settingsVariable + " KAVIX_TRANSPORT_PASSWORD=ZyxwvutsrqPONMLKjihgfedc", kavix);
            EXPECT_EQ(wrong.code, 3) << wrong.out;
        }
        if (started) {
            EXPECT_EQ(daemon.stop(SIGTERM), 0) << daemon.output();
        }
    }
}

// An empty KAVIX_SETTINGS is no settings file, for every program.
TEST_F(WhatEachProgramReads, AnEmptyKavixSettingsIsUnset) {
    for (const auto& [command, code] :
         {std::pair{quoted(KAVIXD_PATH), 2},
          std::pair{quoted(KAVIX_ADMIN_PATH) + " account list SITE", 1}}) {
        SCOPED_TRACE(command);
        const Outcome o = run("KAVIX_SETTINGS=", command);
        EXPECT_EQ(o.code, code) << o.out;
        EXPECT_NE(o.out.find("(KAVIX_SETTINGS is not set, so kavix-server.toml is looked for "
                             "beside the program)"),
                  std::string::npos)
            << o.out;
    }
    const Outcome client = run("KAVIX_SETTINGS=", quoted(KAVIX_PATH) + " providers");
    EXPECT_EQ(client.code, 2) << client.out;
    EXPECT_EQ(client.out.rfind("No transport credentials: give --settings FILE or set "
                               "KAVIX_SETTINGS",
                               0),
              0u)
        << client.out;
}

// A data directory that kavixd cannot write to (here a read-only bind mount, as ProtectSystem
// makes every path outside a unit's ReadWritePaths; root ignores permission bits) stops the start
// with the system's reason, and the account store's message carries it too.
TEST_F(WhatEachProgramReads, AReadOnlyDataDirectoryIsRefusedWithTheReason) {
    const fs::path file = folder_ / "kavix-server.toml";
    std::ofstream(file) << "TransportUser = \"" << kUser << "\"\nTransportPassword = \""
                        << kPassword << "\"\nTransportCipherKey = \"" << kKey << "\"\n"
                        << "StatusListen = \"\"\nAuthenticationLogFolder = \".\"\n"
                        << "DataDirectory = \"data\"\nOdbcConnectionTemplate = \"DSN={database}\"\n"
                        << "NotificationSender = \"a@example.org\"\n"
                        << "NotificationTarget = \"b@example.org\"\n"
                        << "AddressServiceUrl = \"https://example.org/json\"\n"
                        << "DatabaseAliases = []\n[[ServiceAccounts]]\nDatabases = [\"SITE\"]\n"
                        << "User = \"KAVIXSVC\"\nPassword = \"Svc-Secret-0123\"\n";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path data = folder_ / "data";
    // The mount stays inside a mount namespace of the command's own; a kavixd that started
    // anyway is ended, and its exit status tells.
    const Outcome o =
        run("KAVIX_SETTINGS=" + quoted(file.string()),
            "unshare -m sh -c 'mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && "
            "{ timeout 30 \"$1\" 0; echo \"kavixd $?\"; \"$2\" account list SITE; echo "
            "\"kavix-admin $?\"; \"$2\" --data \"$0\" demo SITE; echo \"demo $?\"; }' " +
                quoted(data.string()) + " " + quoted(KAVIXD_PATH) + " " + quoted(KAVIX_ADMIN_PATH));
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_NE(
        o.out.find("Setting \"DataDirectory\" in " + file.string() + " names " + data.string() +
                   ", which cannot be written to: Read-only file system\n"
                   "kavixd 2\n"),
        std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("Account store " + (data / "SITE" / "accounts.db").string() +
                         " cannot be opened: Read-only file system\nkavix-admin 1\n"),
              std::string::npos)
        << o.out;
    // SQLite's own words say only "unable to open database file": the folder's reason follows.
    EXPECT_NE(o.out.find(": " + (data / "SITE").string() +
                         ": Read-only file system.  SQLSTATE=58004\ndemo 1\n"),
              std::string::npos)
        << o.out;
}

}  // namespace
}  // namespace kavix
