/*
 * Checks a store of user accounts kept in an SQLite file, and the rights that go with each
 * account's role. The fixture gives each test an empty folder, and most tests open one or more
 * stores on the same file to see that changes made through one are honoured by another. Password
 * checks are followed through their results and through counters of hash runs, which are shared by
 * the stores of the process; tests of cost therefore compare a count taken before with one taken
 * after. The last test needs no file and compares permits and checkAccess with a table of roles
 * and operations.
 */
#include "database/embedded/accounts.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "common/errors.h"

namespace kavix::db::embedded {
namespace {

namespace fs = std::filesystem;

class AccountStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side out of each
        // other's folders.
        dir_ = fs::temp_directory_path() /
               ("kavix-accounts-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by a run that was cut short could otherwise
        // supply old accounts.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / "accounts.db";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Reads each file in the folder and not just the database, so that a journal or other side
    // file is searched as well. The order of the files is not defined, which does not matter to a
    // search for a piece of text.
    std::string fileBytes() const {
        std::string all;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            std::ifstream in(entry.path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }

    fs::path dir_;
    fs::path file_;
};

// An unknown user and an empty password give false like any wrong password; verify does not throw
// for them.
TEST_F(AccountStoreTest, VerifiesRightAndRefusesWrong) {
    AccountStore store(file_);
    store.add("planner", "Gr33n-house!");
    struct Case {
        const char* user;
        const char* password;
        bool ok;
    };
    const Case cases[] = {
        {"planner", "Gr33n-house!", true},
        {"PLANNER", "Gr33n-house!", true},    // user names ignore case
        {" planner", "Gr33n-house!", false},  // but not blanks
        {"Planner", "gr33n-house!", false},   // passwords do not ignore case
        {"planner", "Gr33n-house", false},
        {"planner", "", false},
        {"nobody", "Gr33n-house!", false},
    };
    for (const auto& c : cases) EXPECT_EQ(store.verify(c.user, c.password), c.ok) << c.user;
}

// Names are kept in upper case, so Grower and GROWER are one account. The refused second add must
// leave the first account's password in force, which the last check shows. An empty name or one
// with a blank inside is refused too.
TEST_F(AccountStoreTest, DuplicateInAnyCaseIsRefused) {
    AccountStore store(file_);
    store.add("Grower", "one-password");
    EXPECT_THROW(store.add("GROWER", "other"), EDatabaseError);
    EXPECT_THROW(store.add("", "x"), EDatabaseError);
    EXPECT_THROW(store.add("two words", "x"), EDatabaseError);
    EXPECT_EQ(store.users(), std::vector<std::string>{"GROWER"});
    EXPECT_TRUE(store.verify("grower", "one-password"));
}

// Both calls find the account in any case of its name. Unlike verify, which answers false for an
// unknown user, they throw when there is no such account.
TEST_F(AccountStoreTest, RemoveAndSetPassword) {
    AccountStore store(file_);
    store.add("a1", "first");
    store.add("b2", "second");
    store.setPassword("A1", "changed");
    EXPECT_FALSE(store.verify("a1", "first"));
    EXPECT_TRUE(store.verify("a1", "changed"));

    store.remove("B2");
    EXPECT_FALSE(store.verify("b2", "second"));
    EXPECT_EQ(store.users(), std::vector<std::string>{"A1"});
    EXPECT_THROW(store.remove("b2"), EDatabaseError);
    EXPECT_THROW(store.setPassword("b2", "x"), EDatabaseError);
}

TEST_F(AccountStoreTest, SurvivesReopenAndNeverHoldsThePassword) {
    const std::string password = "Unmistakable-Secret-9731";
    {
        // The block closes this store before the file is opened again, so the second store has to
        // get the accounts from disk.
        AccountStore store(file_);
        store.add("keeper", password);
        store.add("other", password + "x");
        // Both accounts end with the same password, one set by add and one by setPassword, so the
        // search below covers both ways of writing it.
        store.setPassword("other", password);
    }
    AccountStore again(file_);
    EXPECT_TRUE(again.verify("KEEPER", password));
    EXPECT_TRUE(again.verify("other", password));
    const std::string bytes = fileBytes();
    // Finding the name proves that the bytes read really contain the account rows. Without this,
    // the two searches that must find nothing could pass on an empty read.
    EXPECT_NE(bytes.find("KEEPER"), std::string::npos);
    EXPECT_EQ(bytes.find(password), std::string::npos);
    // Looks for a fragment as well, which would show up even if the password were cut short or
    // split.
    EXPECT_EQ(bytes.find("Unmistakable"), std::string::npos);

    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    // The mask keeps the permission bits of group and others. Mode 0600 leaves 0, while 0644 would
    // leave 044 and fail.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "readable by others";
}

// Both stores are open before the account is made, so a list of accounts loaded once at opening
// would fail here. The removal has to be seen in the same way.
TEST_F(AccountStoreTest, TwoStoresOnOneFileSeeEachOther) {
    AccountStore server(file_);
    AccountStore admin(file_);
    admin.add("late", "pw-late");
    EXPECT_TRUE(server.verify("late", "pw-late"));
    admin.remove("late");
    EXPECT_FALSE(server.verify("late", "pw-late"));
}

// Every sign-in opens a store of its own; a password verified once is then taken on its keyed
// digest. What the digest answers for must follow the file: a new password, a removed account
// or an account made again under the same name.
TEST_F(AccountStoreTest, RepeatedSignInsFollowChangesToTheStore) {
    AccountStore admin(file_);
    admin.add("svc", "pw-one");
    // Opens a new store for each call and drops it afterwards, so whatever is remembered between
    // sign-ins must live outside the store object.
    const auto signIn = [&](const char* user, const char* password) {
        return AccountStore(file_).verify(user, password);
    };
    EXPECT_TRUE(signIn("svc", "pw-one"));
    EXPECT_TRUE(signIn("SVC", "pw-one"));
    // One character short and one blank too many are both refused right after the correct password
    // was remembered, so a match on a part of it is not enough.
    EXPECT_FALSE(signIn("svc", "pw-on"));
    EXPECT_FALSE(signIn("svc", "pw-one "));

    admin.setPassword("svc", "pw-two");
    EXPECT_FALSE(signIn("svc", "pw-one"));
    EXPECT_TRUE(signIn("svc", "pw-two"));

    admin.remove("svc");
    EXPECT_FALSE(signIn("svc", "pw-two"));
    admin.add("svc", "pw-two");  // the same password again: a new salt, a new hash
    EXPECT_TRUE(signIn("svc", "pw-two"));
    EXPECT_FALSE(signIn("svc", "pw-one"));

    // Another store file with the same account name and password is a store of its own.
    AccountStore elsewhere(dir_ / "other.db");
    // The correct password of the first file was verified just before, so this shows that what is
    // remembered for one file does not answer for another.
    elsewhere.add("svc", "pw-other");
    EXPECT_FALSE(elsewhere.verify("svc", "pw-two"));
    EXPECT_TRUE(elsewhere.verify("svc", "pw-other"));

    // A remembered password skips the hash; a wrong one still pays it.
    const auto before = passwordHashStats().runs;
    // This password was accepted after the account was made anew, so it is already remembered and
    // the count of runs must stand still.
    EXPECT_TRUE(signIn("svc", "pw-two"));
    EXPECT_EQ(passwordHashStats().runs, before);
    EXPECT_FALSE(signIn("svc", "pw-twO"));
    EXPECT_EQ(passwordHashStats().runs, before + 1);
}

// A sign-in costs one hash run whether the account exists or not, in every store (the server
// opens a store per sign-in), so timing tells no names.
TEST_F(AccountStoreTest, UnknownAndKnownAccountsCostOneHashEach) {
    {
        AccountStore warm(file_);
        warm.add("ann", "secret");
        // Creating the dummy hash may add a run of its own. Having it done here, before any
        // counting, keeps the differences below at exactly one.
        EXPECT_FALSE(warm.verify("nobody", "x"));  // the process's one dummy hash may be made here
    }
    // Two rounds with a new store each show that the cost does not depend on a store having been
    // used before.
    for (int i = 0; i < 2; ++i) {
        AccountStore store(file_);
        for (const char* user : {"nobody", "ann"}) {
            // Taken anew for each user, since the counter only makes sense as a difference. The
            // password is wrong in both cases, so no remembered digest can save the run.
            const auto before = passwordHashStats().runs;
            EXPECT_FALSE(store.verify(user, "wrong"));
            EXPECT_EQ(passwordHashStats().runs, before + 1) << user;
        }
    }
}

// A burst of sign-ins runs at most kMaxConcurrentPasswordHashes hashes at once.
TEST_F(AccountStoreTest, ConcurrentHashesAreBounded) {
    AccountStore store(file_);
    store.add("ann", "secret");
    std::vector<std::thread> burst;
    // Atomic because twelve threads add to it at once.
    std::atomic<int> accepted{0};
    for (int i = 0; i < 12; ++i) {
        burst.emplace_back([&] { accepted += store.verify("ann", "secret") ? 1 : 0; });
    }
    // The threads hold the store and the counter by reference, so they must end before either is
    // read or destroyed.
    for (auto& t : burst) t.join();
    EXPECT_EQ(accepted, 12);
    EXPECT_LE(passwordHashStats().peak, kMaxConcurrentPasswordHashes);
    // Only one run is certain: once a thread has verified the password, later ones may be answered
    // from the digest without hashing.
    EXPECT_GE(passwordHashStats().peak, 1u);
}

// The parent folder does not exist and the constructor does not create it, so opening fails at
// once rather than at the first use.
TEST_F(AccountStoreTest, UnopenableFileIsADatabaseError) {
    EXPECT_THROW(AccountStore(dir_ / "missing-folder" / "accounts.db"), EDatabaseError);
}

// An account keeps the role it was made with; one from a store made before roles (no ROLE
// column) keeps every right, as it had, and the store takes new accounts with roles beside it.
TEST_F(AccountStoreTest, AccountsKeepTheirRolesAndOldOnesEveryRight) {
    {
        AccountStore store(file_);
        // Added without a role, and expected below to be a writer, which is the default.
        store.add("grower", "pw-1");
        store.add("clerk", "pw-2", Role::kReader);
        store.add("svc", "pw-3", Role::kService);
        // Starts with a role that the account does not have, so that the check proves verify has
        // written the result.
        Role role = Role::kAdmin;
        EXPECT_TRUE(store.verify("CLERK", "pw-2", &role));
        EXPECT_EQ(role, Role::kReader);
        EXPECT_EQ(store.role("grower"), Role::kWriter);
        EXPECT_EQ(store.role("svc"), Role::kService);
        EXPECT_THROW(store.role("nobody"), EDatabaseError);
    }
    const fs::path old = dir_ / "old.db";
    {
        // Builds the table by hand without a ROLE column, because a store opened on a new file
        // would not give the old layout.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(old.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE ACCOUNTS (USERNAME TEXT NOT NULL PRIMARY KEY, HASH "
                               "TEXT NOT NULL)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        AccountStore made(dir_ / "made.db");
        // Made only to obtain a genuine hash for this password, which is then copied into the old
        // table.
        made.add("office", "pw-4");
    }
    // The old store's row, with the hash that a store of its time made.
    {
        AccountStore made(dir_ / "made.db");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(old.c_str(), &db), SQLITE_OK);
        // SQLite looks up an unqualified table in the main database before an attached one, so the
        // insert goes into the old file while M.ACCOUNTS is read from the new one. Only name and
        // hash are copied. The later sign-in works because the hash can be checked in a different
        // file from the one it was made in.
        const std::string copy =
            "ATTACH '" + (dir_ / "made.db").string() +
            "' AS M; INSERT INTO ACCOUNTS SELECT USERNAME, HASH FROM M.ACCOUNTS";
        ASSERT_EQ(sqlite3_exec(db, copy.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    AccountStore store(old);
    Role role = Role::kService;
    EXPECT_TRUE(store.verify("office", "pw-4", &role));
    EXPECT_EQ(role, Role::kEveryRight);
    // The old file now takes a role for a new account, and the account that had none must keep its
    // full rights beside it.
    store.add("clerk", "pw-5", Role::kReader);
    EXPECT_EQ(store.role("clerk"), Role::kReader);
    EXPECT_EQ(store.role("office"), Role::kEveryRight);
}

// What each role may do, as on a PostgreSQL site.
TEST(AccountRights, EachRolePermitsWhatItsPostgreSqlGroupRoleMay) {
    using O = Operation;
    struct Case {
        O op;
        const char* table;
        // The complete list: a role left out here must be refused, so each row tests denials as
        // well as permissions.
        std::vector<Role> allowed;
    };
    const Role all[] = {Role::kService, Role::kReader, Role::kWriter, Role::kAdmin,
                        Role::kEveryRight};
    // Fourteen rows against five roles give 70 checks. Rights differ by table and not just by
    // operation: a writer may insert and delete an EMPLOYEENOTE but not update it, and may update
    // WORKDATA but not delete from it. Even a reader may insert into MODLOG, while changing or
    // deleting its rows is left to kEveryRight.
    const std::vector<Case> cases = {
        {O::kSelect,
         "SITEBASE.LUTS",
         {Role::kService, Role::kReader, Role::kWriter, Role::kAdmin, Role::kEveryRight}},
        {O::kSelect,
         "LBR2.EMPLOYEE",
         {Role::kReader, Role::kWriter, Role::kAdmin, Role::kEveryRight}},
        {O::kInsert,
         "SITEBASE.MODLOG",
         {Role::kService, Role::kReader, Role::kWriter, Role::kAdmin, Role::kEveryRight}},
        {O::kDelete, "SITEBASE.MODLOG", {Role::kEveryRight}},
        {O::kUpdate, "SITEBASE.MODLOG", {Role::kEveryRight}},
        {O::kInsert, "LBR2.EMPLOYEENOTE", {Role::kWriter, Role::kAdmin, Role::kEveryRight}},
        {O::kDelete, "LBR2.EMPLOYEENOTE", {Role::kWriter, Role::kAdmin, Role::kEveryRight}},
        {O::kUpdate, "LBR2.EMPLOYEENOTE", {Role::kAdmin, Role::kEveryRight}},
        {O::kUpdate, "LBR2.WORKDATA", {Role::kWriter, Role::kAdmin, Role::kEveryRight}},
        {O::kDelete, "LBR2.WORKDATA", {Role::kAdmin, Role::kEveryRight}},
        {O::kInsert, "LBR2.IPM_PHOTOS", {Role::kWriter, Role::kAdmin, Role::kEveryRight}},
        {O::kInsert, "SITEBASE.MGROUP", {Role::kAdmin, Role::kEveryRight}},
        {O::kOther, "LBR2", {Role::kEveryRight}},
        {O::kInsert, "MAIN.X", {Role::kEveryRight}},
    };
    for (const Case& c : cases) {
        for (Role r : all) {
            const bool expected =
                std::find(c.allowed.begin(), c.allowed.end(), r) != c.allowed.end();
            EXPECT_EQ(permits(r, {c.op, c.table}), expected) << c.table << " " << roleWord(r);
        }
    }
    try {
        // A statement can touch a table in several ways, and one refused access is enough to stop
        // it. The reader's select is no obstacle here, so the error has to name the INSERT. The
        // whole text is compared, double blanks included.
        checkAccess("CLERK", Role::kReader,
                    {{O::kSelect, "LBR2.EMPLOYEENOTE"}, {O::kInsert, "LBR2.EMPLOYEENOTE"}});
        ADD_FAILURE() << "permitted";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "[Kavix][Embedded] SQL0551N  \"CLERK\" does not have the required authorization "
                  "or privilege to perform operation \"INSERT\" on object \"LBR2.EMPLOYEENOTE\".  "
                  "SQLSTATE=42501");
        EXPECT_EQ(e.sqlState(), "42501");
    }
}

}  // namespace
}  // namespace kavix::db::embedded
