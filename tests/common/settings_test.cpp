#include "common/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "common/errors.h"

namespace kavix {
namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string section;  // "" for top level, "[Smtp]", "[[ServiceAccounts]]#1", ...
    std::string key;
    std::string value;  // TOML text
};

std::vector<Entry> validEntries() {
    return {
        {"", "TransportUser", "\"AbcdefghijKLMNOPqrst\""},
        {"", "TransportPassword", "\"AbcdefghijKLMNOPqrstuvwx\""},
        {"", "TransportCipherKey", "\"Key0123456789abc\""},
        {"", "DataDirectory", "\"data\""},
        {"", "OdbcConnectionTemplate", "\"DSN={database}\""},
        {"", "NotificationSender", "\"server@example.org\""},
        {"", "NotificationTarget", "\"support@example.org\""},
        {"", "AddressServiceUrl", "\"https://address.example.org/json\""},
        {"", "StatusToken", "\"Status-Token-0123456789\""},
        {"", "DatabaseAliases", "[{ Source = \" sitea \", Target = \"SITEA_PROD\" }]"},
        {"[Smtp]", "Url", "\"smtps://mail.example.org:465\""},
        {"[Smtp]", "User", "\"mailer\""},
        {"[Smtp]", "Password", "\"mail-secret\""},
        {"[[ServiceAccounts]]#1", "Databases", "[\" sitea\", \"SiteB \"]"},
        {"[[ServiceAccounts]]#1", "User", "\"svc1\""},
        {"[[ServiceAccounts]]#1", "Password", "\"Svc1-Secret\""},
        {"[[ServiceAccounts]]#2", "Databases", "[\"SITEC\"]"},
        {"[[ServiceAccounts]]#2", "User", "\"svc2\""},
        {"[[ServiceAccounts]]#2", "Password", "\"Svc2-Secret\""},
    };
}

std::string render(const std::vector<Entry>& entries) {
    std::string text, section;
    for (const auto& e : entries) {
        if (e.section != section) {
            section = e.section;
            text += "\n" + section.substr(0, section.find('#')) + "\n";
        }
        text += e.key + " = " + e.value + "\n";
    }
    return text;
}

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kavix-settings-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / "kavix-server.toml";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string& text,
               fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << text;
        fs::permissions(file_, perms);
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(SettingsTest, ValidFileGivesValuesAndDefaults) {
    write(render(validEntries()));
    std::vector<std::string> warnings;
    const Settings s = loadSettings(file_, &warnings);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(s.file, file_);
    EXPECT_EQ(s.transportUser, "AbcdefghijKLMNOPqrst");
    EXPECT_EQ(s.transportPassword, "AbcdefghijKLMNOPqrstuvwx");
    EXPECT_EQ(s.transportCipherKey, "Key0123456789abc");
    EXPECT_EQ(s.port, 50505);
    EXPECT_EQ(s.listenAddress, "127.0.0.1");
    EXPECT_EQ(s.maxFrameSize, 16u * 1024 * 1024);
    EXPECT_EQ(s.authenticationTimeout, std::chrono::milliseconds(10000));
    EXPECT_EQ(s.frameTimeout, std::chrono::milliseconds(30000));
    EXPECT_EQ(s.maxConnections, 500u);
    EXPECT_EQ(s.maxWorkerThreads, 128u);
    EXPECT_EQ(s.drain, std::chrono::milliseconds(5000));
    EXPECT_EQ(s.maxPendingReadBytes, std::size_t{64} << 20);
    EXPECT_EQ(s.maxServerPendingReadBytes, std::size_t{128} << 20);
    EXPECT_EQ(s.idleTimeout, std::chrono::milliseconds(0));  // off: today's clients stay
    EXPECT_EQ(s.authenticationLogFolder, fs::current_path());
    EXPECT_EQ(s.firstFrameTimeout, std::chrono::milliseconds(5000));
    EXPECT_EQ(s.maxUnauthenticatedPerAddress, 32u);
    EXPECT_EQ(s.signInFreeFailures, 3);
    EXPECT_EQ(s.signInAddressFreeFailures, 30);
    EXPECT_EQ(s.signInMaxWait, std::chrono::milliseconds(60000));
    EXPECT_TRUE(s.throttleExemptNetworks.empty());
    ASSERT_EQ(s.serviceAccounts.size(), 2u);
    EXPECT_EQ(s.serviceAccounts[0].databases, (std::vector<std::string>{"SITEA", "SITEB"}));
    EXPECT_EQ(s.serviceAccounts[0].user, "svc1");
    EXPECT_EQ(s.serviceAccounts[0].password, "Svc1-Secret");
    EXPECT_EQ(s.serviceAccounts[1].databases, (std::vector<std::string>{"SITEC"}));
    ASSERT_EQ(s.databaseAliases.size(), 1u);
    EXPECT_EQ(s.databaseAliases[0].source, "SITEA");
    EXPECT_EQ(s.databaseAliases[0].target, "SITEA_PROD");
    EXPECT_EQ(s.dataDirectory, dir_ / "data");
    EXPECT_EQ(s.odbcConnectionTemplate, "DSN={database}");
    EXPECT_EQ(s.notificationSender, "server@example.org");
    EXPECT_EQ(s.notificationTarget, "support@example.org");
    EXPECT_EQ(s.smtp.url, "smtps://mail.example.org:465");
    EXPECT_EQ(s.smtp.user, "mailer");
    EXPECT_EQ(s.smtp.password, "mail-secret");
    EXPECT_EQ(s.addressServiceUrl, "https://address.example.org/json");
    EXPECT_EQ(s.notificationSenderName, "KavixServer-INIT");
    EXPECT_EQ(s.errorReportFolder, fs::current_path() / "ErrorReports");
    EXPECT_EQ(s.errorReportLimit, 500u);
    EXPECT_EQ(s.errorReportsPerKind, 3u);
    EXPECT_EQ(s.errorReportsPerInterval, 20u);
    EXPECT_EQ(s.errorReportInterval, std::chrono::minutes(10));
    EXPECT_EQ(s.webTrackerUrl, "");
    const ConnectionDefaults d;
    EXPECT_EQ(s.connectionDefaults.driver, d.driver);
    EXPECT_EQ(s.connectionDefaults.isolationLevel, "ReadCommitted");
    EXPECT_EQ(s.connectionDefaults.connectionTimeout, 5000);
    EXPECT_EQ(s.connectionDefaults.communicationTimeout, 5000);
}

TEST_F(SettingsTest, OperationalValuesCanBeSet) {
    auto entries = validEntries();
    entries.insert(entries.begin(),
                   {{"", "Port", "6000"},
                    {"", "ListenAddress", "\"::\""},
                    {"", "MaxFrameSize", "65536"},
                    {"", "AuthenticationTimeoutMs", "2500"},
                    {"", "FrameTimeoutMs", "700"},
                    {"", "MaxConnections", "40"},
                    {"", "IdleTimeoutMs", "900000"},
                    {"", "StopGraceMs", "0"},
                    {"", "DrainMs", "0"},
                    {"", "MaxWorkerThreads", "8"},
                    {"", "MaxPendingReadBytes", "1048576"},
                    {"", "MaxServerPendingReadBytes", "8388608"},
                    {"", "AuthenticationLogFolder", "\"../logs\""},
                    {"", "FirstFrameTimeoutMs", "1500"},
                    {"", "MaxUnauthenticatedPerAddress", "4"},
                    {"", "SignInFreeFailures", "5"},
                    {"", "SignInAddressFreeFailures", "50"},
                    {"", "SignInMaxWaitMs", "120000"},
                    {"", "ThrottleExemptNetworks", "[\"192.168.10.0/24\", \"fd00::/8\"]"},
                    {"", "NotificationSenderName", "\"Plant Server\""},
                    {"", "ErrorReportFolder", "\"reports\""},
                    {"", "ErrorReportLimit", "3"},
                    {"", "ErrorReportsPerKind", "1"},
                    {"", "ErrorReportsPerInterval", "5"},
                    {"", "ErrorReportIntervalMs", "60000"},
                    {"", "WebTrackerUrl", "\"http://tracker.example.org/x\""}});
    entries.push_back({"[ConnectionDefaults]", "Driver", "\"odbc\""});
    entries.push_back({"[ConnectionDefaults]", "IsolationLevel", "\"Serializable\""});
    entries.push_back({"[ConnectionDefaults]", "ConnectionTimeout", "7"});
    entries.push_back({"[ConnectionDefaults]", "CommunicationTimeout", "8"});
    write(render(entries));
    // The log folder must exist; the test makes it beside its own folder when it is not there.
    const fs::path logs = dir_.parent_path() / "logs";
    const bool madeLogs = fs::create_directories(logs);
    const Settings s = loadSettings(file_);
    if (madeLogs) fs::remove_all(logs);
    EXPECT_EQ(s.port, 6000);
    EXPECT_EQ(s.listenAddress, "::");
    EXPECT_EQ(s.maxFrameSize, 65536u);
    EXPECT_EQ(s.authenticationTimeout, std::chrono::milliseconds(2500));
    EXPECT_EQ(s.frameTimeout, std::chrono::milliseconds(700));
    EXPECT_EQ(s.maxConnections, 40u);
    EXPECT_EQ(s.idleTimeout, std::chrono::minutes(15));
    EXPECT_EQ(s.stopGrace, std::chrono::milliseconds(0));
    EXPECT_EQ(s.drain, std::chrono::milliseconds(0));
    EXPECT_EQ(s.maxWorkerThreads, 8u);
    EXPECT_EQ(s.maxPendingReadBytes, 1048576u);
    EXPECT_EQ(s.maxServerPendingReadBytes, 8388608u);
    EXPECT_EQ(s.authenticationLogFolder, (dir_.parent_path() / "logs").lexically_normal());
    EXPECT_EQ(s.firstFrameTimeout, std::chrono::milliseconds(1500));
    EXPECT_EQ(s.maxUnauthenticatedPerAddress, 4u);
    EXPECT_EQ(s.signInFreeFailures, 5);
    EXPECT_EQ(s.signInAddressFreeFailures, 50);
    EXPECT_EQ(s.signInMaxWait, std::chrono::minutes(2));
    ASSERT_EQ(s.throttleExemptNetworks.size(), 2u);
    EXPECT_TRUE(s.throttleExemptNetworks[0].contains("192.168.10.77"));
    EXPECT_FALSE(s.throttleExemptNetworks[0].contains("192.168.11.77"));
    EXPECT_TRUE(s.throttleExemptNetworks[1].contains("fd00::1"));
    EXPECT_EQ(s.notificationSenderName, "Plant Server");
    EXPECT_EQ(s.errorReportFolder, dir_ / "reports");
    EXPECT_EQ(s.errorReportLimit, 3u);
    EXPECT_EQ(s.errorReportsPerKind, 1u);
    EXPECT_EQ(s.errorReportsPerInterval, 5u);
    EXPECT_EQ(s.errorReportInterval, std::chrono::minutes(1));
    EXPECT_EQ(s.webTrackerUrl, "http://tracker.example.org/x");
    EXPECT_EQ(s.connectionDefaults.driver, "odbc");
    EXPECT_EQ(s.connectionDefaults.isolationLevel, "Serializable");
    EXPECT_EQ(s.connectionDefaults.connectionTimeout, 7);
    EXPECT_EQ(s.connectionDefaults.communicationTimeout, 8);
}

TEST_F(SettingsTest, TheStatusListenerTakesAnAddressAndPortOrNothing) {
    const struct {
        std::string lines;
        std::string listen, host;
        int port;
    } cases[] = {
        {"", "127.0.0.1:9187", "127.0.0.1", 9187},
        {"StatusListen = \"0.0.0.0:9100\"\n", "0.0.0.0:9100", "0.0.0.0", 9100},
        {"StatusListen = \"[::1]:0\"\n", "[::1]:0", "::1", 0},
        {"StatusListen = \"\"\n", "", "127.0.0.1", 9187},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        write(c.lines + "ReadyDatabases = [\" sitea \", \"SiteB\"]\n" + render(validEntries()));
        const Settings s = loadSettings(file_);
        EXPECT_EQ(s.statusListen, c.listen);
        if (!c.listen.empty()) {
            EXPECT_EQ(s.statusHost, c.host);
            EXPECT_EQ(s.statusPort, c.port);
        }
        EXPECT_EQ(s.readyDatabases, (std::vector<std::string>{"SITEA", "SITEB"}));
        EXPECT_EQ(s.statusToken, "Status-Token-0123456789");
    }
}

TEST_F(SettingsTest, SmtpCredentialsAndAliasesMayBeLeftOut) {
    auto entries = validEntries();
    std::erase_if(entries, [](const Entry& e) {
        return e.section == "[Smtp]" && (e.key == "User" || e.key == "Password");
    });
    for (auto& e : entries) {
        if (e.key == "DatabaseAliases") e.value = "[]";
    }
    write(render(entries));
    const Settings s = loadSettings(file_);
    EXPECT_TRUE(s.smtp.user.empty());
    EXPECT_TRUE(s.smtp.password.empty());
    EXPECT_TRUE(s.databaseAliases.empty());
}

TEST_F(SettingsTest, WithoutAnSmtpTableThereIsNoMailServer) {
    auto entries = validEntries();
    std::erase_if(entries, [](const Entry& e) { return e.section == "[Smtp]"; });
    write(render(entries));
    std::vector<std::string> warnings;
    const Settings s = loadSettings(file_, &warnings);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(s.smtp.url, "");
    EXPECT_EQ(s.smtp.user, "");
    EXPECT_EQ(s.smtp.password, "");
}

struct BadCase {
    std::string section;
    std::string key;
    std::optional<std::string> value;  // nullopt: the entry is left out
    std::string setting;               // the name the message must give
};

TEST_F(SettingsTest, EveryMissingOrMalformedValueIsNamed) {
    const std::vector<BadCase> cases = {
        {"", "TransportUser", std::nullopt, "TransportUser"},
        {"", "TransportUser", "\"\"", "TransportUser"},
        {"", "TransportUser", "\"Abcdefghij\"", "TransportUser"},
        {"", "TransportUser", "\"Abcdefghij0123456789\"", "TransportUser"},
        {"", "TransportUser", "42", "TransportUser"},
        {"", "TransportPassword", std::nullopt, "TransportPassword"},
        {"", "TransportPassword", "\"AbcdefghijKLMNOPqrstuvwxy\"", "TransportPassword"},
        {"", "TransportCipherKey", std::nullopt, "TransportCipherKey"},
        {"", "TransportCipherKey", "\"Key0123456789ab\"", "TransportCipherKey"},
        {"", "TransportCipherKey", "\"Key0123456789ab!\"", "TransportCipherKey"},
        {"", "DataDirectory", std::nullopt, "DataDirectory"},
        {"", "DataDirectory", "\"\"", "DataDirectory"},
        {"", "OdbcConnectionTemplate", std::nullopt, "OdbcConnectionTemplate"},
        {"", "OdbcConnectionTemplate", "\"DSN=fixed\"", "OdbcConnectionTemplate"},
        {"", "NotificationSender", std::nullopt, "NotificationSender"},
        {"", "NotificationSender", "\"nobody\"", "NotificationSender"},
        {"", "NotificationTarget", std::nullopt, "NotificationTarget"},
        {"", "NotificationTarget", "\"a@b.org\\r\\nBcc: x@y.org\"", "NotificationTarget"},
        {"", "AddressServiceUrl", std::nullopt, "AddressServiceUrl"},
        {"", "AddressServiceUrl", "\"ftp://x.org\"", "AddressServiceUrl"},
        {"", "DatabaseAliases", std::nullopt, "DatabaseAliases"},
        {"", "DatabaseAliases", "[\"SITEA\"]", "DatabaseAliases"},
        {"", "DatabaseAliases", "[{ Source = \"A\" }]", "DatabaseAliases[1].Target"},
        {"", "DatabaseAliases",
         "[{ Source = \"a\", Target = \"X\" }, { Source = \" A\", Target = \"Y\" }]",
         "DatabaseAliases[2].Source"},
        {"", "Port", "0", "Port"},
        {"", "Port", "65536", "Port"},
        {"", "Port", "\"50505\"", "Port"},
        {"", "ListenAddress", "\"localhost\"", "ListenAddress"},
        {"", "MaxFrameSize", "100", "MaxFrameSize"},
        {"", "MaxPendingReadBytes", "4096", "MaxPendingReadBytes"},
        {"", "MaxServerPendingReadBytes", "0", "MaxServerPendingReadBytes"},
        {"", "AuthenticationTimeoutMs", "0", "AuthenticationTimeoutMs"},
        {"", "FrameTimeoutMs", "-5", "FrameTimeoutMs"},
        {"", "AuthenticationLogFolder", "\"\"", "AuthenticationLogFolder"},
        {"", "AuthenticationLogFolder", "\"no-such-folder\"", "AuthenticationLogFolder"},
        {"", "AuthenticationLogFolder", "\"kavix-server.toml\"", "AuthenticationLogFolder"},
        {"", "FirstFrameTimeoutMs", "0", "FirstFrameTimeoutMs"},
        {"", "MaxUnauthenticatedPerAddress", "0", "MaxUnauthenticatedPerAddress"},
        {"", "SignInFreeFailures", "0", "SignInFreeFailures"},
        {"", "SignInAddressFreeFailures", "0", "SignInAddressFreeFailures"},
        {"", "SignInMaxWaitMs", "10", "SignInMaxWaitMs"},
        {"", "ThrottleExemptNetworks", "\"10.0.0.0/8\"", "ThrottleExemptNetworks"},
        {"", "ThrottleExemptNetworks", "[\"10.0.0.0/33\"]", "ThrottleExemptNetworks"},
        {"", "ThrottleExemptNetworks", "[\"intranet\"]", "ThrottleExemptNetworks"},
        {"", "NotificationSenderName", "\"Kavix\\r\\nBcc: x@y.org\"", "NotificationSenderName"},
        {"", "NotificationSenderName", "\"Say \\\"hi\\\"\"", "NotificationSenderName"},
        {"", "ErrorReportFolder", "\"\"", "ErrorReportFolder"},
        {"", "ErrorReportLimit", "0", "ErrorReportLimit"},
        {"", "ErrorReportsPerKind", "0", "ErrorReportsPerKind"},
        {"", "ErrorReportsPerInterval", "\"20\"", "ErrorReportsPerInterval"},
        {"", "ErrorReportIntervalMs", "0", "ErrorReportIntervalMs"},
        {"", "WebTrackerUrl", "\"file:///etc/passwd\"", "WebTrackerUrl"},
        {"", "StatusListen", "\"localhost:9187\"", "StatusListen"},
        {"", "StatusListen", "\"127.0.0.1\"", "StatusListen"},
        {"", "StatusListen", "\"127.0.0.1:65536\"", "StatusListen"},
        {"", "StatusListen", "\"127.0.0.1:-1\"", "StatusListen"},
        {"", "StatusListen", "\"::1:9187\"", "StatusListen"},
        {"", "StatusListen", "9187", "StatusListen"},
        {"", "StatusToken", "\"too-short\"", "StatusToken"},
        {"", "StatusToken", "\"with a blank 0123456789\"", "StatusToken"},
        {"", "ReadyDatabases", "\"SITEA\"", "ReadyDatabases"},
        {"", "ReadyDatabases", "[\" \"]", "ReadyDatabases"},
        {"", "Smtp", "\"smtp://x\"", "Smtp"},
        {"[Smtp]", "Url", std::nullopt, "Smtp.Url"},
        {"[Smtp]", "Url", "\"mail.example.org\"", "Smtp.Url"},
        {"[Smtp]", "Password", std::nullopt, "Smtp.Password"},
        {"[[ServiceAccounts]]#1", "Databases", std::nullopt, "ServiceAccounts[1].Databases"},
        {"[[ServiceAccounts]]#1", "Databases", "[]", "ServiceAccounts[1].Databases"},
        {"[[ServiceAccounts]]#2", "User", std::nullopt, "ServiceAccounts[2].User"},
        {"[[ServiceAccounts]]#2", "Password", std::nullopt, "ServiceAccounts[2].Password"},
        {"[[ServiceAccounts]]#2", "Password", "7", "ServiceAccounts[2].Password"},
        {"[ConnectionDefaults]", "Driver", "\"db2\"", "ConnectionDefaults.Driver"},
        {"[ConnectionDefaults]", "IsolationLevel", "\"Dirty\"",
         "ConnectionDefaults.IsolationLevel"},
        {"[ConnectionDefaults]", "ConnectionTimeout", "-1", "ConnectionDefaults.ConnectionTimeout"},
    };
    for (const auto& c : cases) {
        auto entries = validEntries();
        auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
            return e.section == c.section && e.key == c.key;
        });
        if (it == entries.end()) {
            ASSERT_TRUE(c.value.has_value());
            // Top-level keys must stand before the first table header.
            auto pos = c.section.empty() ? entries.begin() : entries.end();
            entries.insert(pos, {c.section, c.key, *c.value});
        } else if (c.value) {
            it->value = *c.value;
        } else {
            entries.erase(it);
        }
        if (c.key == "Smtp") {
            std::erase_if(entries, [](const Entry& e) { return e.section == "[Smtp]"; });
        }
        write(render(entries));
        SCOPED_TRACE(c.key + " = " + c.value.value_or("(missing)"));
        try {
            loadSettings(file_);
            ADD_FAILURE() << "accepted";
        } catch (const ESettingsError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("\"" + c.setting + "\""), std::string::npos) << message;
            EXPECT_NE(message.find(file_.string()), std::string::npos) << message;
            for (const char* secret :
                 {"Svc1-Secret", "Svc2-Secret", "mail-secret", "Key0123456789"}) {
                EXPECT_EQ(message.find(secret), std::string::npos) << message;
            }
        }
    }
}

// Paths that would only fail later stop start-up, naming the setting or the path: a log folder
// that does not exist (the server would refuse every client) and a folder given as the settings
// file (it would read as empty and report a missing TransportUser).
TEST_F(SettingsTest, PathsThatCannotWorkAreNamedAtStart) {
    auto entries = validEntries();
    entries.insert(entries.begin(), {"", "AuthenticationLogFolder", "\"logs\""});
    write(render(entries));
    try {
        loadSettings(file_);
        ADD_FAILURE() << "accepted";
    } catch (const ESettingsError& e) {
        EXPECT_EQ(std::string(e.what()), "Setting \"AuthenticationLogFolder\" in " +
                                             file_.string() + " names " + (dir_ / "logs").string() +
                                             ", which does not exist");
    }
    fs::create_directories(dir_ / "logs");
    EXPECT_EQ(loadSettings(file_).authenticationLogFolder, dir_ / "logs");
    try {
        loadSettings(dir_);
        ADD_FAILURE() << "accepted";
    } catch (const ESettingsError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Settings file " + dir_.string() + " is a folder: name the settings file itself");
    }
}

TEST_F(SettingsTest, UnreadableOrInvalidFileIsNamed) {
    EXPECT_THROW(
        {
            try {
                loadSettings(dir_ / "absent.toml");
            } catch (const ESettingsError& e) {
                EXPECT_NE(std::string(e.what()).find("absent.toml"), std::string::npos);
                throw;
            }
        },
        ESettingsError);
    write("TransportUser = \"unterminated\n");
    try {
        loadSettings(file_);
        ADD_FAILURE() << "accepted";
    } catch (const ESettingsError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(file_.string()), std::string::npos) << message;
        EXPECT_NE(message.find("line 1"), std::string::npos) << message;
    }
}

TEST_F(SettingsTest, WarnsAboutReadableFileAndUnknownKeys) {
    auto entries = validEntries();
    entries.insert(entries.begin(), Entry{"", "Prot", "6000"});
    write(render(entries), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    std::vector<std::string> warnings;
    loadSettings(file_, &warnings);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("can be read by other users"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("\"Prot\""), std::string::npos) << warnings[1];

    // Readable by the group the server runs under (a package's root:kavix 0640): no warning.
    write(render(validEntries()),
          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(::chown(file_.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
    warnings.clear();
    loadSettings(file_, &warnings);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

// A database named by several groups is served by the last of them, with a warning naming both.
TEST_F(SettingsTest, DatabaseInSeveralGroupsIsAcceptedAndTheLastGroupDecides) {
    auto entries = validEntries();
    for (auto& e : entries) {
        if (e.section == "[[ServiceAccounts]]#2" && e.key == "Databases") {
            e.value = "[\"SITEC\", \" siteb\"]";
        }
    }
    write(render(entries));
    std::vector<std::string> warnings;
    const Settings s = loadSettings(file_, &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Database \"SITEB\" is named in ServiceAccounts groups 1 and 2"),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find("the last, group 2, decides"), std::string::npos) << warnings[0];
    EXPECT_EQ(s.serviceAccounts[1].databases, (std::vector<std::string>{"SITEC", "SITEB"}));
}

// /readyz signs in with the database's service account: a ready database without one is named.
TEST_F(SettingsTest, ReadyDatabaseWithoutAServiceAccountIsWarnedOf) {
    write("ReadyDatabases = [\"sitea\", \"nosuch\"]\n" + render(validEntries()));
    std::vector<std::string> warnings;
    loadSettings(file_, &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "ReadyDatabases names NOSUCH, which no ServiceAccounts group names: /readyz "
              "answers 503 until one does");
}

TEST_F(SettingsTest, FileComesFromEnvironmentOrBesideExecutable) {
    const char* old = std::getenv("KAVIX_SETTINGS");
    const std::string saved = old ? old : "";
    ::unsetenv("KAVIX_SETTINGS");
    EXPECT_EQ(defaultSettingsPath("/opt/kavix/bin/kavixd"),
              fs::path("/opt/kavix/bin/kavix-server.toml"));
    ::setenv("KAVIX_SETTINGS", "/etc/kavix/site.toml", 1);
    EXPECT_EQ(defaultSettingsPath("/opt/kavix/bin/kavixd"), fs::path("/etc/kavix/site.toml"));
    if (old) {
        ::setenv("KAVIX_SETTINGS", saved.c_str(), 1);
    } else {
        ::unsetenv("KAVIX_SETTINGS");
    }
}

// KAVIX_SETTINGS set (or unset) for one test, restored after it.
class SettingsVariable {
  public:
    explicit SettingsVariable(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("KAVIX_SETTINGS")) saved_ = old;
        if (value) {
            ::setenv("KAVIX_SETTINGS", value->c_str(), 1);
        } else {
            ::unsetenv("KAVIX_SETTINGS");
        }
    }
    ~SettingsVariable() {
        if (saved_) {
            ::setenv("KAVIX_SETTINGS", saved_->c_str(), 1);
        } else {
            ::unsetenv("KAVIX_SETTINGS");
        }
    }

  private:
    std::optional<std::string> saved_;
};

std::string settingsError(const fs::path& file) {
    try {
        loadSettings(file);
    } catch (const ESettingsError& e) {
        return e.what();
    }
    return "accepted";
}

// A missing file says where it was looked for and how to name another.
TEST_F(SettingsTest, MissingFileTellsHowToPointAtOne) {
    {
        const SettingsVariable unset(std::nullopt);
        const std::string message = settingsError(file_);
        EXPECT_NE(message.find(file_.string()), std::string::npos) << message;
        EXPECT_NE(message.find("KAVIX_SETTINGS is not set, so kavix-server.toml is looked for "
                               "beside the program): set KAVIX_SETTINGS to the path of the "
                               "settings file"),
                  std::string::npos)
            << message;
    }
    const fs::path named = dir_ / "site.toml";
    const SettingsVariable set(named.string());
    const std::string message = settingsError(named);
    EXPECT_NE(message.find(named.string() + ": No such file or directory (the file KAVIX_SETTINGS "
                                            "names): point KAVIX_SETTINGS at an existing"),
              std::string::npos)
        << message;
}

// TOML puts a key written after a table header into that table: the messages say so.
TEST_F(SettingsTest, TopLevelKeyAfterATableHeaderIsHinted) {
    auto entries = validEntries();
    entries.push_back({"[[ServiceAccounts]]#2", "Port", "6000"});
    entries.push_back({"[[ServiceAccounts]]#2", "Prot", "6000"});
    write(render(entries));
    std::vector<std::string> warnings;
    const Settings s = loadSettings(file_, &warnings);
    EXPECT_EQ(s.port, 50505);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("\"ServiceAccounts[2].Port\""), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("Port is a top-level setting, and TOML puts every key after the "
                               "[[ServiceAccounts]] header into that table: move it above the "
                               "first table header"),
              std::string::npos)
        << warnings[0];
    EXPECT_EQ(warnings[1].find("top-level"), std::string::npos) << warnings[1];

    for (auto& e : entries) {
        if (e.key == "DataDirectory") e.section = "[Smtp]";
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.section < b.section; });
    write(render(entries));
    const std::string message = settingsError(file_);
    EXPECT_NE(message.find("Setting \"DataDirectory\" in " + file_.string() +
                           " is missing; TOML puts every key after the [Smtp] header into that "
                           "table: move it above the first table header"),
              std::string::npos)
        << message;
}

// kavix and kavix-admin read their own part of a server's settings file and nothing else: here
// files that kavixd would refuse.
TEST_F(SettingsTest, EachToolReadsOnlyItsPart) {
    write(
        "TransportUser = \"AbcdefghijKLMNOPqrst\"\nTransportPassword = \"short\"\n"
        "TransportCipherKey = \"Key0123456789abc\"\nPort = 50600\nTlsPort = 50601\n"
        "TlsCaFile = \"tls/ca.pem\"\nDataDirectory = \"sites\"\n");
    const auto env = [](const std::string& name) -> std::optional<std::string> {
        if (name == "KAVIX_TRANSPORT_PASSWORD") return "ZyxwvutsrqPONMLKjihgfedc";
        return std::nullopt;
    };
    // The environment's password: the file's (malformed) one is not read.
    const Settings client = loadClientSettings(file_, env);
    EXPECT_EQ(client.transportUser, "AbcdefghijKLMNOPqrst");
    EXPECT_EQ(client.transportPassword, "ZyxwvutsrqPONMLKjihgfedc");
    EXPECT_EQ(client.transportCipherKey, "Key0123456789abc");
    EXPECT_EQ(client.port, 50600);
    EXPECT_EQ(client.tlsPort, std::optional<std::uint16_t>(50601));
    EXPECT_EQ(client.tlsCaFile, dir_ / "tls" / "ca.pem");
    const auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_THROW(loadClientSettings(file_, none), ESettingsError);  // its own password, malformed

    EXPECT_EQ(loadSiteSettings(file_).dataDirectory, dir_ / "sites");
    write("OdbcConnectionTemplate = \"DSN={database}\"\n[ConnectionDefaults]\nDriver = \"odbc\"\n");
    const Settings odbc = loadSiteSettings(file_);
    EXPECT_EQ(odbc.odbcConnectionTemplate, "DSN={database}");
    EXPECT_EQ(odbc.connectionDefaults.driver, "odbc");
    for (const auto& [text, setting] :
         {std::pair{std::string("Port = 1\n"), std::string("DataDirectory")},
          std::pair{std::string("[ConnectionDefaults]\nDriver = \"odbc\"\n"),
                    std::string("OdbcConnectionTemplate")}}) {
        write(text);
        try {
            loadSiteSettings(file_);
            ADD_FAILURE() << text;
        } catch (const ESettingsError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Setting \"" + setting + "\" in " + file_.string() + " is missing");
        }
    }
}

// The example's placeholder secrets are published with it, so a server that kept one would
// share it with every reader: each is refused, named, wherever it stands. With all of them
// replaced, the example loads as shipped.
TEST(ExampleSettings, LoadsOnceEveryPlaceholderSecretIsReplaced) {
    const std::string refused = "still holds the example's placeholder; set a secret of your own";
    try {
        loadSettings(KAVIX_EXAMPLE_SETTINGS);
        ADD_FAILURE() << "the example as it stands loaded";
    } catch (const ESettingsError& e) {
        EXPECT_EQ(std::string(e.what()), "Setting \"TransportPassword\" in " +
                                             std::string(KAVIX_EXAMPLE_SETTINGS) + " " + refused);
    }
    std::ifstream in(KAVIX_EXAMPLE_SETTINGS);
    const std::string example((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    struct Placeholder {
        std::string text, setting, secret;
    };
    const Placeholder placeholders[] = {
        {"ReplaceWithTwentyFourLtr", "TransportPassword", "ZyxwvutsrqPONMLKjihgfedc"},
        {"Replace16CharKey", "TransportCipherKey", "Other0123456789x"},
        {"replace-with-mail-password", "Smtp.Password", "mail-secret"},
        {"replace-with-service-password", "ServiceAccounts[1].Password", "Svc1-Secret"},
        {"replace-with-other-service-password", "ServiceAccounts[2].Password", "Svc2-Secret"},
    };
    const fs::path dir =
        fs::temp_directory_path() / ("kavix-example-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "kavix-server.toml";
    const auto replaced = [&](const Placeholder* kept) {
        std::string text = example;
        for (const auto& p : placeholders) {
            if (&p == kept) continue;
            const auto at = text.find("\"" + p.text + "\"");
            EXPECT_NE(at, std::string::npos) << p.text;
            if (at != std::string::npos) text.replace(at + 1, p.text.size(), p.secret);
        }
        std::ofstream(file, std::ios::trunc) << text;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    };
    for (const auto& kept : placeholders) {
        SCOPED_TRACE(kept.setting);
        replaced(&kept);
        try {
            loadSettings(file);
            ADD_FAILURE() << "loaded";
        } catch (const ESettingsError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Setting \"" + kept.setting + "\" in " + file.string() + " " + refused);
        }
    }
    // From a file, as from the settings file.
    replaced(nullptr);
    {
        std::ifstream current(file);
        std::string text((std::istreambuf_iterator<char>(current)),
                         std::istreambuf_iterator<char>());
        const auto at = text.find("TransportPassword = ");
        text.replace(at, text.find('\n', at) - at, "TransportPasswordFile = \"transport\"");
        std::ofstream(file, std::ios::trunc) << text;
        std::ofstream(dir / "transport") << placeholders[0].text << "\n";
        try {
            loadSettings(file);
            ADD_FAILURE() << "loaded";
        } catch (const ESettingsError& e) {
            EXPECT_NE(std::string(e.what()).find(refused), std::string::npos) << e.what();
        }
    }
    replaced(nullptr);
    const Settings s = loadSettings(file);
    EXPECT_EQ(s.transportPassword, placeholders[0].secret);
    EXPECT_EQ(s.serviceAccounts.size(), 2u);
    EXPECT_EQ(s.databaseAliases.size(), 1u);
    EXPECT_EQ(s.port, 50505);
    fs::remove_all(dir);
}

TEST(NormaliseName, TrimsAndUpperCases) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" sitea\t", "SITEA"}, {"SiteB", "SITEB"}, {"", ""}, {"  ", ""}, {"a b", "A B"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(normaliseName(in), out) << in;
}

}  // namespace
}  // namespace kavix

namespace kavix {
namespace {

// Every secret can come from a file (`<key>File`, relative to the settings file) or from a
// systemd credential; the trailing newline is not part of it.
struct SecretCase {
    std::string section;
    std::string key;
    std::string fullName;    // as messages name it
    std::string credential;  // its name in $CREDENTIALS_DIRECTORY
    std::string secret;      // a valid value other than the one in validEntries()
    std::function<std::string(const Settings&)> read;
};

std::vector<SecretCase> secretCases() {
    return {
        {"", "TransportPassword", "TransportPassword", "TransportPassword",
         "ZyxwvutsrqPONMLKjihgfedc", [](const Settings& s) { return s.transportPassword; }},
        {"", "TransportCipherKey", "TransportCipherKey", "TransportCipherKey", "Other0123456789x",
         [](const Settings& s) { return s.transportCipherKey; }},
        {"[Smtp]", "Password", "Smtp.Password", "SmtpPassword", "mail file secret",
         [](const Settings& s) { return s.smtp.password; }},
        {"", "StatusToken", "StatusToken", "StatusToken", "Other-Status-Token-987",
         [](const Settings& s) { return s.statusToken; }},
        {"[[ServiceAccounts]]#2", "Password", "ServiceAccounts[2].Password",
         "ServiceAccounts.svc2.Password", "Svc2-FileSecret",
         [](const Settings& s) { return s.serviceAccounts.at(1).password; }},
    };
}

// validEntries() with the secret's value replaced by `replacement` (none: left out), and
// `extra` added in its section.
std::vector<Entry> withSecret(const SecretCase& c, std::optional<std::string> replacement,
                              std::optional<Entry> extra) {
    std::vector<Entry> entries;
    for (const Entry& e : validEntries()) {
        if (e.section == c.section && e.key == c.key) {
            if (replacement) entries.push_back({e.section, e.key, *replacement});
            if (extra) entries.push_back(*extra);
        } else {
            entries.push_back(e);
        }
    }
    return entries;
}

void writeSecret(const fs::path& file, const std::string& text, fs::perms perms) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(file, perms);
}

class SecretSettingsTest : public SettingsTest {
  protected:
    void TearDown() override {
        ::unsetenv("CREDENTIALS_DIRECTORY");
        SettingsTest::TearDown();
    }
};

const fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;
const fs::perms kReadable = kPrivate | fs::perms::group_read | fs::perms::others_read;

TEST_F(SecretSettingsTest, EverySecretComesFromAFileOrACredential) {
    const fs::path credentials = dir_ / "credentials";
    fs::create_directories(credentials);
    for (const SecretCase& c : secretCases()) {
        SCOPED_TRACE(c.fullName);
        const Entry fileEntry{c.section, c.key + "File", "\"secrets/" + c.credential + "\""};
        fs::create_directories(dir_ / "secrets");
        const fs::path secretFile = dir_ / "secrets" / c.credential;
        writeSecret(secretFile, c.secret + "\n", kPrivate);
        {  // from its file, relative to the settings file
            write(render(withSecret(c, std::nullopt, fileEntry)));
            std::vector<std::string> warnings;
            EXPECT_EQ(c.read(loadSettings(file_, &warnings)), c.secret);
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        }
        {  // a secret file that others can read: a warning naming it
            writeSecret(secretFile, c.secret + "\r\n", kReadable);
            write(render(withSecret(c, std::nullopt, fileEntry)));
            std::vector<std::string> warnings;
            EXPECT_EQ(c.read(loadSettings(file_, &warnings)), c.secret);
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(secretFile.string()), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find("other users"), std::string::npos) << warnings[0];
            fs::permissions(secretFile, kPrivate);
        }
        {  // from systemd's credential when neither the value nor the file is given
            ::setenv("CREDENTIALS_DIRECTORY", credentials.c_str(), 1);
            writeSecret(credentials / c.credential, c.secret + "\n", kPrivate);
            write(render(withSecret(c, std::nullopt, std::nullopt)));
            EXPECT_EQ(c.read(loadSettings(file_)), c.secret);
            // The settings file's own value comes first.
            write(render(validEntries()));
            EXPECT_NE(c.read(loadSettings(file_)), c.secret);
            ::unsetenv("CREDENTIALS_DIRECTORY");
        }
        const auto failure = [&](const std::vector<Entry>& entries) {
            write(render(entries));
            try {
                loadSettings(file_);
            } catch (const ESettingsError& e) {
                return std::string(e.what());
            }
            return std::string("accepted");
        };
        {  // given twice: an error naming both
            const std::string message = failure(withSecret(c, "\"x\"", fileEntry));
            EXPECT_NE(message.find("\"" + c.fullName + "\""), std::string::npos) << message;
            EXPECT_NE(message.find(c.fullName + "File"), std::string::npos) << message;
            EXPECT_NE(message.find("twice"), std::string::npos) << message;
        }
        {  // a file that cannot be read, or is empty
            fs::remove(secretFile);
            std::string message = failure(withSecret(c, std::nullopt, fileEntry));
            EXPECT_NE(message.find("\"" + c.fullName + "File\""), std::string::npos) << message;
            EXPECT_NE(message.find(secretFile.string()), std::string::npos) << message;
            writeSecret(secretFile, "\n", kPrivate);
            message = failure(withSecret(c, std::nullopt, fileEntry));
            EXPECT_NE(message.find("\"" + c.fullName + "File\""), std::string::npos) << message;
            EXPECT_NE(message.find("empty"), std::string::npos) << message;
        }
    }
}

// A settings file without secrets may be readable by all (installed as /etc files are); one
// that holds a secret may not.
TEST_F(SecretSettingsTest, OnlyASettingsFileHoldingSecretsMustBePrivate) {
    auto cases = secretCases();
    cases.push_back({"[[ServiceAccounts]]#1", "Password", "ServiceAccounts[1].Password",
                     "ServiceAccounts.svc1.Password", "Svc1-FileSecret", nullptr});
    std::vector<Entry> entries = validEntries();
    fs::create_directories(dir_ / "secrets");
    for (const SecretCase& c : cases) {
        for (Entry& e : entries) {
            if (e.section == c.section && e.key == c.key) {
                e = {c.section, c.key + "File", "\"secrets/" + c.credential + "\""};
            }
        }
        writeSecret(dir_ / "secrets" / c.credential, c.secret, kPrivate);
    }
    write(render(entries), kReadable);
    std::vector<std::string> warnings;
    EXPECT_EQ(loadSettings(file_, &warnings).serviceAccounts.at(0).password, "Svc1-FileSecret");
    EXPECT_TRUE(warnings.empty()) << warnings.front();

    *std::find_if(entries.begin(), entries.end(), [](const Entry& e) {
        return e.key == "TransportPasswordFile";
    }) = {"", "TransportPassword", "\"AbcdefghijKLMNOPqrstuvwx\""};
    write(render(entries), kReadable);
    loadSettings(file_, &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("holds passwords and can be read by other users"), std::string::npos)
        << warnings[0];
}

}  // namespace
}  // namespace kavix

namespace kavix {
namespace {

// The TLS listener's settings: off by default, its files checked at start, its key a secret
// from a file or a credential, never the settings file.
TEST_F(SecretSettingsTest, TlsListenerSettingsAreCheckedAtStart) {
    writeSecret(dir_ / "server.pem", "certificate", kPrivate);
    writeSecret(dir_ / "server.key", "key", kPrivate);
    writeSecret(dir_ / "ca.pem", "ca", kPrivate);
    const auto with = [&](std::vector<Entry> extra) {
        auto entries = extra;  // top-level keys stand before the first table
        for (const Entry& e : validEntries()) entries.push_back(e);
        write(render(entries));
    };
    with({});
    EXPECT_FALSE(loadSettings(file_).tlsPort);
    EXPECT_EQ(loadSettings(file_).tlsMinimumVersion, "1.3");

    with({{"", "TlsPort", "50506"},
          {"", "TlsCertificateFile", "\"server.pem\""},
          {"", "TlsKeyFile", "\"server.key\""},
          {"", "TlsMinimumVersion", "\"1.2\""},
          {"", "TlsClientCaFile", "\"ca.pem\""},
          {"", "TlsHandshakeTimeoutMs", "2500"}});
    std::vector<std::string> warnings;
    const Settings s = loadSettings(file_, &warnings);
    EXPECT_EQ(s.tlsPort, std::optional<std::uint16_t>(50506));
    EXPECT_EQ(s.tlsCertificateFile, dir_ / "server.pem");
    EXPECT_EQ(s.tlsKeyFile, dir_ / "server.key");
    EXPECT_EQ(s.tlsMinimumVersion, "1.2");
    EXPECT_EQ(s.tlsClientCaFile, dir_ / "ca.pem");
    EXPECT_EQ(s.tlsHandshakeTimeout, std::chrono::milliseconds(2500));
    EXPECT_TRUE(warnings.empty());

    // The key from systemd's credential TlsKey; one that others can read is warned about.
    const fs::path credentials = dir_ / "credentials";
    fs::create_directories(credentials);
    writeSecret(credentials / "TlsKey", "key", kReadable);
    ::setenv("CREDENTIALS_DIRECTORY", credentials.c_str(), 1);
    with({{"", "TlsPort", "50506"}, {"", "TlsCertificateFile", "\"server.pem\""}});
    warnings.clear();
    EXPECT_EQ(loadSettings(file_, &warnings).tlsKeyFile, credentials / "TlsKey");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("can be read by other users"), std::string::npos) << warnings[0];
    ::unsetenv("CREDENTIALS_DIRECTORY");

    struct Case {
        std::vector<Entry> entries;
        std::string message;
    };
    const Entry port{"", "TlsPort", "50506"};
    const Entry certificate{"", "TlsCertificateFile", "\"server.pem\""};
    const Entry key{"", "TlsKeyFile", "\"server.key\""};
    const std::vector<Case> cases = {
        {{port, key}, "TlsCertificateFile"},
        {{port, certificate}, "TlsKeyFile"},
        {{port, certificate, {"", "TlsKeyFile", "\"missing.key\""}}, "missing.key"},
        {{certificate, key}, "TlsPort is not"},
        {{{"", "TlsPort", "50505"}, certificate, key}, "the same as Port"},
        {{port, certificate, key, {"", "TlsMinimumVersion", "\"1.1\""}}, "TlsMinimumVersion"},
        {{port, certificate, {"", "TlsKey", "\"-----BEGIN PRIVATE KEY-----\""}},
         "cannot be written in the settings file"},
        {{port, certificate, key, {"", "TlsClientCaFile", "\"nowhere.pem\""}}, "nowhere.pem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        with(c.entries);
        try {
            loadSettings(file_);
            ADD_FAILURE() << "accepted";
        } catch (const ESettingsError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace kavix
