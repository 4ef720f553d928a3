#include "database/odbc/odbc_api.h"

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

Diagnostic diagnosticOf(SQLSMALLINT handleType, SQLHANDLE handle) {
    Diagnostic d;
    for (SQLSMALLINT rec = 1;; ++rec) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(handleType, handle, rec, state, &native, nullptr, 0, &length);
        if (!succeeded(rc)) break;
        WideText text(static_cast<std::size_t>(length) + 1, 0);
        rc = SQLGetDiagRecW(handleType, handle, rec, state, &native, text.data(),
                            static_cast<SQLSMALLINT>(text.size()), &length);
        if (!succeeded(rc)) break;
        text.resize(std::min<std::size_t>(static_cast<std::size_t>(length), text.size() - 1));
        std::string message = fromWide(text);
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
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
