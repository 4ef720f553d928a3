/*
 * Drives the admin command line through runAdmin() inside the test process, with string streams, a
 * map for the environment and a fixed clock, against embedded databases in a temporary directory.
 * Each test starts with an empty directory and creates the sites it needs; what one run() leaves
 * for the next is on disk, apart from the variables in env_. Checks look at the exit code (0 done,
 * 1 refused or failed, 2 wrong usage), at both output streams and, for passwords, at the account
 * store opened directly. The last test starts the built program instead, to cover a real pipe.
 */
#include "apps/admin/admin_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "common/errors.h"
#include "database/embedded/accounts.h"
#include "database/embedded/embedded_database.h"

namespace kavix::admin {
namespace {

namespace fs = std::filesystem;

struct Result {
    int code;
    std::string out;
    std::string err;
};

class AdminCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run side by side out of each other's
        // directory.
        dir_ = fs::temp_directory_path() /
               ("kavix-admin-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process id may have left.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs one command as if typed after `kavix-admin --data DIR`; `stdinText` is all that
    // standard input holds, so a command that reads on meets its end instead of waiting.
    Result run(std::vector<std::string> args, const std::string& stdinText = "") {
        args.insert(args.begin(), {"--data", dir_.string()});
        std::istringstream in(stdinText);
        std::ostringstream out, err;
        // The lookup sees only env_, so variables of the machine that runs the tests have no
        // effect. The last callback throws instead of asking, which turns a missing password into
        // the error "No terminal" and not into a test that hangs.
        AdminIo io{in,
                   out,
                   err,
                   false,
                   [this](const std::string& name) -> std::optional<std::string> {
                       auto it = env_.find(name);
                       if (it == env_.end()) return std::nullopt;
                       return it->second;
                   },
                   [](const std::string&) -> std::string { throw Exception("No terminal"); }};
        const int code = runAdmin(args, io, clock_, [] { return fs::path("/nonexistent"); });
        return {code, out.str(), err.str()};
    }

    fs::path dir_;
    std::map<std::string, std::string> env_;
    // CURRENT DATE in a statement comes from this clock, so DemoThenSql can expect 2026-03-02.
    FixedClock clock_{Timestamp{{2026, 3, 2}, {10, 15, 0}, 0}};
};

TEST_F(AdminCommandsTest, UsageErrorsExitWithTwo) {
    // No database DB exists here, yet each case must give 2 and not 1: the arguments are judged
    // before the database is looked for. The cases cover missing and surplus words, options that
    // belong to another command, and values that do not parse or are out of range.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate", "DB"},
        {"create"},
        {"create", "DB", "extra"},
        {"create", "DB", "--workers", "5"},
        {"account", "add", "DB"},
        {"account", "add", "DB", "USER", "password-on-the-command-line"},
        {"demo", "DB", "--workers", "many"},
        {"demo", "DB", "--workers", "0"},
        {"sql", "DB"},
        {"sql", "DB", "--password", "x"},
        {"sql", "DB", "--user", "u", "--format", "xml"},
        {"sql", "DB", "--user", "u", "ID=integer:seven"},
        {"sql", "DB", "--user", "u", "ID"},
        {"create", "DB", "--format", "csv"},
    };
    for (const auto& args : cases) {
        const Result r = run(args);
        EXPECT_EQ(r.code, 2) << ::testing::PrintToString(args);
        EXPECT_NE(r.err.find("Usage: kavix-admin"), std::string::npos);
    }
    // Asking for help is not an error.
    EXPECT_EQ(run({"--help"}).code, 0);
}

TEST_F(AdminCommandsTest, CreateAndAccounts) {
    Result r = run({"create", "site1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Created database SITE1"), std::string::npos);
    // The name was folded to upper case above, so this is the same database.
    r = run({"create", "SITE1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    // The command is well formed and only its value is refused, hence 1 and not 2.
    EXPECT_EQ(run({"create", "../escape"}).code, 1);

    struct Step {
        std::vector<std::string> args;
        std::string input;
        int code;
    };
    // The steps build on one another, so their order matters: GROWER must exist before the second
    // add can fail, and scout is removed once with success and once in vain. No input at all ("")
    // and an empty line ("\n") are both refused as a password.
    const Step steps[] = {
        {{"account", "add", "SITE1", "grower"}, "first-pw\n", 0},
        {{"account", "add", "site1", "GROWER"}, "other\n", 1},  // exists, in any case
        {{"account", "add", "SITE1", "nopass"}, "", 1},
        {{"account", "add", "SITE1", "empty"}, "\n", 1},
        {{"account", "password", "SITE1", "Grower"}, "second-pw\r\n", 0},
        {{"account", "password", "SITE1", "nobody"}, "x\n", 1},
        {{"account", "add", "SITE1", "scout"}, "scout-pw\n", 0},
        {{"account", "remove", "SITE1", "scout"}, "", 0},
        {{"account", "remove", "SITE1", "scout"}, "", 1},
        {{"account", "add", "NOSUCHDB", "x"}, "pw\n", 1},
    };
    for (const auto& s : steps) {
        r = run(s.args, s.input);
        EXPECT_EQ(r.code, s.code) << ::testing::PrintToString(s.args) << r.err;
    }
    // The exact text also shows that the refused adds left no account behind and that scout is
    // gone.
    r = run({"account", "list", "SITE1"});
    EXPECT_EQ(r.out, "GROWER  writer\n");  // the role `account add` gives by default
    db::embedded::AccountStore store(db::embedded::accountStoreFile(dir_ / "SITE1"));
    // The input was "second-pw\r\n": the whole line ending is dropped, not just the line feed.
    EXPECT_TRUE(store.verify("grower", "second-pw"));
    EXPECT_FALSE(store.verify("grower", "first-pw"));
}

TEST_F(AdminCommandsTest, DemoThenSql) {
    // The account's name ends the variable's name; PLANNER has no such variable here and gets a
    // generated password.
    env_["KAVIX_DEMO_PASSWORD_GROWER"] = "grower-demo-pw";
    Result r = run({"demo", "demo"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("GROWER  (password from KAVIX_DEMO_PASSWORD_GROWER)"), std::string::npos)
        << r.out;
    // A password that the caller supplied is named by its source and never printed.
    EXPECT_EQ(r.out.find("grower-demo-pw"), std::string::npos);
    EXPECT_NE(r.out.find("LBR2.EMPLOYEE 150"), std::string::npos) << r.out;
    // Progress goes to the error stream, which keeps the output to results.
    EXPECT_NE(r.err.find("Loading work"), std::string::npos);

    // A generated password is printed once and works.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("PLANNER  ([A-Za-z0-9]{20})  "))) << r.out;
    // A copy is needed: `m` points into r.out, which the next run() replaces.
    const std::string plannerPassword = m[1];
    {
        // The block closes the store before the next command works on the same database.
        db::embedded::AccountStore store(db::embedded::accountStoreFile(dir_ / "DEMO"));
        EXPECT_TRUE(store.verify("planner", plannerPassword));
        EXPECT_TRUE(store.verify("GROWER", "grower-demo-pw"));
    }

    // A second demo must not load its data over the first; "demo" and "DEMO" are one site.
    r = run({"demo", "DEMO"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("already holds workers"), std::string::npos) << r.err;

    env_["KAVIX_DB_PASSWORD"] = plannerPassword;
    // Four statements in one input: the first takes the date from the clock, the second counts the
    // loaded workers, the third fails on purpose and the fourth spans two lines.
    r = run({"sql", "DEMO", "--user", "planner"},
            "SELECT 1 AS ONE, CURRENT DATE AS TODAY FROM SYSIBM.SYSDUMMY1;\n"
            "select count(*) WORKERS from LBR2.EMPLOYEE;\n"
            "select no_such_column from LBR2.EMPLOYEE;\n"
            "select SORTORDER Key, RESPONSE Value from SITEBASE.LUTS\n"
            "  where GROUPTYPE=124 and LOOKUP >= 0 order by SORTORDER;\n");
    EXPECT_EQ(r.code, 1);  // the third statement failed, the others ran
    EXPECT_NE(r.err.find("Statement 3 failed"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("ONE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("INTEGER"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2026-03-02"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("150"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Kavix Demo Greenhouses"), std::string::npos) << r.out;
    // The first two queries give one row each, so seven rows can only be the fourth statement's:
    // the script went on after the failure.
    EXPECT_NE(r.out.find("7 record(s) selected."), std::string::npos) << r.out;

    env_["KAVIX_DB_PASSWORD"] = "wrong";
    r = run({"sql", "DEMO", "--user", "planner"}, "SELECT 1 FROM SYSIBM.SYSDUMMY1;");
    EXPECT_EQ(r.code, 1);
    // The code with which DB2 refuses a sign-in.
    EXPECT_NE(r.err.find("SQL30082N"), std::string::npos) << r.err;

    env_.erase("KAVIX_DB_PASSWORD");  // and no terminal to ask on
    r = run({"sql", "DEMO", "--user", "planner"}, "SELECT 1 FROM SYSIBM.SYSDUMMY1;");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("No terminal"), std::string::npos) << r.err;
}

// `--role` is kept on an embedded site too, and a statement run as the account keeps to it: a
// reader's insert is refused with DB2's SQL0551N, a writer's goes in.
TEST_F(AdminCommandsTest, AnEmbeddedAccountKeepsToItsRole) {
    ASSERT_EQ(run({"create", "SITE"}).code, 0);
    Result r = run({"account", "add", "SITE", "clerk", "--role", "reader"}, "clerk-pw\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("as reader"), std::string::npos) << r.out;
    // No role is named here; the list below shows that writer is the default.
    ASSERT_EQ(run({"account", "add", "SITE", "grower"}, "grower-pw\n").code, 0);
    EXPECT_EQ(run({"account", "list", "SITE"}).out, "CLERK  reader\nGROWER  writer\n");
    // The same insert is run under three different rights below, so only the role can explain a
    // different outcome.
    const std::string note =
        "insert into LBR2.EMPLOYEENOTE (EMPLOYEE, COMMENT, NOTEDATE, MODIFIED, MODIFIER) "
        "values (1, 'counted', CURRENT DATE, CURRENT TIMESTAMP, 'X');\n";
    env_["KAVIX_DB_PASSWORD"] = "clerk-pw";
    // The count after the refused insert shows that a reader may still read, and that a refusal
    // does not end the script.
    r = run({"sql", "SITE", "--user", "clerk"},
            note + "select count(*) NOTES from LBR2.EMPLOYEENOTE;\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Statement 1 failed: [Kavix][Embedded] SQL0551N  \"CLERK\" does not have "
                         "the required authorization or privilege to perform operation "
                         "\"INSERT\" on object \"LBR2.EMPLOYEENOTE\".  SQLSTATE=42501"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("1 record(s) selected."), std::string::npos) << r.out;
    env_["KAVIX_DB_PASSWORD"] = "grower-pw";
    r = run({"sql", "SITE", "--user", "grower"}, note);
    EXPECT_EQ(r.code, 0) << r.err;

    // An account from before roles may do everything until it is granted one; then it keeps it.
    db::embedded::AccountStore(db::embedded::accountStoreFile(dir_ / "SITE"))
        .setRole("grower", db::embedded::Role::kEveryRight);
    // Set through the store above, this role stands for an account without a granted one, and the
    // list says so in words.
    EXPECT_EQ(run({"account", "list", "SITE"}).out,
              "CLERK  reader\nGROWER  (made before roles: may do everything)\n");
    // No password is passed in: a grant changes the role alone.
    r = run({"account", "grant", "SITE", "grower", "--role", "reader"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Granted account GROWER the reader role in SITE; its password is unchanged\n");
    // KAVIX_DB_PASSWORD still holds grower-pw, so the sign-in succeeds and the refusal comes from
    // the new role.
    r = run({"sql", "SITE", "--user", "grower"}, note);
    EXPECT_NE(r.err.find("SQL0551N"), std::string::npos) << r.err;
    // A grant does not replace a role that was granted before, not even with a wider one.
    r = run({"account", "grant", "SITE", "grower", "--role", "writer"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("has the role reader in SITE already"), std::string::npos) << r.err;
}

// A catalogue statement runs as it stands, its markers filled from NAME=TYPE:VALUE; the rows come
// back in each form with null, the empty text and "-" apart and binary values whole.
TEST_F(AdminCommandsTest, SqlParameterMarkersAndFormats) {
    ASSERT_EQ(run({"create", "SITE"}).code, 0);
    ASSERT_EQ(run({"account", "add", "SITE", "grower"}, "grower-pw\n").code, 0);
    env_["KAVIX_DB_PASSWORD"] = "grower-pw";
    std::ifstream file(std::string(KAVIX_SOURCE_DIR) + "/catalogue/sql/S0019_IPMAddPhoto.sql");
    const std::string addPhoto{std::istreambuf_iterator<char>(file), {}};
    // A file that cannot be opened reads as empty; stopping here gives a clearer failure than a
    // statement without text.
    ASSERT_FALSE(addPhoto.empty());
    const std::string photo(80, 'C');  // 40 bytes: more than a table cell shows
    // Each row tries other edges: the first a blob without digits and the text "-", the second a
    // marker name and hex digits in lower case and text beyond ASCII, the third an explicit null
    // and an empty text.
    const std::vector<std::vector<std::string>> photos = {
        {"PHOTO_ID=integer:1", "PHOTO=blob:" + photo, "PHOTO_TN=blob:", "MODIFIER=string:-"},
        {"photo_id=integer:2", "PHOTO=blob:00", "PHOTO_TN=blob:89504e47", "MODIFIER=string:温室"},
        {"PHOTO_ID=integer:3", "PHOTO=blob:01", "PHOTO_TN=null:", "MODIFIER=string:"},
    };
    for (const auto& values : photos) {
        std::vector<std::string> args = {"sql", "SITE", "--user", "grower"};
        args.insert(args.end(), values.begin(), values.end());
        const Result r = run(args, addPhoto);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("1 row(s) affected"), std::string::npos) << r.out;
    }
    // One value for several markers: the first marker left without one is named, and the listing
    // below shows no row 4.
    Result r = run({"sql", "SITE", "--user", "grower", "PHOTO_ID=integer:4"}, addPhoto);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("No value for the parameter marker :PHOTO"), std::string::npos) << r.err;
    // The opposite mistake, a value that no marker asks for, is an error too and not ignored.
    r = run({"sql", "SITE", "--user", "grower", "UNUSED=integer:4"},
            "select 1 from SYSIBM.SYSDUMMY1;");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("UNUSED matched no parameter marker"), std::string::npos) << r.err;

    // The marker steers the result: TOP=10 returns all three rows, TOP=0 none.
    const std::string select =
        "select PHOTO_ID, PHOTO, PHOTO_TN, MODIFIER from LBR2.IPM_PHOTOS where PHOTO_ID < :TOP "
        "order by PHOTO_ID;";
    r = run({"sql", "SITE", "--user", "grower", "--format", "csv", "TOP=integer:10"}, select);
    EXPECT_EQ(r.code, 0) << r.err;
    // In CSV a null is an empty field while the empty text is a pair of quotes, as the end of row
    // 3 (`,,""`) shows. Hex digits come back in upper case, whichever way they were typed.
    EXPECT_EQ(r.out, "PHOTO_ID,PHOTO,PHOTO_TN,MODIFIER\r\n1," + photo +
                         ",,-\r\n2,00,89504E47,温室\r\n3,01,,\"\"\r\n");

    // Also covers the `--format=json` spelling; without rows the columns are still listed.
    r = run({"sql", "SITE", "--user", "grower", "--format=json", "TOP=integer:0"}, select);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"columns\": [\"PHOTO_ID\", \"PHOTO\", \"PHOTO_TN\", \"MODIFIER\"],\n"
              " \"rows\": []}\n");

    r = run({"sql", "SITE", "--user", "grower", "TOP=integer:10"},
            "select MODIFIER, PHOTO_TN, PHOTO_ID from LBR2.IPM_PHOTOS where PHOTO_ID < :TOP "
            "order by PHOTO_ID;");
    EXPECT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> table;
    for (std::string line; std::getline(lines, line);) table.push_back(line);
    // Three lines of heading and three rows; the assertion keeps the indexing below in range.
    ASSERT_GE(table.size(), 6u) << r.out;
    // Rows 3.. are the data; "-" is the text, a bare - is null; columns line up on screen.
    EXPECT_EQ(table[3].substr(0, 4), "\"-\" ") << r.out;
    EXPECT_EQ(table[4].substr(0, 7), "温室 ") << r.out;
    EXPECT_EQ(table[5].substr(0, 2), "  ") << r.out;
    const auto column = table[0].find("PHOTO_TN");
    // The search starts at 4 to skip the dash inside the quoted "-", which fills positions 0 to 2,
    // and finds the bare one in the next column.
    EXPECT_EQ(table[3].find("-", 4), column) << r.out;
    EXPECT_EQ(table[4].find("x'89504E47'"), column + 2) << r.out;  // 温室: 6 bytes, 4 columns
}

// A name that cannot be a database is refused for what it is, with the reason; one that exists
// gives DB2's SQL1005N.
TEST_F(AdminCommandsTest, CreateSaysWhyANameIsInvalidAndThatADatabaseExists) {
    struct Case {
        std::string name;
        std::string why;
    };
    // Each case breaks one rule, and `why` is the part of the message that names it; 65 letters
    // are one more than allowed.
    const Case cases[] = {
        {"../escape", "not \".\""},
        {"a b", "not \" \""},
        {"   ", "it is empty"},
        {"Grün", "not characters outside ASCII"},
        {std::string(65, 'A'), "it has 65 characters, at most 64"},
        {"tab\there", "not control characters"},
    };
    for (const Case& k : cases) {
        const Result r = run({"create", k.name});
        EXPECT_EQ(r.code, 1) << k.name;
        // The name must appear just as it was typed, blanks and tab included, neither folded nor
        // trimmed.
        EXPECT_NE(r.err.find("SQL1001N  \"" + k.name + "\" is not a valid database name: "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(k.why), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("could not be found"), std::string::npos) << r.err;
    }
    // Had "../escape" been folded and joined to the data directory, the database would have landed
    // here, beside it.
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "ESCAPE"));

    ASSERT_EQ(run({"create", "twice"}).code, 0);
    // Blanks around a name are dropped and case is folded, so this is TWICE again, while the blank
    // inside "a b" above was refused.
    const Result again = run({"create", " Twice "});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("SQL1005N  The database \"TWICE\" already exists"), std::string::npos)
        << again.err;
}

// Embedded databases keep accounts of their own: there is no other site to grant.
TEST_F(AdminCommandsTest, GrantBelongsToSharedAccounts) {
    ASSERT_EQ(run({"create", "SITE"}).code, 0);
    ASSERT_EQ(run({"account", "add", "SITE", "grower"}, "grower-pw\n").code, 0);
    const Result r = run({"account", "grant", "SITE", "grower"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("keeps accounts of its own"), std::string::npos) << r.err;
    // Adding an account that exists must not act as a change of password; the store confirms below
    // that the first one still holds.
    const Result again = run({"account", "add", "SITE", "GROWER"}, "other-pw\n");
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("password is unchanged"), std::string::npos) << again.err;
    db::embedded::AccountStore store(db::embedded::accountStoreFile(dir_ / "SITE"));
    EXPECT_TRUE(store.verify("grower", "grower-pw"));
}

// The values are matched to the markers of every statement before any statement runs: a wrong
// value leaves the database as it was.
TEST_F(AdminCommandsTest, SqlRunsNothingWhenAValueFitsNoMarker) {
    ASSERT_EQ(run({"create", "SITE"}).code, 0);
    ASSERT_EQ(run({"account", "add", "SITE", "grower"}, "grower-pw\n").code, 0);
    env_["KAVIX_DB_PASSWORD"] = "grower-pw";
    // The first insert has no marker and could run by itself; only the second needs :E. That makes
    // a script that ran halfway visible in the count.
    const std::string script =
        "insert into LBR2.EMPLOYEENOTE (EMPLOYEE, COMMENT, MODIFIED, MODIFIER) "
        "values (1, 'first', CURRENT TIMESTAMP, 'T');\n"
        "insert into LBR2.EMPLOYEENOTE (EMPLOYEE, COMMENT, MODIFIED, MODIFIER) "
        "values (:E, 'second', CURRENT TIMESTAMP, 'T');\n";
    const std::string count = "select count(*) from LBR2.EMPLOYEENOTE;";
    struct Case {
        std::vector<std::string> values;
        std::string problem;
    };
    // Both ways to mismatch: a value too many, with :E filled, and a value too few.
    for (const Case& k : {Case{{"E=integer:2", "UNUSED=integer:4"},
                               "The value for UNUSED matched no parameter marker"},
                          Case{{}, "Statement 2: No value for the parameter marker :E"}}) {
        std::vector<std::string> args = {"sql", "SITE", "--user", "grower"};
        args.insert(args.end(), k.values.begin(), k.values.end());
        const Result r = run(args, script);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(k.problem), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("No statement was run."), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("row(s) affected"), std::string::npos) << r.out;
        const Result rows = run({"sql", "SITE", "--user", "grower", "--format", "csv"}, count);
        // The first line is the heading of the unnamed column, "1", and the second is the count: 0
        // means that the first insert did not run either.
        EXPECT_EQ(rows.out, "1\r\n0\r\n") << rows.out << rows.err;
    }
    const Result r = run({"sql", "SITE", "--user", "grower", "E=integer:2"}, script);
    EXPECT_EQ(r.code, 0) << r.err;
    // With a fitting value the same script runs whole, and the count goes from 0 to 2.
    EXPECT_EQ(run({"sql", "SITE", "--user", "grower", "--format", "csv"}, count).out, "1\r\n2\r\n");
}

// The real program takes the password from a pipe on standard input.
TEST_F(AdminCommandsTest, ProgramReadsThePasswordFromAPipe) {
    // The path of the built program is fixed when the test is compiled.
    const std::string program = KAVIX_ADMIN_PROGRAM;
    const std::string data = dir_.string();
    ASSERT_EQ(std::system((program + " --data '" + data + "' create PIPED >/dev/null").c_str()), 0);
    // The doubled backslash leaves `\n` for printf to expand. A pipeline's exit status is that of
    // its last command, so `code` speaks for the admin program and not for printf.
    const int code = std::system(("printf 'piped-pw\\n' | " + program + " --data '" + data +
                                  "' account add PIPED viapipe >/dev/null")
                                     .c_str());
    EXPECT_EQ(code, 0);
    db::embedded::AccountStore store(db::embedded::accountStoreFile(dir_ / "PIPED"));
    // The line feed from the pipe is not part of the stored password.
    EXPECT_TRUE(store.verify("VIAPIPE", "piped-pw"));
}

}  // namespace
}  // namespace kavix::admin
