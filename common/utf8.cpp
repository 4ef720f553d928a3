/*
 * Finds, checks, decodes and repairs UTF-8 sequences, and counts or cuts text by characters.
 * Validation, decoding and repair all rest on utf8SequenceAt, so they agree on what is valid;
 * counting and cutting look only at continuation bytes.
 */
#include "common/utf8.h"

namespace kavix {

std::size_t utf8SequenceAt(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) return 1;
    std::size_t n = 0;
    // Only the second byte's range depends on the lead byte: the narrowed limits shut out overlong
    // forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this test must precede the reads
    // below.
    if (i + n > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return n;
}

std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& c) {
    const std::size_t n = utf8SequenceAt(s, i);
    if (n == 0) return 0;
    const auto lead = static_cast<unsigned char>(s[i]);
    // Keeps the lead byte's payload bits; each further byte adds six. E2 82 AC gives 2, then 0x82,
    // then 0x20AC.
    c = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return n;
}

bool validUtf8From(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const std::size_t n = utf8SequenceAt(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string repairedUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8SequenceAt(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so a valid sequence right after a bad byte survives. A
            // truncated E2 82 becomes two replacement characters.
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

namespace {

bool continues(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::size_t utf8Length(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        if (!continues(c)) ++n;
    }
    return n;
}

std::string_view utf8Prefix(std::string_view text, std::size_t characters) {
    std::size_t started = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (continues(text[i])) continue;
        if (started == characters) return text.substr(0, i);
        ++started;
    }
    return text;
}

}  // namespace kavix
