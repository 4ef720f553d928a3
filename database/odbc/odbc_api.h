#pragma once
// unixODBC's API, its handles and its diagnostics; the only header that includes sql.h.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>
#include <string_view>

namespace kavix::db::odbc {

// Text for the W functions: UTF-16 in SQLWCHAR units (unixODBC's SQLWCHAR is 16 bits wide).
using WideText = std::basic_string<SQLWCHAR>;
WideText toWide(std::string_view utf8);
std::string fromWide(const SQLWCHAR* text, std::size_t units);
inline std::string fromWide(const WideText& text) {
    return fromWide(text.data(), text.size());
}

inline bool succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The driver's diagnostics of `handle`: the first record's SQLSTATE and every record's message
// text, whole and as the driver words it (tidied by tidyDiagnosticText), one per line, the first
// record first.
struct Diagnostic {
    std::string sqlState;
    std::string message;
};
Diagnostic diagnosticOf(SQLSMALLINT handleType, SQLHANDLE handle);

// A driver's message as it is shown: psqlODBC's ";" between the server's text and its own
// becomes a line break, lines lose their trailing blanks, empty lines go.
std::string tidyDiagnosticText(std::string_view text);

// Throws EDatabaseError with the diagnostics of `handle` (or `fallback` when it has none).
[[noreturn]] void throwDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle,
                                  const std::string& fallback);

// The shared environment handle (ODBC 3, connection pooling off). Thread-safe.
SQLHENV environment();

}  // namespace kavix::db::odbc
