#pragma once
// Accounts of one embedded database, kept with salted password hashes (libsodium).
// The store is a file of its own in the database folder; passwords are never stored or logged.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/embedded/account_rights.h"

namespace kavix::db::embedded {

// A password hash takes about 19 MiB while it runs: at most this many run at once in the
// process, so that a burst of sign-ins waits instead of exhausting memory.
inline constexpr std::size_t kMaxConcurrentPasswordHashes = 4;

// Hash runs so far (making or verifying one) and the most that ran at once.
struct PasswordHashStats {
    std::uint64_t runs = 0;
    std::size_t peak = 0;
};
PasswordHashStats passwordHashStats();

class AccountStore {
  public:
    explicit AccountStore(std::filesystem::path file);  // creates the store when missing
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    // User names compare case-insensitively, as DB2 authorisation IDs do; passwords exactly.
    // `role`, when given, receives the account's role on success.
    bool verify(const std::string& user, const std::string& password, Role* role = nullptr) const;
    // EDatabaseError if present. kEveryRight is for tests and tools that own the site (kavix-admin
    // offers the four roles only).
    void add(const std::string& user, const std::string& password, Role role = Role::kWriter);
    void remove(const std::string& user);  // EDatabaseError if absent
    void setPassword(const std::string& user, const std::string& password);
    std::vector<std::string> users() const;
    // EDatabaseError for an unknown account. An account from before roles has kEveryRight.
    Role role(const std::string& user) const;
    void setRole(const std::string& user, Role role);  // EDatabaseError if absent

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavix::db::embedded
