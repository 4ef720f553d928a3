#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "apps/kavix/command_words.h"
#include "apps/kavix/kavix_cli.h"
#include "methods_server.h"

namespace kavix::testing {
namespace {

struct CliRun {
    int rc = -1;
    std::string out;
    std::string err;
};

class Kavix : public ::testing::Test {
  protected:
    CliRun run(std::vector<std::string> args, const std::string& input = {},
            std::map<std::string, std::string> extraEnv = {}) {
        std::map<std::string, std::string> env = {{"KAVIX_TRANSPORT_USER", kUser},
                                                  {"KAVIX_TRANSPORT_PASSWORD", kPassword},
                                                  {"KAVIX_CIPHER_KEY", kCipherKey}};
        for (auto& [k, v] : extraEnv) env[k] = v;
        std::istringstream in(input);
        std::ostringstream out, err;
        cli::KavixIo io{in, out, err, [&](const std::string& name) -> std::optional<std::string> {
                            const auto it = env.find(name);
                            if (it == env.end()) return std::nullopt;
                            return it->second;
                        }};
        args.insert(args.begin(), {"--host", "127.0.0.1", "--port", std::to_string(server.port())});
        CliRun r;
        r.rc = cli::runKavix(args, io);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    MethodsServer server;
};

TEST(KavixWords, SplitsLikeAShellAndConvertsTypedWords) {
    EXPECT_EQ(cli::splitWords(R"(call  X 'a b' "c \"d\"" e\ f)"),
              (std::vector<std::string>{"call", "X", "a b", "c \"d\"", "e f"}));
    EXPECT_THROW(cli::splitWords("call 'open"), Exception);

    struct Case {
        std::string word;
        ValueType type;
        Value value;
    };
    const std::vector<Case> cases = {
        {"TEAM=integer:7", ValueType::Int32, Value(std::int32_t{7})},
        {"RUNDATE1=date:2019-07-22", ValueType::Date, Value(Date{2019, 7, 22})},
        {"AT=datetime:2019-07-22 14:05:09", ValueType::Timestamp,
         Value(Timestamp{Date{2019, 7, 22}, Time{14, 5, 9}, 0})},
        {"USERNAME=string:a=b:c", ValueType::String, Value("a=b:c")},
        {"EMPTY=string:", ValueType::String, Value("")},
        {"N=integer:", ValueType::Int32, Value()},
        {"U=untyped:GROWER", ValueType::Null, Value("GROWER")},
        {"X=null:", ValueType::Null, Value()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.word);
        const auto p = cli::providerParam(k.word);
        EXPECT_EQ(p.type, k.type);
        EXPECT_EQ(p.value, k.value);
    }
    for (const char* bad : {"TEAM", "TEAM=7", "TEAM=integer:seven", "TEAM=integer:99999999999",
                            "D=date:2019-13-01", "T=color:red"}) {
        EXPECT_THROW(cli::providerParam(bad), Exception) << bad;
    }
}

TEST_F(Kavix, CallsMethodsWithArgumentsOfTheMethodsTypes) {
    const CliRun signIn = run({"call", "KAVIX_AuthenticationServer", " demoa ", "Local Server"});
    EXPECT_EQ(signIn.rc, 0) << signIn.err;
    EXPECT_EQ(signIn.out, "Passed;demosvc\n");

    const CliRun wrongType = run({"call", "KAVIX_AttendanceTeam", "seven", "2019-07-22"});
    EXPECT_EQ(wrongType.rc, 1);
    EXPECT_NE(wrongType.err.find("EConvertError: "), std::string::npos) << wrongType.err;

    const CliRun count = run({"call", "KAVIX_AttendanceTeam", "7"});
    EXPECT_EQ(count.rc, 1);
    EXPECT_NE(count.err.find("team rundate"), std::string::npos) << count.err;

    // A server-side failure: its kind and message on stderr, and a failed exit.
    const CliRun noGroup = run({"call", "KAVIX_AuthenticationServer", "nowhere", "x"});
    EXPECT_EQ(noGroup.rc, 1);
    EXPECT_EQ(noGroup.err.rfind("EDatabaseError: ", 0), 0u) << noGroup.err;
    EXPECT_TRUE(noGroup.out.empty());
}

TEST_F(Kavix, ScriptModeRunsEveryLineInOneSession) {
    const std::string script =
        "# sign in, prepare, read\n"
        "call KAVIX_AuthenticationServer DEMOA 'Local Server'\n"
        "call KAVIX_AuthenticationTest DEMOA grower @env:DEMO_DB_PASSWORD \"Local Server\"\n"
        "\n"
        "call KAVIX_AttendanceTeam 1 '2019-07-22 16:00:00'\n"
        "read DSP_0004_AttendanceTeam --format csv --packet 2\n"
        "read DSP_0004_AttendanceTeam --format csv\n"
        "read DSP_9999_Missing\n"
        "params DSP_0004_AttendanceTeam --format json\n"
        "read DSP_0003_GetMenu USERNAME=string:GROWER --format json\n"
        "exec DSP_0002_Log USERNAME=string:GROWER MODULE=integer:2001 ACTION=string:cli "
        "VERSION=string:1 PROCESSTIME=integer:0\n"
        "providers\n";
    const CliRun r = run({}, script, {{"DEMO_DB_PASSWORD", kDemoPassword}});
    EXPECT_EQ(r.rc, 1) << "one line failed";
    EXPECT_EQ(r.err, "Exception: Provider not exported: DSP_9999_Missing\n");
    EXPECT_EQ(r.out.find("Passed;demosvc\nPassed.\nPassed.\n"), 0u) << r.out;

    // The two reads print the same CSV: packets change nothing.
    const auto first = r.out.find("EMPLOYEE");
    ASSERT_NE(first, std::string::npos);
    const auto second = r.out.find("EMPLOYEE", first + 1);
    ASSERT_NE(second, std::string::npos);
    const std::string csv = r.out.substr(first, second - first);
    EXPECT_NE(csv.find("\r\n"), std::string::npos);
    EXPECT_EQ(r.out.substr(second, csv.size()), csv);

    EXPECT_NE(r.out.find("\"NAME\": \"TEAM\", \"TYPE\": \"integer\", \"SIZE\": 0, \"VALUE\": 1"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"MGROUP\": "), std::string::npos);
    EXPECT_NE(r.out.find("Executed DSP_0002_Log.\n"), std::string::npos);
    EXPECT_NE(r.out.find("DSP_0000_System"), std::string::npos);
    EXPECT_EQ(r.out.find(kDemoPassword), std::string::npos);
}

TEST_F(Kavix, TransportCredentialsNeverComeFromTheCommandLine) {
    std::istringstream in;
    std::ostringstream out, err;
    cli::KavixIo io{in, out, err, [](const std::string&) { return std::optional<std::string>(); }};
    EXPECT_EQ(cli::runKavix({"--port", std::to_string(server.port()), "providers"}, io), 2);
    EXPECT_NE(err.str().find("No transport credentials"), std::string::npos);
    EXPECT_EQ(cli::runKavix({"--password", "x", "providers"}, io), 2);

    const CliRun wrongKey = run({"providers"}, {}, {{"KAVIX_TRANSPORT_PASSWORD", "Wrong"}});
    EXPECT_EQ(wrongKey.rc, 3);
    EXPECT_FALSE(wrongKey.err.empty());
}

TEST_F(Kavix, TableOutputAlignsColumns) {
    const CliRun r = run({"--format", "table"},
                      "call KAVIX_AuthenticationServer DEMOA x\nread DSP_0000_System\n");
    EXPECT_EQ(r.rc, 0) << r.err;
    std::istringstream lines(r.out);
    std::string signIn, header, rule;
    std::getline(lines, signIn);
    EXPECT_EQ(signIn, "Passed;demosvc");
    std::getline(lines, header);
    std::getline(lines, rule);
    EXPECT_EQ(header.rfind("KEY", 0), 0u) << r.out;
    EXPECT_NE(header.find("VALUE"), std::string::npos);
    EXPECT_EQ(rule.find_first_not_of("- "), std::string::npos);
    EXPECT_NE(r.out.find(" row(s).\n"), std::string::npos);
}

}  // namespace
}  // namespace kavix::testing
