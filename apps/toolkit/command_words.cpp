/*
 * Turns typed text into the values of a call. splitWords cuts a line into words by shell-like
 * quoting; providerParam reads one such word as NAME=TYPE:VALUE, and methodInput converts a plain
 * word to a type the caller already knows. Both lean on strict parsers that must use up the whole
 * text, so trailing characters raise an error instead of being dropped. typeWord goes the other
 * way, from a value type to its word.
 */
#include "apps/toolkit/command_words.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/errors.h"
#include "common/number_text.h"

namespace kavix::tools {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Limits are checked on the 64-bit result, before a caller narrows it: 3000000000 parses, but is
// refused with the 32-bit limits. from_chars takes neither leading blanks nor a plus sign, and
// "12x" fails because ptr stops at the x.
std::int64_t parseInteger(const std::string& text, std::int64_t low, std::int64_t high,
                          const char* what) {
    std::int64_t v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || ptr != end || v < low || v > high) {
        throw EConvertError("'" + text + "' is not a valid " + what);
    }
    return v;
}

Time parseTime(const std::string& text) {
    int h = 0, m = 0, s = 0, n = 0;
    // %n stores how many characters were read, and comparing that with the size rejects a tail:
    // "12:30:45x" gives 8 against a size of 9. One-digit parts pass, so "9:05:30" is valid.
    if (std::sscanf(text.c_str(), "%2d:%2d:%2d%n", &h, &m, &s, &n) != 3 ||
        static_cast<std::size_t>(n) != text.size() || h > 23 || m > 59 || s > 59 || h < 0 ||
        m < 0 || s < 0) {
        throw EConvertError("'" + text + "' is not a valid time");
    }
    return Time{h, m, s};
}

constexpr std::string_view kFilePrefix = "@file:";

Blob fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EOSError("Cannot read the file " + path);
    Blob bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) throw EOSError("Cannot read the file " + path);
    return bytes;
}

}  // namespace

Blob parseHex(const std::string& text) {
    auto digit = [&](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw EConvertError("'" + text + "' is not hexadecimal");
    };
    if (text.size() % 2 != 0)
        throw EConvertError("'" + text + "' has an odd number of hexadecimal digits");
    Blob out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // The first digit is the high half of the byte: "1a" gives 1 << 4 | 10, which is 26. The
        // even length checked above keeps i + 1 inside the text.
        out.push_back(static_cast<std::uint8_t>(digit(text[i]) << 4 | digit(text[i + 1])));
    }
    return out;
}

std::vector<std::string> splitWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word.empty() so that a quoted empty string still counts as a word: '' yields
    // one empty word, while blanks alone yield none.
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (isBlank(c)) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        // Quotes do not end a word, they only shield what is inside: a'b c'd is the single word ab
        // cd. Between single quotes a backslash is an ordinary character.
        if (c == '\'') {
            const auto close = line.find('\'', i + 1);
            if (close == std::string_view::npos)
                throw Exception("Unclosed ' in: " + std::string(line));
            word.append(line.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '"') {
            bool closed = false;
            for (++i; i < line.size(); ++i) {
                if (line[i] == '"') {
                    closed = true;
                    break;
                }
                // Inside double quotes a backslash escapes just a quote or another backslash;
                // before other characters it stays, so "C:\tmp" keeps its backslash.
                if (line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    ++i;
                }
                word += line[i];
            }
            if (!closed) throw Exception("Unclosed \" in: " + std::string(line));
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

Value methodInput(const std::string& text, ValueType type) {
    switch (type) {
        case ValueType::Int32:
            return Value(static_cast<std::int32_t>(
                parseInteger(text, INT32_MIN, INT32_MAX, "32-bit integer")));
        case ValueType::Timestamp:
            return Value(Value(text).toTimestamp());
        default:
            return Value(text);
    }
}

protocol::Param providerParam(const std::string& word) {
    const auto eq = word.find('=');
    // The colon is sought after the equals sign and only the first one splits, so values may hold
    // more of both: t=time:12:30:00 gives the name t, the type time and the text 12:30:00.
    const auto colon = eq == std::string::npos ? std::string::npos : word.find(':', eq + 1);
    if (eq == std::string::npos || eq == 0 || colon == std::string::npos) {
        throw Exception("Parameter '" + word + "' is not NAME=TYPE:VALUE");
    }
    protocol::Param p;
    p.name = word.substr(0, eq);
    const std::string type = word.substr(eq + 1, colon - eq - 1);
    const std::string text = word.substr(colon + 1);
    // An empty value means null, except for the two string types, where it is an empty string. A
    // null still gets its p.type; only p.value is left unassigned.
    const bool null = text.empty() && type != "string" && type != "widestring";
    if (type == "string" || type == "widestring") {
        p.type = ValueType::String;
        p.value = Value(text);
    } else if (type == "integer" || type == "int") {
        p.type = ValueType::Int32;
        if (!null) p.value = methodInput(text, ValueType::Int32);
    } else if (type == "bigint") {
        p.type = ValueType::Int64;
        if (!null) p.value = Value(parseInteger(text, INT64_MIN, INT64_MAX, "integer"));
    } else if (type == "double") {
        p.type = ValueType::Double;
        if (!null) {
            const auto d = parseDouble(text);
            if (!d) throw EConvertError("'" + text + "' is not a valid number");
            p.value = Value(*d);
        }
    } else if (type == "decimal") {
        p.type = ValueType::Decimal;
        if (!null) p.value = Value(Decimal::parse(text));
    } else if (type == "date") {
        p.type = ValueType::Date;
        if (!null) p.value = Value(Value(text).toDate());
    } else if (type == "time") {
        p.type = ValueType::Time;
        if (!null) p.value = Value(parseTime(text));
    } else if (type == "datetime" || type == "timestamp") {
        p.type = ValueType::Timestamp;
        if (!null) p.value = Value(Value(text).toTimestamp());
    } else if (type == "blob") {
        p.type = ValueType::Blob;
        if (!null) {
            p.value =
                Value(text.rfind(kFilePrefix, 0) == 0 ? fileBytes(text.substr(kFilePrefix.size()))
                                                      : parseHex(text));
        }
    } else if (type == "untyped") {
        p.type = ValueType::Null;
        // Text given here travels as a string value while the declared type stays Null. The null
        // type below ignores whatever follows its colon.
        if (!text.empty()) p.value = Value(text);
    } else if (type == "null") {
        p.type = ValueType::Null;
    } else {
        throw Exception("Unknown parameter type '" + type + "' in " + word);
    }
    return p;
}

// Gives one spelling per type where providerParam accepts two, such as integer for int and
// datetime for timestamp.
std::string typeWord(ValueType type) {
    switch (type) {
        case ValueType::Null:
            return "untyped";
        case ValueType::Boolean:
            return "boolean";
        case ValueType::Int32:
            return "integer";
        case ValueType::Int64:
            return "bigint";
        case ValueType::Double:
            return "double";
        case ValueType::Decimal:
            return "decimal";
        case ValueType::String:
            return "string";
        case ValueType::Date:
            return "date";
        case ValueType::Time:
            return "time";
        case ValueType::Timestamp:
            return "datetime";
        case ValueType::Blob:
            return "blob";
    }
    // Reached only by a value outside the listed enumerators. With no default case, compilers can
    // warn when a new ValueType is not handled above.
    return "untyped";
}

}  // namespace kavix::tools
