// The programs as a user starts them: help, and what they say when the settings are not there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace kavix {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;
    std::string out;
};

// Runs a shell command line and answers its exit code and standard output.
Outcome run(const std::string& command) {
    Outcome o;
    FILE* pipe = ::popen(command.c_str(), "r");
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

struct Program {
    const char* name;
    const char* path;
};

const Program kPrograms[] = {{"kavixd", KAVIXD_PATH},
                             {"kavix", KAVIX_PATH},
                             {"kavix-admin", KAVIX_ADMIN_PATH},
                             {"kavix-server", KAVIX_SERVER_PATH}};

TEST(Programs, HelpGivesTheUsage) {
    for (const Program& p : kPrograms) {
        for (const char* help : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(p.name) + " " + help);
            // No settings anywhere: the usage needs none.
            const Outcome o = run("env -u KAVIX_SETTINGS " + quoted(p.path) + " " + help +
                                  " 2>/dev/null </dev/null");
            EXPECT_EQ(o.code, 0);
            EXPECT_EQ(o.out.rfind("Usage: " + std::string(p.name) + " ", 0), 0u) << o.out;
        }
    }
}

// Every script prints its usage for --help and refuses a word it does not know, before it installs,
// builds or starts anything (the typo --postgres once read as a port, --help started the suite).
// The PATH holds the shell and a few text tools only: a script that went on would fail for want of
// apt-get or cmake, rather than build and run the suite again from inside it.
TEST(Scripts, HelpGivesTheUsageAndUnknownWordsAreRefused) {
    const fs::path bin =
        fs::temp_directory_path() / ("kavix-scripts-" + std::to_string(::getpid()));
    fs::remove_all(bin);
    fs::create_directories(bin);
    for (const char* tool : {"env", "bash", "dirname", "cat", "sed", "grep", "head"}) {
        fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
    }
    const std::string scripts = "env PATH=" + quoted(bin.string()) + " " +
                                quoted(std::string(KAVIX_SOURCE_DIR) + "/scripts") + "/";
    struct Case {
        const char* script;
        const char* unknown;
    };
    for (const Case& c :
         {Case{"demo", "--postgres"}, Case{"test", "--help-me"}, Case{"package", "--bogus"},
          Case{"bench", "--bogus"}, Case{"cluster", "bogus"}, Case{"fuzz", "--bogus"},
          Case{"setup", "bogus"}}) {
        SCOPED_TRACE(c.script);
        const Outcome help = run(scripts + c.script + " --help 2>&1 </dev/null");
        EXPECT_EQ(help.code, 0) << help.out;
        EXPECT_EQ(help.out.rfind("Usage: scripts/" + std::string(c.script), 0), 0u) << help.out;
        const Outcome bad =
            run(scripts + c.script + " " + c.unknown + " 2>&1 >/dev/null </dev/null");
        EXPECT_EQ(bad.code, 2) << bad.out;
        EXPECT_NE(bad.out.find(c.unknown), std::string::npos) << bad.out;
        EXPECT_NE(bad.out.find("Usage: scripts/" + std::string(c.script)), std::string::npos)
            << bad.out;
    }
    fs::remove_all(bin);
}

// Qt would abort (exit 134) telling the user to reinstall; the console says what it lacks.
TEST(Programs, ConsoleWithoutADisplaySaysSo) {
    const Outcome o = run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                          quoted(KAVIX_SERVER_PATH) + " 2>&1 </dev/null");
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out.rfind("kavix-server: the console needs a display, and neither DISPLAY nor "
                          "WAYLAND_DISPLAY is set.",
                          0),
              0u)
        << o.out;
    EXPECT_EQ(o.out.find("einstall"), std::string::npos) << o.out;
}

class ProgramSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("kavix-programs-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

TEST_F(ProgramSettings, NoSettingsFileTellsHowToPointAtOne) {
    const Outcome beside = run("env -u KAVIX_SETTINGS " + quoted(KAVIXD_PATH) + " 2>&1");
    EXPECT_EQ(beside.code, 2);
    const std::string expected =
        (fs::path(KAVIXD_PATH).parent_path() / "kavix-server.toml").string() +
        ": No such file or directory (KAVIX_SETTINGS is not set, so kavix-server.toml is looked "
        "for beside the program): set KAVIX_SETTINGS to the path of the settings file";
    EXPECT_NE(beside.out.find(expected), std::string::npos) << beside.out;

    const std::string named = (folder_ / "site.toml").string();
    const Outcome fromVariable =
        run("KAVIX_SETTINGS=" + quoted(named) + " " + quoted(KAVIXD_PATH) + " 2>&1");
    EXPECT_EQ(fromVariable.code, 2);
    EXPECT_NE(fromVariable.out.find(named + ": No such file or directory (the file KAVIX_SETTINGS "
                                            "names)"),
              std::string::npos)
        << fromVariable.out;
}

TEST_F(ProgramSettings, KeyAfterATableHeaderIsHinted) {
    const fs::path file = folder_ / "kavix-server.toml";
    std::ofstream(file) << "TransportUser = \"AbcdefghijKLMNOPqrst\"\n"
                           "TransportPassword = \"AbcdefghijKLMNOPqrstuvwx\"\n"
                           "TransportCipherKey = \"Key0123456789abc\"\n"
                           "OdbcConnectionTemplate = \"DSN={database}\"\n"
                           "NotificationSender = \"a@example.org\"\n"
                           "NotificationTarget = \"b@example.org\"\n"
                           "AddressServiceUrl = \"https://example.org/json\"\n"
                           "DatabaseAliases = []\n"
                           "[[ServiceAccounts]]\n"
                           "Databases = [\"SITEA\"]\nUser = \"svc\"\nPassword = \"pw\"\n"
                           "[Smtp]\nUrl = \"smtp://mail.example.org\"\n"
                           "DataDirectory = \"data\"\n";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    const Outcome o =
        run("KAVIX_SETTINGS=" + quoted(file.string()) + " " + quoted(KAVIXD_PATH) + " 0 2>&1");
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.out.find("\"DataDirectory\" in " + file.string() +
                         " is missing; TOML puts every key after the [Smtp] header into that "
                         "table: move it above the first table header"),
              std::string::npos)
        << o.out;
}

}  // namespace
}  // namespace kavix
