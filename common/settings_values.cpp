// Reading a row by its kind, and the checks that the tables name.
#include "common/settings_values.h"

#include <arpa/inet.h>

#include <algorithm>
#include <stdexcept>
#include <type_traits>

#include "common/settings_reader.h"
#include "common/settings_rows.h"

namespace kavix::settings {
namespace {

// Stores a whole number in whichever type of field the row points at. The lambda is compiled once
// for each alternative of Field, so `if constexpr` has to keep the cast away from types that
// cannot take a number. A row of a numeric kind with a wrong field therefore compiles and throws
// when it is read.
template <class Owner>
void assignInteger(const Row<Owner>& row, Owner& owner, std::int64_t v) {
    std::visit(
        [&](auto member) {
            using M = decltype(member);
            // Comes first because monostate is no member pointer, and `owner.*member` would not
            // compile for it.
            if constexpr (std::is_same_v<M, std::monostate>) {
                throw std::logic_error("Setting " + std::string(row.key) + " has no field");
            } else {
                using T = std::remove_cvref_t<decltype(owner.*member)>;
                if constexpr (std::is_integral_v<T> ||
                              std::is_same_v<T, std::chrono::milliseconds>) {
                    // The cast does not test the range; the row's min and max must already fit the
                    // type, as 1 to 65535 does for a 16-bit port. For milliseconds the number is
                    // the count: 30000 becomes 30 seconds.
                    owner.*member = static_cast<T>(v);
                } else if constexpr (std::is_same_v<T, std::optional<std::uint16_t>>) {
                    owner.*member = static_cast<std::uint16_t>(v);
                } else {
                    throw std::logic_error("Setting " + std::string(row.key) +
                                           " has no whole-number field");
                }
            }
        },
        row.field);
}

// Numbers are stored and done with inside the switch, while Text and Secret leave it with `text`
// set and share the check and the assignment below. `need` is looked at for these two kinds only.
template <class Owner>
void readByKind(const Row<Owner>& row, Load& load, Owner& owner) {
    const Reader& r = load.r;
    const bool required = row.need == Need::Required;
    std::optional<std::string> text;
    switch (row.kind) {
        case Kind::Integer:
        case Kind::Milliseconds:
            // An absent number leaves the default in the field.
            if (auto v = r.optionalInteger(row.key, row.min, row.max)) {
                assignInteger(row, owner, *v);
            }
            return;
        case Kind::Text:
            text = required ? r.requiredString(row.key) : r.optionalString(row.key);
            break;
        case Kind::Secret: {
            const std::string credential(row.credential);
            text = required ? requiredSecret(r, row.key, credential, load.secrets)
                            : optionalSecret(r, row.key, credential, load.secrets);
            break;
        }
        case Kind::Refused:
            // The mere presence of the key is the error, whatever its value.
            if (r.has(row.key)) r.fail(row.key, row.refusal);
            return;
        default:
            // Path, List, Table and Tables end here: a row of such a kind must name a `read`
            // function.
            throw std::logic_error("Setting " + std::string(row.key) + " has no reader");
    }
    if (!text) return;
    // The check comes before the assignment, so a refused text never reaches the field. An
    // optional text that is absent is not checked at all.
    if (row.check) row.check(r, row.key, *text);
    fieldOf<std::string>(row, owner) = std::move(*text);
}

}  // namespace

// A row's own reader wins over its kind, and its bounds and `check` then apply only if that reader
// uses them, as readTlsListener does with min and max.
template <class Owner>
void readOne(const Row<Owner>& row, Load& load, Owner& owner) {
    if (row.read) {
        row.read(row, load, owner);
    } else {
        readByKind(row, load, owner);
    }
}

template <class Owner>
void readEachRow(std::span<const Row<Owner>> rows, Load& load, Owner& owner) {
    // Strictly in table order, which readers that look at earlier fields depend on.
    for (const Row<Owner>& row : rows) readOne(row, load, owner);
}

template <class Owner>
void readTable(std::span<const Row<Owner>> rows, Load& load, Owner& owner) {
    // Reading first means that a wrong value stops the load before warnings about unknown keys are
    // added.
    readEachRow(rows, load, owner);
    load.r.warnUnknown(keysOf(rows), topLevelKeys(), load.warnings);
}

// The templates are defined in this file but called from settings_special.cpp, so each owner type
// used there needs its instantiation here; a new nested table without one fails to link.
template void readEachRow(std::span<const Row<DatabaseAlias>>, Load&, DatabaseAlias&);

template void readTable(std::span<const Row<ConnectionDefaults>>, Load&, ConnectionDefaults&);
template void readTable(std::span<const Row<SmtpSettings>>, Load&, SmtpSettings&);
template void readTable(std::span<const Row<ServiceAccountGroup>>, Load&, ServiceAccountGroup&);

void readRow(const Row<Settings>& row, Load& load, Settings& owner) {
    readOne(row, load, owner);
}

// Adds no warning of unknown keys: one section's rows are just a part of the keys allowed at the
// top level.
void readRows(std::span<const Row<Settings>> rows, Load& load, Settings& owner) {
    readEachRow(rows, load, owner);
}

// Reads this single row into a temporary Settings, so the other settings are neither needed nor
// checked. Without the table the result holds the defaults.
ConnectionDefaults readConnectionDefaults(Load& load) {
    Settings s;
    readOne(topLevelRow("ConnectionDefaults"), load, s);
    return s.connectionDefaults;
}

void checkTransportUser(const Reader& r, std::string_view key, const std::string& v) {
    requireLetters(r, key, v, 20, false);
}

void checkTransportPassword(const Reader& r, std::string_view key, const std::string& v) {
    requireLetters(r, key, v, 24, false);
}

void checkTransportCipherKey(const Reader& r, std::string_view key, const std::string& v) {
    requireLetters(r, key, v, 16, true);
}

void checkListenAddress(const Reader& r, std::string_view key, const std::string& v) {
    unsigned char buf[sizeof(in6_addr)];
    // inet_pton accepts numeric addresses only, so a host name such as "localhost" is refused and
    // no resolver is needed.
    if (inet_pton(AF_INET, v.c_str(), buf) != 1 && inet_pton(AF_INET6, v.c_str(), buf) != 1) {
        r.malformed(key, "an IPv4 or IPv6 address such as 127.0.0.1 or ::");
    }
}

void checkTlsVersion(const Reader& r, std::string_view key, const std::string& v) {
    if (v != "1.2" && v != "1.3") r.malformed(key, "\"1.2\" or \"1.3\"");
}

void checkOdbcTemplate(const Reader& r, std::string_view key, const std::string& v) {
    // One marker anywhere in the text is enough.
    if (v.find("{database}") == std::string::npos || std::any_of(v.begin(), v.end(), isControl)) {
        r.malformed(key, "a connection text with the marker {database}");
    }
}

void checkMailAddress(const Reader& r, std::string_view key, const std::string& v) {
    requireMailAddress(r, key, v);
}

// Written into a quoted mail header: printable ASCII only, and no quote or backslash.
void checkSenderName(const Reader& r, std::string_view key, const std::string& v) {
    // A blank is allowed here, unlike in checkStatusToken. Letters outside ASCII are refused,
    // since their UTF-8 bytes lie above 0x7E.
    if (v.empty() || std::any_of(v.begin(), v.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u > 0x7E || c == '"' || c == '\\';
        })) {
        r.malformed(key,
                    "a display name of printable ASCII characters without quotes or "
                    "backslashes");
    }
}

void checkHttpUrl(const Reader& r, std::string_view key, const std::string& v) {
    requireUrl(r, key, v, {"http", "https"});
}

// Empty: off.
void checkHttpUrlOrEmpty(const Reader& r, std::string_view key, const std::string& v) {
    if (!v.empty()) checkHttpUrl(r, key, v);
}

// Sent in an HTTP header: printable ASCII, and long enough not to be guessed.
void checkStatusToken(const Reader& r, std::string_view key, const std::string& v) {
    // The length is tested first: 15 characters fail whatever they are. The blank, 0x20, is
    // refused as well.
    if (v.size() < 16 || std::any_of(v.begin(), v.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u <= 0x20 || u > 0x7E;
        })) {
        r.malformed(key, "at least 16 printable ASCII characters without blanks");
    }
}

void checkDriver(const Reader& r, std::string_view key, const std::string& v) {
    // The spelling must match exactly, because readDataDirectory compares the stored text with
    // "embedded".
    if (v != "embedded" && v != "odbc") r.malformed(key, "\"embedded\" or \"odbc\"");
}

void checkIsolationLevel(const Reader& r, std::string_view key, const std::string& v) {
    if (v != "ReadCommitted" && v != "ReadUncommitted" && v != "RepeatableRead" &&
        v != "Serializable") {
        r.malformed(key, "ReadCommitted, ReadUncommitted, RepeatableRead or Serializable");
    }
}

void checkSmtpUrl(const Reader& r, std::string_view key, const std::string& v) {
    requireUrl(r, key, v, {"smtp", "smtps"});
}

void checkDatabaseUser(const Reader& r, std::string_view key, const std::string& v) {
    requireNoControl(r, key, v, "a database user name");
}

}  // namespace kavix::settings
