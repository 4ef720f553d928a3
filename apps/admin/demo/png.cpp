/*
 * Paints small pictures into an RGB buffer and packs them as PNG data. The picture functions draw
 * on a Canvas from back to front, so a later shape covers an earlier one, and pass its buffer to
 * encodePng. That function puts a filter byte before every pixel row, deflates the result with
 * zlib and wraps it in chunks that carry their own length and checksum. Shapes may run over the
 * edge, because Canvas drops pixels that fall outside.
 */
#include "apps/admin/demo/png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "apps/admin/demo/context.h"
#include "common/errors.h"

namespace kavix::admin::demo {
namespace {

// PNG stores its integers with the most significant byte first, so 48 is appended as 00 00 00 30
// whatever the byte order of the host.
void put32(Blob& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length field counts the data alone, while the checksum covers the four type letters and the
// data but not the length. `start` is therefore taken after the length is written, and as an
// offset, because the inserts may move the buffer.
void chunk(Blob& out, const char* type, const Blob& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + start, static_cast<uInt>(out.size() - start));
    put32(out, static_cast<std::uint32_t>(crc));
}

struct Canvas {
    int w, h;
    std::vector<std::uint8_t> rgb;
    // The loop turns a running pixel number into a position: at width 48, pixel 50 is x = 2, y =
    // 1.
    Canvas(int width, int height, std::uint32_t colour)
        : w(width), h(height), rgb(width * height * 3) {
        for (int i = 0; i < w * h; ++i) set(i % w, i / w, colour);
    }
    // Clipping here lets callers draw past the border: the shirt in workerPortrait covers rows 36
    // to 64 of a picture that ends at row 47.
    void set(int x, int y, std::uint32_t c) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        auto* p = &rgb[(y * w + x) * 3];
        p[0] = static_cast<std::uint8_t>(c >> 16);
        p[1] = static_cast<std::uint8_t>(c >> 8);
        p[2] = static_cast<std::uint8_t>(c);
    }
    // Filled ellipse with centre (cx, cy) and radii rx, ry.
    void ellipse(int cx, int cy, int rx, int ry, std::uint32_t c) {
        for (int y = cy - ry; y <= cy + ry; ++y)
            for (int x = cx - rx; x <= cx + rx; ++x) {
                const long dx = x - cx, dy = y - cy;
                // The ellipse equation multiplied through by both squared radii, so no division
                // rounds the edge. With both radii 1 it accepts the centre and its four direct
                // neighbours; a corner gives 2 against a limit of 1.
                if (dx * dx * ry * ry + dy * dy * rx * rx <= static_cast<long>(rx) * rx * ry * ry)
                    set(x, y, c);
            }
    }
};

}  // namespace

Blob encodePng(int width, int height, const std::vector<std::uint8_t>& rgb) {
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width) * height * 3)
        throw Exception("PNG: picture size does not match its pixels");
    Blob raw;
    // One extra byte per row for the filter type: a 96 x 32 picture needs 32 * 289 = 9248 bytes.
    raw.reserve(static_cast<std::size_t>(height) * (width * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        const auto* row = rgb.data() + static_cast<std::size_t>(y) * width * 3;
        raw.insert(raw.end(), row, row + width * 3);
    }
    // compressBound gives the worst case for the buffer; compress2 then overwrites packedSize with
    // the length really used, and the resize below cuts off the rest.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Blob packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) !=
        Z_OK)
        throw Exception("PNG: compression failed");
    packed.resize(packedSize);

    Blob out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Blob header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
    // The header chunk must come first and the empty IEND last; the signature before them belongs
    // to no chunk.
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}

Blob workerPortrait(std::uint64_t seed) {
    Random rng(seed);
    static const std::uint32_t backgrounds[] = {0xcfe8d5, 0xd6e4f0, 0xf3e3c3, 0xe9d3e6, 0xdfe7c8};
    static const std::uint32_t skins[] = {0xf1c27d, 0xe0ac69, 0xc68642, 0x8d5524, 0xffdbac};
    static const std::uint32_t shirts[] = {0x2e7d32, 0x1565c0, 0xef6c00, 0x6a1b9a, 0x455a64};
    static const std::uint32_t hair[] = {0x3b2a1a, 0x111111, 0x8a5a2b, 0xd8b46a, 0x777777};
    Canvas c(48, 48, backgrounds[rng.below(5)]);
    c.ellipse(24, 50, 20, 14, shirts[rng.below(5)]);
    const std::uint32_t skin = skins[rng.below(5)];
    // Hair goes on before the face. Its ellipse starts at row 7 and the face at row 11, so what
    // stays visible is a cap on top and a thin rim at the sides.
    c.ellipse(24, 20, 11, 13, hair[rng.below(5)]);
    c.ellipse(24, 22, 10, 11, skin);
    c.ellipse(20, 20, 1, 1, 0x202020);
    c.ellipse(28, 20, 1, 1, 0x202020);
    for (int x = 21; x <= 27; ++x) c.set(x, 27, 0x9c4a3a);
    return encodePng(c.w, c.h, c.rgb);
}

Blob leafPhoto(std::uint64_t seed, int size) {
    Random rng(seed);
    Canvas c(size, size, 0x6d8b4e);
    c.ellipse(size / 2, size / 2, size * 2 / 5, size / 4, 0x3f9a3a);
    for (int x = size / 8; x < size * 7 / 8; ++x) c.set(x, size / 2, 0xa5d6a7);
    const int spots = 3 + rng.below(8);
    // std::max keeps the bound at 1 or more for pictures under 24 pixels; at size 48 it is 2, so
    // the radii are 1 or 2.
    for (int i = 0; i < spots; ++i)
        c.ellipse(size / 4 + rng.below(size / 2), size / 3 + rng.below(size / 3),
                  1 + rng.below(std::max(1, size / 24)), 1 + rng.below(std::max(1, size / 24)),
                  rng.chance(50) ? 0xf5f5dc : 0x5d4037);
    return encodePng(c.w, c.h, c.rgb);
}

Blob siteLogo() {
    Canvas c(96, 32, 0xffffff);
    for (int g = 0; g < 4; ++g)
        for (int y = 8; y < 28; ++y)
            for (int x = 0; x < 22; ++x) {
                // The roof line is highest in the middle: row 8 at x = 11, row 16 at x = 0 and row
                // 15 at x = 21. Everything from there down to row 27 is filled, with every fourth
                // diagonal darker.
                const int roof = 8 + std::abs(x - 11) * 8 / 11;
                if (y >= roof) c.set(g * 24 + 1 + x, y, (y + x) % 4 ? 0x81c784 : 0x2e7d32);
            }
    return encodePng(c.w, c.h, c.rgb);
}

}  // namespace kavix::admin::demo
