/*
 * Implements the cursor's less common reads, its refusals and the recursive skip. A read peeks at
 * the tag byte without consuming it and chooses the width from it; bigEndian then consumes the tag
 * together with the number, and take checks the bounds before moving the cursor. Every refusal
 * ends in malformed, which throws, so a read either returns a checked result or does not return.
 * After a throw the cursor may already stand past the tag.
 */
#include "protocol/msgpack_reader.h"

#include <bit>

#include "common/errors.h"

namespace kavix::protocol {

void malformed(std::string_view what) {
    throw EProtocolError("Malformed message: " + std::string(what));
}

void MsgpackReader::truncated() {
    malformed("truncated");
}

void MsgpackReader::outOfRange(std::string_view what) {
    malformed(std::string(what) + " is out of range");
}

void MsgpackReader::notUtf8(std::string_view what) {
    malformed(std::string(what) + " is not valid UTF-8");
}

void MsgpackReader::wrongLength(std::string_view what, std::size_t got, std::size_t n) {
    malformed(std::string(what) + " has " + std::to_string(got) + " elements instead of " +
              std::to_string(n));
}

// Looks at the byte under the cursor again, so call it only after a successful peek and before
// anything is consumed.
void MsgpackReader::mismatch(std::string_view what, std::string_view expected) const {
    if (*p_ == 0xC1) malformed("not MessagePack");
    malformed(std::string(what) + " is not " + std::string(expected));
}

std::size_t MsgpackReader::map(std::string_view what) {
    const std::uint8_t b = peek();
    std::size_t n;
    if ((b & 0xF0) == 0x80) {
        n = b & 0x0F;
        ++p_;
    } else if (b == 0xDE) {
        n = bigEndian<std::uint16_t>(1);
    } else if (b == 0xDF) {
        n = bigEndian<std::uint32_t>(1);
    } else {
        mismatch(what, "a map");
    }
    // A pair takes at least two bytes, one for the key and one for the value: 0x83 with five bytes
    // left is refused, since 6 > 5. The result stays in pairs, which is why skip doubles it.
    promise(2 * n);
    return n;
}

// `b` is the tag that int64 peeked at and left in place, hence the one-byte skip in each case.
std::int64_t MsgpackReader::int64Slow(std::uint8_t b, std::string_view what) {
    switch (b) {
        case 0xCC:
            return bigEndian<std::uint8_t>(1);
        case 0xCD:
            return bigEndian<std::uint16_t>(1);
        case 0xCE:
            return bigEndian<std::uint32_t>(1);
        case 0xCF: {
            const auto v = bigEndian<std::uint64_t>(1);
            // The cast below would turn anything larger into a negative number.
            if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                malformed(std::string(what) + " is not a 64-bit integer");
            return static_cast<std::int64_t>(v);
        }
        case 0xD0:
            // Casting to the signed type of the same width first restores the sign: 0xD0 0xFF
            // reads as 255, becomes -1, and only then widens.
            return static_cast<std::int8_t>(bigEndian<std::uint8_t>(1));
        case 0xD1:
            return static_cast<std::int16_t>(bigEndian<std::uint16_t>(1));
        case 0xD2:
            return static_cast<std::int32_t>(bigEndian<std::uint32_t>(1));
        case 0xD3:
            return static_cast<std::int64_t>(bigEndian<std::uint64_t>(1));
        default:
            if (b == 0xC1) malformed("not MessagePack");
            malformed(std::string(what) + " is not a 64-bit integer");
    }
}

std::uint64_t MsgpackReader::uint64(std::string_view what) {
    const std::uint8_t b = peek();
    // Read directly, because int64 refuses the upper half of this range.
    if (b == 0xCF) return bigEndian<std::uint64_t>(1);
    if (b == 0xC1) malformed("not MessagePack");
    // Sorts out other kinds of element here, so that they are reported as not a count.
    const bool integer = b <= 0x7F || b >= 0xE0 || (b >= 0xCC && b <= 0xD3);
    if (!integer) malformed(std::string(what) + " is not a count");
    const auto v = int64(what);
    if (v < 0) malformed(std::string(what) + " is not a count");
    return static_cast<std::uint64_t>(v);
}

double MsgpackReader::float64(std::string_view what) {
    const std::uint8_t b = peek();
    if (b == 0xCB) return std::bit_cast<double>(bigEndian<std::uint64_t>(1));
    if (b == 0xCA) return std::bit_cast<float>(bigEndian<std::uint32_t>(1));
    mismatch(what, "a floating-point number");
}

ByteView MsgpackReader::bin(std::string_view what) {
    const std::uint8_t b = peek();
    std::size_t n;
    if (b == 0xC4) {
        n = bigEndian<std::uint8_t>(1);
    } else if (b == 0xC5) {
        n = bigEndian<std::uint16_t>(1);
    } else if (b == 0xC6) {
        n = bigEndian<std::uint32_t>(1);
    } else {
        mismatch(what, "binary");
    }
    return {take(n), n};
}

void MsgpackReader::skip(std::size_t depth) {
    // The outermost element has depth 0, so an element inside sixteen containers is refused. This
    // bounds the recursion.
    if (depth >= kMaxDepth) malformed("nested too deeply");
    const std::uint8_t b = peek();
    const auto elements = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) skip(depth + 1);
    };
    if (b <= 0x7F || b >= 0xE0 || b == 0xC0 || b == 0xC2 || b == 0xC3) {
        ++p_;
    } else if ((b & 0xF0) == 0x90 || b == 0xDC || b == 0xDD) {
        elements(array("element"));
    } else if ((b & 0xF0) == 0x80 || b == 0xDE || b == 0xDF) {
        elements(2 * map("element"));
    } else if ((b & 0xE0) == 0xA0 || (b >= 0xD9 && b <= 0xDB)) {
        take(strLength("string"));  // skipped texts are not read, so not checked either
    } else if (b >= 0xC4 && b <= 0xC6) {
        bin("binary");
    } else if (b == 0xCA || b == 0xCB) {
        float64("number");
    } else if (b >= 0xCC && b <= 0xCF) {
        uint64("number");
    } else if (b >= 0xD0 && b <= 0xD3) {
        int64("number");
    } else if (b >= 0xD4 && b <= 0xD8) {
        // Nothing is consumed yet, so the tag counts too: 0xD4 takes 3 bytes, 0xD8 takes 18.
        take(2 + (std::size_t{1} << (b - 0xD4)));  // fixext: tag, type, 1..16 bytes
    } else if (b >= 0xC7 && b <= 0xC9) {
        const std::size_t n = b == 0xC7   ? bigEndian<std::uint8_t>(1)
                              : b == 0xC8 ? bigEndian<std::uint16_t>(1)
                                          : bigEndian<std::uint32_t>(1);
        // bigEndian has already consumed the tag and the length.
        take(1 + n);  // ext type, then data
    } else {
        // Only 0xC1 gets here.
        malformed("not MessagePack");
    }
}

}  // namespace kavix::protocol
