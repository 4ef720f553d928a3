#pragma once
// Passwords that verified against an account's stored hash during this process, kept as keyed
// digests so that a repeated sign-in (a service account signs in with every session) costs a
// BLAKE2b instead of a full Argon2id. The key is random per process and never leaves it; the
// store file, the user and the stored hash are part of what an entry answers for, so a changed
// password or a removed account no longer matches. A wrong password never matches an entry and
// pays the full hash as before. Thread-safe.
#include <memory>
#include <string>
#include <string_view>

namespace kavix::db::embedded {

class VerifiedPasswords {
  public:
    static VerifiedPasswords& process();

    // True when `password` verified before for this store, user and stored hash.
    bool matches(std::string_view store, std::string_view user, std::string_view storedHash,
                 std::string_view password) const;
    void remember(std::string_view store, std::string_view user, std::string_view storedHash,
                  std::string_view password);

    VerifiedPasswords();
    ~VerifiedPasswords();
    VerifiedPasswords(const VerifiedPasswords&) = delete;
    VerifiedPasswords& operator=(const VerifiedPasswords&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavix::db::embedded
