#include "diagnostics/known_errors.h"

#include <array>

namespace kavix::diagnostics {
namespace {

using M = KnownErrorRule::Match;

// Exactly as the DB2 client library words them; note the two blanks after "CLI0108E".
constexpr std::array kDb2Rules{
    KnownErrorRule{M::TrimmedBeginsWith, "Value out of b"},
    KnownErrorRule{M::TrimmedBeginsWith, "Value out of bounds."},
    KnownErrorRule{M::Contains, "SQL30082N"},
    KnownErrorRule{M::Contains, "USERNAME AND/OR PASSWORD INVALID"},
    KnownErrorRule{M::TrimmedBeginsWith, "Invalid Da"},
    KnownErrorRule{M::TrimmedBeginsWith, "Invalid Date."},
    KnownErrorRule{M::TrimmedBeginsWith, "[IBM][CLI Driver][DB2/LINUX] SQL0803N"},
    KnownErrorRule{M::TrimmedBeginsWith, "[IBM][CLI Driver][DB2/LINUXX8664] SQL0803N"},
    KnownErrorRule{M::TrimmedBeginsWith, "[IBM][CLI Driver][DB2/NT] SQL0803N"},
    KnownErrorRule{M::TrimmedBeginsWith, "[IBM][CLI Driver][DB2/LINUX] SQL0407N"},
    KnownErrorRule{M::TrimmedBeginsWith, "[IBM][CLI Driver][DB2/LINUXX8664] SQL0407N"},
    KnownErrorRule{M::TrimmedBeginsWith, "[IBM][CLI Driver][DB2/NT] SQL0407N"},
    KnownErrorRule{M::TrimmedBeginsWith,
                   "[IBM][CLI Driver] CLI0108E  Communication link failure. SQLSTATE=40003"},
};

// The embedded engine's refused sign-in already carries SQL30082N and the DB2 wording, so the
// list above covers it. PostgreSQL's texts are matched anywhere: psqlODBC and unixODBC put
// prefixes of their own ("ERROR: ", "[unixODBC]") before the server's message.
constexpr std::array kOtherRules{
    KnownErrorRule{M::TrimmedBeginsWith, "[Kavix][Embedded] SQL0803N"},
    KnownErrorRule{M::TrimmedBeginsWith, "[Kavix][Embedded] SQL0407N"},
    KnownErrorRule{M::Contains, "duplicate key value violates unique constraint"},
    KnownErrorRule{M::Contains, "violates not-null constraint"},
    KnownErrorRule{M::Contains, "password authentication failed for user"},
    KnownErrorRule{M::Contains, "server closed the connection unexpectedly"},
    KnownErrorRule{M::Contains, "could not connect to server"},
    KnownErrorRule{M::Contains, "no connection to the server"},
    // A write that reached a standby: the connection is closed like a lost link.
    KnownErrorRule{M::Contains, "cannot execute ", " in a read-only transaction"},
    // libpq 14 and later: "connection to server at "HOST" (ADDRESS), port N failed: ...", and
    // "connection to server on socket "PATH" failed: ..." for a local socket.
    KnownErrorRule{M::Contains, "connection to server at \"", " failed"},
    KnownErrorRule{M::Contains, "connection to server on socket \"", " failed"},
    // What Stop's interruption of a running statement gives (PostgreSQL, then the embedded
    // engine in DB2's words).
    KnownErrorRule{M::Contains, "canceling statement due to user request"},
    KnownErrorRule{M::TrimmedBeginsWith, "[Kavix][Embedded] SQL0952N"},
    // A provider read or executed before the sign-in that names the connection's database.
    KnownErrorRule{M::TrimmedBeginsWith, "The session has not signed in"},
    // A client's parameter of a type that the statement cannot take (the embedded engine and DB2
    // word it alike), and PostgreSQL's refusal of a value for its type.
    KnownErrorRule{M::Contains, "SQL0301N", "SQLSTATE=07006"},
    KnownErrorRule{M::Contains, "invalid input syntax for type "},
};

bool matches(const KnownErrorRule& rule, std::string_view message, std::string_view trimmed) {
    std::size_t end = 0;
    if (rule.match == M::Contains) {
        const std::size_t at = message.find(rule.text);
        if (at == std::string_view::npos) return false;
        end = at + rule.text.size();
    } else {
        if (!trimmed.starts_with(rule.text)) return false;
        message = trimmed;
        end = rule.text.size();
    }
    return rule.thenText.empty() || message.find(rule.thenText, end) != std::string_view::npos;
}

}  // namespace

std::span<const KnownErrorRule> db2KnownErrorRules() {
    return kDb2Rules;
}

std::span<const KnownErrorRule> otherEngineKnownErrorRules() {
    return kOtherRules;
}

std::string_view trimmedMessage(std::string_view message) {
    const auto blankOrControl = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= ' ' || u == 0x7F;
    };
    while (!message.empty() && blankOrControl(message.front())) message.remove_prefix(1);
    while (!message.empty() && blankOrControl(message.back())) message.remove_suffix(1);
    return message;
}

bool isKnownError(std::string_view message) {
    const std::string_view trimmed = trimmedMessage(message);
    for (const auto& rules : {db2KnownErrorRules(), otherEngineKnownErrorRules()}) {
        for (const auto& rule : rules) {
            if (matches(rule, message, trimmed)) return true;
        }
    }
    return false;
}

}  // namespace kavix::diagnostics
