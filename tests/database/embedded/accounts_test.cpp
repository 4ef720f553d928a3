#include "database/embedded/accounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
        dir_ = fs::temp_directory_path() /
               ("kavix-accounts-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / "accounts.db";
    }
    void TearDown() override { fs::remove_all(dir_); }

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

TEST_F(AccountStoreTest, DuplicateInAnyCaseIsRefused) {
    AccountStore store(file_);
    store.add("Grower", "one-password");
    EXPECT_THROW(store.add("GROWER", "other"), EDatabaseError);
    EXPECT_THROW(store.add("", "x"), EDatabaseError);
    EXPECT_THROW(store.add("two words", "x"), EDatabaseError);
    EXPECT_EQ(store.users(), std::vector<std::string>{"GROWER"});
    EXPECT_TRUE(store.verify("grower", "one-password"));
}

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
        AccountStore store(file_);
        store.add("keeper", password);
        store.add("other", password + "x");
        store.setPassword("other", password);
    }
    AccountStore again(file_);
    EXPECT_TRUE(again.verify("KEEPER", password));
    EXPECT_TRUE(again.verify("other", password));
    const std::string bytes = fileBytes();
    EXPECT_NE(bytes.find("KEEPER"), std::string::npos);
    EXPECT_EQ(bytes.find(password), std::string::npos);
    EXPECT_EQ(bytes.find("Unmistakable"), std::string::npos);

    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "readable by others";
}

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
    const auto signIn = [&](const char* user, const char* password) {
        return AccountStore(file_).verify(user, password);
    };
    EXPECT_TRUE(signIn("svc", "pw-one"));
    EXPECT_TRUE(signIn("SVC", "pw-one"));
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
    elsewhere.add("svc", "pw-other");
    EXPECT_FALSE(elsewhere.verify("svc", "pw-two"));
    EXPECT_TRUE(elsewhere.verify("svc", "pw-other"));

    // A remembered password skips the hash; a wrong one still pays it.
    const auto before = passwordHashStats().runs;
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
        EXPECT_FALSE(warm.verify("nobody", "x"));  // the process's one dummy hash may be made here
    }
    for (int i = 0; i < 2; ++i) {
        AccountStore store(file_);
        for (const char* user : {"nobody", "ann"}) {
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
    std::atomic<int> accepted{0};
    for (int i = 0; i < 12; ++i) {
        burst.emplace_back([&] { accepted += store.verify("ann", "secret") ? 1 : 0; });
    }
    for (auto& t : burst) t.join();
    EXPECT_EQ(accepted, 12);
    EXPECT_LE(passwordHashStats().peak, kMaxConcurrentPasswordHashes);
    EXPECT_GE(passwordHashStats().peak, 1u);
}

TEST_F(AccountStoreTest, UnopenableFileIsADatabaseError) {
    EXPECT_THROW(AccountStore(dir_ / "missing-folder" / "accounts.db"), EDatabaseError);
}

}  // namespace
}  // namespace kavix::db::embedded
