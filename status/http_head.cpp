/*
 * Cuts arriving bytes into lines and judges each line as it ends. feed counts the bytes and
 * gathers line_, line takes the request line first and the headers after it, and bad records the
 * status that ends the parse. State is kept between calls, so a head may arrive in pieces of any
 * size. Once done_ is set, feed takes no bytes and repeats its verdict until reset.
 */
#include "status/http_head.h"

#include <algorithm>

namespace kavix::status {
namespace {

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61). Bytes from 0x80
    // up stay above 'z' and fail.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return isTokenChar(static_cast<unsigned char>(c));
    });
}

// Only `s` is folded, so `lower` must already be in lower case.
bool equalsLower(std::string_view s, std::string_view lower) {
    return s.size() == lower.size() &&
           std::equal(s.begin(), s.end(), lower.begin(), [](char a, char b) {
               return static_cast<char>(a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
           });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

void HeadParser::reset() {
    line_.clear();
    headBytes_ = 0;
    lines_ = 0;
    head_ = RequestHead{};
    badStatus_ = 0;
    done_ = false;
    keepAliveAsked_ = false;
    closeAsked_ = false;
    methodAllowed_ = false;
}

HeadParser::Result HeadParser::bad(int status) {
    badStatus_ = status;
    done_ = true;
    return Result::Bad;
}

HeadParser::Result HeadParser::feed(std::string_view bytes, std::size_t& used) {
    used = 0;
    if (done_) return badStatus_ ? Result::Bad : Result::Good;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // Line ends count too. Byte 16384 is still taken and the next one fails: with 414 while no
        // request line has been accepted, with 431 after that.
        if (++headBytes_ > kMaxHeadBytes) {
            used = i + 1;
            return bad(head_.method.empty() ? 414 : 431);
        }
        if (c != '\n') {
            line_ += c;
            continue;
        }
        std::string_view text = line_;
        // A line may end in CRLF or LF alone. Just one CR is taken off, so a second one is left
        // for line to refuse.
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        const Result r = line(text);
        line_.clear();
        if (r != Result::NeedMore) {
            used = i + 1;
            return r;
        }
    }
    used = bytes.size();
    return Result::NeedMore;
}

HeadParser::Result HeadParser::line(std::string_view text) {
    if (text.find('\r') != std::string_view::npos) return bad(400);  // a bare CR
    if (head_.method.empty()) {
        // These lines are not counted in lines_, but their bytes are in headBytes_, so an endless
        // run of them still ends.
        if (text.empty() && lines_ == 0) return Result::NeedMore;  // blank lines before a request
        ++lines_;
        const auto sp1 = text.find(' ');
        const auto sp2 = sp1 == std::string_view::npos ? sp1 : text.find(' ', sp1 + 1);
        // Exactly two spaces are allowed: "GET /a b HTTP/1.1" is refused.
        if (sp2 == std::string_view::npos || text.find(' ', sp2 + 1) != std::string_view::npos) {
            return bad(400);
        }
        const std::string_view method = text.substr(0, sp1);
        const std::string_view target = text.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string_view version = text.substr(sp2 + 1);
        if (!isToken(method) || target.empty() || target.front() != '/' ||
            !std::all_of(target.begin(), target.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return u > 0x20 && u < 0x7F;
            })) {
            return bad(400);
        }
        if (version == "HTTP/1.1") {
            head_.minorVersion = 1;
        } else if (version == "HTTP/1.0") {
            head_.minorVersion = 0;
        } else {
            // "HTTP/2.0" gives 505, while text that does not begin with "HTTP/" gives 400.
            return bad(version.substr(0, 5) == "HTTP/" ? 505 : 400);
        }
        head_.method = method;
        head_.target = target;
        // Only noted here: the 405 waits for the empty line, so a malformed header before it gives
        // its own status instead.
        methodAllowed_ = method == "GET" || method == "HEAD";
        return Result::NeedMore;
    }
    if (text.empty()) {
        if (!methodAllowed_) return bad(405);
        // "close" wins when both options were sent, in either version.
        head_.keepAlive = head_.minorVersion == 1 ? !closeAsked_ : keepAliveAsked_ && !closeAsked_;
        done_ = true;
        return Result::Good;
    }
    // lines_ already holds the request line: the 64th header brings it to 65 and passes, the 65th
    // fails.
    if (++lines_ > kMaxHeaderLines + 1) return bad(431);
    if (text.front() == ' ' || text.front() == '\t') return bad(400);  // folded lines
    const auto colon = text.find(':');
    // A space before the colon fails as well, since a space is not a token character.
    if (colon == std::string_view::npos || !isToken(text.substr(0, colon))) return bad(400);
    const std::string_view name = text.substr(0, colon);
    const std::string_view value = trimmed(text.substr(colon + 1));
    if (std::any_of(value.begin(), value.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return (u < 0x20 && u != '\t') || u == 0x7F;
        })) {
        return bad(400);
    }
    if (equalsLower(name, "authorization")) {
        // Once a value is held, another Authorization line is refused, so there is no choice
        // between two credentials.
        if (!head_.authorization.empty()) return bad(400);
        head_.authorization = value;
    } else if (equalsLower(name, "connection")) {
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view option = trimmed(rest.substr(0, comma));
            // The flags add up over the options of a line and over repeated Connection lines;
            // unknown options are skipped.
            if (equalsLower(option, "close")) closeAsked_ = true;
            if (equalsLower(option, "keep-alive")) keepAliveAsked_ = true;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    } else if (equalsLower(name, "content-length")) {
        if (value.empty() ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return bad(400);
        }
        // "0" and "000" mean no body. Looking at the digits avoids a conversion that a long number
        // could overflow.
        if (value.find_first_not_of('0') != std::string_view::npos) return bad(413);
    } else if (equalsLower(name, "transfer-encoding")) {
        // Refused whatever its value: body bytes left on the connection would be read as the next
        // request.
        return bad(413);
    }
    return Result::NeedMore;
}

}  // namespace kavix::status
