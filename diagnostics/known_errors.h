#pragma once
// Errors that operators and clients meet in normal work: they are never mailed.
#include <span>
#include <string_view>

namespace kavix::diagnostics {

struct KnownErrorRule {
    enum class Match { TrimmedBeginsWith, Contains };
    Match match;
    std::string_view text;
    // When not empty, must also occur somewhere after `text`.
    std::string_view thenText = {};
};

// The DB2 driver's texts, in evaluation order.
std::span<const KnownErrorRule> db2KnownErrorRules();
// The same kinds of error (duplicate key, missing required value, lost link, refused sign-in)
// as the embedded engine and PostgreSQL through psqlODBC word them, the statement interrupted by
// the server's own Stop, and a provider used before the session signed in.
std::span<const KnownErrorRule> otherEngineKnownErrorRules();

// The message without surrounding white space and control characters (bytes up to blank, DEL).
std::string_view trimmedMessage(std::string_view message);

// True when any rule of either list matches. Comparisons are exact, letter case included.
bool isKnownError(std::string_view message);

}  // namespace kavix::diagnostics
