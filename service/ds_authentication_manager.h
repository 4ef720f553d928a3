#pragma once
// The authentication manager: asks its handler whether a connecting client's transport
// credentials are valid. Shared by every connection thread; the handler must be thread-safe.
#include <functional>
#include <string>
#include <vector>

namespace kavix::service {

inline constexpr std::string_view kRejectedCredentialsMessage =
    "Authentication manager rejected user credentials. This may due to invalid combination of "
    "DS user name and password";

class TDSAuthenticationManager {
  public:
    // Arguments: the manager, protocol, context, user, password, valid (true on entry), roles.
    using UserAuthenticateEvent = std::function<void(
        const TDSAuthenticationManager& sender, const std::string& protocol,
        const std::string& context, const std::string& user, const std::string& password,
        bool& valid, std::vector<std::string>& userRoles)>;

    UserAuthenticateEvent OnUserAuthenticate;

    // Admits the client or throws: EAuthenticationError with the rejection message when the
    // handler answers not valid, or whatever the handler throws. No handler admits everyone.
    // Returns the roles that the handler gave.
    std::vector<std::string> authenticate(const std::string& protocol, const std::string& user,
                                          const std::string& password) const;
};

}  // namespace kavix::service
