/*
 * Turns names, numbers, durations, sizes and times into text for display. The functions keep no
 * state; durationText and bytesText choose a unit and leave rounding and digits to fixed. A name
 * that needs both steps goes through shownCut before htmlEscape, because a cut made afterwards
 * could split an entity.
 */
#include "status/page_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kavix::status {

// Works on UTF-8 bytes. Whatever matches none of the cases is copied unchanged, malformed
// sequences included.
std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto visible = [&out](unsigned code) {
        char buf[12];
        std::snprintf(buf, sizeof buf, code < 0x100 ? "\\x%02X" : "\\u%04X", code);
        out += buf;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&':
                out += "&amp;";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            case '"':
                out += "&quot;";
                continue;
            case '\'':
                out += "&#39;";
                continue;
            default:
                break;
        }
        // Controls are shown as text: a bidirectional one would reorder what follows it (a
        // name that reads as another), a C0 or C1 one could hide it. An entity would not do:
        // the browser turns it back into the character.
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            visible(c);
            continue;
        }
        // After a C2 byte the second byte equals the code point: C2 85 is U+0085. From A0 on they
        // are printable and pass through.
        if (i + 1 < text.size() && c == 0xC2) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            if (c1 >= 0x80 && c1 <= 0x9F) {  // U+0080..U+009F
                visible(c1);
                ++i;
                continue;
            }
        }
        if (i + 1 < text.size() && c == 0xD8 && static_cast<unsigned char>(text[i + 1]) == 0x9C) {
            visible(0x061C);  // the Arabic letter mark
            ++i;
            continue;
        }
        if (i + 2 < text.size() && c == 0xE2) {
            // E2 leads U+2000 to U+2FFF, and the next two bytes add six bits each: E2 80 AE gives
            // 0x202E.
            const unsigned code = 0x2000u | (static_cast<unsigned>(text[i + 1] & 0x3F) << 6) |
                                  static_cast<unsigned>(text[i + 2] & 0x3F);
            const bool bidi = (code >= 0x200E && code <= 0x200F) ||
                              (code >= 0x2028 && code <= 0x202E) ||
                              (code >= 0x2066 && code <= 0x2069);
            // The masks above drop the top two bits, so E2 followed by "@." would also compute to
            // 0x202E. Only real continuation bytes may be swallowed.
            if (bidi && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80 &&
                (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80) {
                visible(code);
                i += 2;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

std::string shownCut(const std::string& text) {
    if (text.size() <= kShownNameBytes) return text;
    // Moves back to the start of a character, so that none is cut in half. The ellipsis comes on
    // top of kShownNameBytes.
    std::size_t end = kShownNameBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "\u2026";
}

// Digits and a point written here: the process's locale must not change them.
std::string fixed(double v, int decimals) {
    long long scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    // Rounds halves away from zero. The scaled value must fit a long long.
    const long long whole = std::llround(v * static_cast<double>(scale));
    // Appended piece by piece: the "text" + string forms trip GCC 12's -Wrestrict at -O2.
    std::string out;
    // The sign comes from the rounded number: -0.04 with one decimal gives "0.0", while -0.5 keeps
    // the sign that its whole part 0 would lose.
    if (whole < 0) out.push_back('-');
    out.append(std::to_string(std::llabs(whole) / scale));
    if (decimals > 0) {
        const std::string part = std::to_string(std::llabs(whole) % scale);
        out.push_back('.');
        // Zeros fill the fraction from the left: 3.07 with two decimals leaves 7, written as "07".
        out.append(static_cast<std::size_t>(decimals) - part.size(), '0').append(part);
    }
    return out;
}

// 0.0042 gives "4.20 ms", 0.25 gives "250.0 ms" and 1.5 gives "1.50 s".
std::string durationText(double seconds) {
    if (seconds < 1) return fixed(seconds * 1000, seconds < 0.01 ? 2 : 1) + " ms";
    return fixed(seconds, 2) + " s";
}

std::string ago(std::chrono::system_clock::time_point then,
                std::chrono::system_clock::time_point now) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
    // A `then` later than `now`, as after a clock change, also lands here.
    if (s < 1) return "just now";
    if (s < 60) return std::to_string(s) + " s ago";
    if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s ago";
    // 3725 seconds give "1 h 2 min ago"; the seconds are dropped.
    return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min ago";
}

std::string bytesText(std::uint64_t b) {
    if (b < 1024) return std::to_string(b) + " B";
    // 1536 bytes give "1.5 KiB".
    if (b < 1024 * 1024) return fixed(static_cast<double>(b) / 1024, 1) + " KiB";
    if (b < 1024ull * 1024 * 1024) return fixed(static_cast<double>(b) / 1048576, 1) + " MiB";
    return fixed(static_cast<double>(b) / 1073741824, 2) + " GiB";
}

std::string utcText(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    // The text takes 23 characters for a four-digit year, so 32 bytes leave room for the
    // terminator.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

}  // namespace kavix::status
