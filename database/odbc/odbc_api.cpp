#include "database/odbc/odbc_api.h"

#include <algorithm>

#include "common/errors.h"
#include "common/utf8.h"

namespace kavix::db::odbc {

WideText toWide(std::string_view s) {
    WideText out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t length = decodeUtf8(s, i, cp);
        if (length == 0) throw EConvertError("A text is not valid UTF-8.");
        i += length;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<SQLWCHAR>(0xD800 + (cp >> 10));
            out += static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<SQLWCHAR>(cp);
        }
    }
    return out;
}

std::string fromWide(const SQLWCHAR* text, std::size_t units) {
    std::string out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;  // a lone surrogate
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

namespace {

// One record's message, whole. psqlODBC cuts a message longer than the first request's buffer
// (counted in UTF-8 bytes) into several records, and keeps at most 4095 bytes of one: so the first
// request offers room for that. A driver that reports a longer message than fits, as ODBC says,
// is asked again with room for all of it.
bool diagRecord(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT rec, SQLWCHAR (&state)[6],
                WideText& text) {
    std::size_t room = 8192;
    for (;;) {
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        text.assign(room, 0);
        const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, rec, state, &native, text.data(),
                                            static_cast<SQLSMALLINT>(room), &length);
        if (!succeeded(rc)) return false;
        const auto units = static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0));
        if (units < room || room >= 32000) {
            text.resize(std::min(units, room - 1));
            return true;
        }
        room = std::min<std::size_t>(units + 1, 32000);
    }
}

}  // namespace

std::string tidyDiagnosticText(std::string_view text) {
    // psqlODBC joins the server's message and its own with ";\n": the semicolon stands alone on
    // its line, or ends the server's last one. Lines end without blanks; empty lines go.
    std::string joined(text);
    if (const auto sep = joined.rfind(";\n"); sep != std::string::npos) joined[sep] = '\n';
    std::string out;
    std::size_t pos = 0;
    while (pos <= joined.size()) {
        std::size_t end = joined.find('\n', pos);
        if (end == std::string::npos) end = joined.size();
        std::string_view line(joined.data() + pos, end - pos);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
            line.remove_suffix(1);
        if (!line.empty()) {
            if (!out.empty()) out += '\n';
            out += line;
        }
        pos = end + 1;
    }
    return out;
}

Diagnostic diagnosticOf(SQLSMALLINT handleType, SQLHANDLE handle) {
    Diagnostic d;
    WideText text;
    for (SQLSMALLINT rec = 1;; ++rec) {
        SQLWCHAR state[6] = {};
        if (!diagRecord(handleType, handle, rec, state, text)) break;
        const std::string message = tidyDiagnosticText(fromWide(text));
        if (rec == 1) d.sqlState = fromWide(state, 5);
        if (message.empty() || d.message.find(message) != std::string::npos) continue;
        if (!d.message.empty()) d.message += '\n';
        d.message += message;
    }
    return d;
}

void throwDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle, const std::string& fallback) {
    Diagnostic d = diagnosticOf(handleType, handle);
    throw EDatabaseError(d.message.empty() ? fallback : d.message, d.sqlState);
}

SQLHENV environment() {
    static const SQLHENV env = [] {
        SQLHENV h = SQL_NULL_HENV;
        if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
            throw EDatabaseError("The ODBC driver manager cannot allocate an environment.");
        SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return h;
    }();
    return env;
}

}  // namespace kavix::db::odbc
