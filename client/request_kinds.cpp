/*
 * Decides whether a request may go out a second time when its first outcome is unknown. onlyReads
 * answers by the request's type, and for a method call it asks methodKind, which looks the name up
 * in a constant table. A name that is not found gets the cautious answer, so the table must be
 * kept in step with the server's methods.
 */
#include "client/request_kinds.h"

#include <array>

namespace kavix::client {
namespace {

constexpr std::string_view kClassPrefix = "TServerMethods1.";

// The flag and the effect are separate answers: a sign-in changes the session yet may be repeated,
// while KAVIX_LogAccess leaves nothing in the session but would insert a second row.
constexpr std::array<MethodKind, 8> kMethods = {{
    {"KAVIX_AuthenticationServer", true, SessionEffect::ServiceSignIn,
     "closes and opens the session's service connection; writes no row"},
    {"KAVIX_AuthenticationTest", true, SessionEffect::UserSignIn,
     "closes and opens the session's user connection and records the sign-in in the session; "
     "writes no row"},
    {"KAVIX_RetrieveMenu", true, SessionEffect::Prepares, "opens a SELECT"},
    {"KAVIX_AttendanceTeam", true, SessionEffect::Prepares, "opens a SELECT"},
    {"KAVIX_ActiveTeamList", true, SessionEffect::Prepares, "opens a SELECT"},
    {"KAVIX_ActivityChart", true, SessionEffect::Prepares, "opens a SELECT"},
    {"KAVIX_MainMenuStats", true, SessionEffect::Prepares, "opens two SELECTs"},
    {"KAVIX_LogAccess", false, SessionEffect::None, "inserts an access-log row"},
}};

constexpr MethodKind kUnknownMethod{"", false, SessionEffect::None,
                                    "a method this client does not know may write"};

// Joins the lambdas into one callable for std::visit. There is no catch-all among them, so a
// request type added to the variant does not compile until it gets its own answer.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

MethodKind methodKind(std::string_view method) {
    // substr stops at the end of a shorter name, so this cannot throw.
    // "TServerMethods1.KAVIX_LogAccess" and "KAVIX_LogAccess" reach the same row; the comparison
    // is case-sensitive.
    if (method.substr(0, kClassPrefix.size()) == kClassPrefix) {
        method.remove_prefix(kClassPrefix.size());
    }
    for (const MethodKind& k : kMethods) {
        if (k.name == method) return k;
    }
    return kUnknownMethod;
}

bool onlyReads(const protocol::RequestBody& body) {
    return std::visit(
        Overload{
            // Descriptions and lists change nothing.
            [](const protocol::GetMethodParameters&) { return true; },
            [](const protocol::ListProviders&) { return true; },
            [](const protocol::GetProviderParameters&) { return true; },
            // A packet of rows; the caller decides whether a read may start again (resume).
            [](const protocol::ReadProvider&) { return true; },
            [](const protocol::CallMethod& c) { return methodKind(c.method).onlyReads; },
            // Run statements that insert, change or delete rows.
            [](const protocol::ExecuteProvider&) { return false; },
            [](const protocol::ApplyUpdates&) { return false; },
            // Never resent: the connection's own business.
            [](const protocol::Authenticate&) { return false; },
            [](const protocol::Close&) { return false; },
        },
        body);
}

}  // namespace kavix::client
