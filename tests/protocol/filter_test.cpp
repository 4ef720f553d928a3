#include "protocol/filter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/errors.h"
#include "protocol/format.h"
#include "test_support.h"

namespace kavix::protocol {
namespace {

constexpr std::size_t kMax = 1 << 20;

FilterChain chain(FilterChain::Direction d, std::string_view key = test::kKey,
                  std::size_t max = kMax) {
    return FilterChain::build(d, standardFilters(), FilterSecrets{std::string(key)}, max);
}

void putU32(Bytes& out, std::uint32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(n >> shift));
}

// A compressed-message body as a peer could craft it: mark, announced length, zlib stream.
Bytes compressedBody(const Bytes& message, std::uint32_t announced) {
    uLongf size = compressBound(static_cast<uLong>(message.size()));
    Bytes z(size);
    EXPECT_EQ(compress2(z.data(), &size, message.data(), static_cast<uLong>(message.size()),
                        Z_BEST_SPEED),
              Z_OK);
    z.resize(size);
    Bytes out{kZlibCompressed};
    putU32(out, announced);
    out.insert(out.end(), z.begin(), z.end());
    return out;
}

TEST(ZlibFilter, CompressesOnlyMessagesLongerThanTheThreshold) {
    ZlibFilter zlib(kDefaultCompressMoreThan, kMax);
    const Bytes at = test::text(1024), above = test::text(1025);

    const Bytes kept = zlib.encode(at);
    ASSERT_EQ(kept.size(), 1025u);
    EXPECT_EQ(kept[0], kZlibStored);
    EXPECT_TRUE(std::equal(at.begin(), at.end(), kept.begin() + 1));

    const Bytes packed = zlib.encode(above);
    EXPECT_EQ(packed[0], kZlibCompressed);
    EXPECT_LT(packed.size(), above.size());

    EXPECT_EQ(zlib.decode(kept), at);
    EXPECT_EQ(zlib.decode(packed), above);
}

// Sending in place leaves the bytes before the message (a frame header's room) alone and gives
// the same payload as sending the message on its own; the streams carry on across messages.
TEST(FilterChain, SendsInPlaceAfterHeaderRoom) {
    auto plain = chain(FilterChain::Direction::Send);
    auto inPlace = chain(FilterChain::Direction::Send);
    auto receive = chain(FilterChain::Direction::Receive);
    for (const Bytes& message : {test::text(100), test::text(5000), test::noise(3000)}) {
        Bytes frame(4 + message.size());
        std::copy(message.begin(), message.end(), frame.begin() + 4);
        std::copy_n(test::fromHex("a1a2a3a4").begin(), 4, frame.begin());
        inPlace.processIn(frame, 4);
        const Bytes payload = plain.process(message);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0xA1, 0xA2, 0xA3, 0xA4}));
        EXPECT_EQ(Bytes(frame.begin() + 4, frame.end()), payload);
        EXPECT_EQ(receive.process(payload), message);
    }
}

TEST(ZlibFilter, RoundTripsSizesAroundTheThreshold) {
    ZlibFilter zlib(kDefaultCompressMoreThan, 2 * kMax);
    for (std::size_t n : {0, 1, 1023, 1024, 1025, 4096, 65536, 1 << 20}) {
        for (const Bytes& m : {test::text(n), test::noise(n)}) {
            EXPECT_EQ(zlib.decode(zlib.encode(m)), m) << n;
        }
    }
}

TEST(ZlibFilter, RefusesToSendAMessageAboveTheMaximum) {
    ZlibFilter zlib(kDefaultCompressMoreThan, 4096);
    EXPECT_THROW(zlib.encode(test::text(4097)), EProtocolError);
    EXPECT_THROW(zlib.encode(test::noise(4096)), EProtocolError);  // grows when compressed
    EXPECT_NO_THROW(zlib.encode(test::text(4096)));
}

// Decompression is bounded by the maximum message size whatever the stream holds.
TEST(ZlibFilter, RejectsBombsAndBrokenStreams) {
    const std::size_t max = 64 * 1024;
    const Bytes bomb(20 * 1024 * 1024, 0);  // 20 MiB of zeros: ~20 KiB compressed
    const Bytes small = test::text(5000);
    Bytes truncated = compressedBody(small, 5000);
    truncated.resize(truncated.size() - 10);
    Bytes corrupt = compressedBody(small, 5000);
    corrupt[20] ^= 0xff;
    Bytes trailing = compressedBody(small, 5000);
    trailing.push_back(0);

    struct Case {
        const char* name;
        Bytes body;
    };
    const Case cases[] = {
        {"bomb announcing a small size", compressedBody(bomb, 2000)},
        {"bomb announcing its true size",
         compressedBody(bomb, static_cast<std::uint32_t>(bomb.size()))},
        {"announces the maximum, holds more", compressedBody(test::text(max + 1), max)},
        {"announces more than it holds", compressedBody(small, 6000)},
        {"announces zero", compressedBody(small, 0)},
        {"truncated stream", truncated},
        {"corrupt stream", corrupt},
        {"bytes after the stream", trailing},
        {"no length", Bytes{kZlibCompressed, 0, 0}},
        {"unknown mark", Bytes{0x02, 'a'}},
        {"empty", Bytes{}},
    };
    ZlibFilter zlib(kDefaultCompressMoreThan, max);
    for (const auto& c : cases) {
        EXPECT_THROW(zlib.decode(c.body), EProtocolError) << c.name;
    }
    EXPECT_EQ(zlib.decode(compressedBody(test::text(max), max)).size(), max);
}

// Sending compresses first, then enciphers; receiving undoes it in reverse.
TEST(FilterChain, CompressesBeforeEnciphering) {
    auto send = chain(FilterChain::Direction::Send);
    const Bytes message = test::text(5000);
    Bytes wire = send.process(message);

    Pc1Cipher cipher(test::kKey);
    cipher.decrypt(wire);
    ASSERT_EQ(wire[0], kZlibCompressed);
    EXPECT_EQ(ZlibFilter(kDefaultCompressMoreThan, kMax).decode(wire), message);
}

TEST(FilterChain, EachDirectionIsOneStream) {
    auto send = chain(FilterChain::Direction::Send);
    auto receive = chain(FilterChain::Direction::Receive);
    const Bytes message = test::bytesOf("TServerMethods1.KAVIX_AuthenticationTest");
    const Bytes first = send.process(message), second = send.process(message);
    EXPECT_NE(first, second);  // equal messages never encipher alike
    EXPECT_EQ(receive.process(first), message);
    EXPECT_EQ(receive.process(second), message);
}

TEST(FilterChain, WrongKeyIsAProtocolError) {
    auto send = chain(FilterChain::Direction::Send);
    // Try several messages: each has a 1-in-256 chance that the wrong key yields a valid mark.
    int rejected = 0;
    for (int i = 0; i < 8; ++i) {
        auto receive = chain(FilterChain::Direction::Receive, test::kOtherKey);
        try {
            (void)receive.process(send.process(test::text(2000 + i)));
        } catch (const EProtocolError&) {
            ++rejected;
        }
    }
    EXPECT_GE(rejected, 7);
}

TEST(FilterChain, EmptyChainPassesMessagesUnchanged) {
    FilterChain clear(FilterChain::Direction::Send);
    EXPECT_EQ(clear.process(test::bytesOf("abc")), test::bytesOf("abc"));
}

TEST(Filters, StandardChainIsPc1ThenZlibWithoutTheKey) {
    const auto configs = standardFilters();
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[0], (FilterConfig{"PC1", {}}));
    EXPECT_EQ(configs[1], (FilterConfig{"ZLibCompression", {{"CompressMoreThan", "1024"}}}));
}

TEST(Filters, MakeFilterRejectsWhatItCannotBuild) {
    const FilterSecrets secrets{std::string(test::kKey)};
    const FilterConfig bad[] = {
        {"Rot13", {}},
        {"PC1", {{"Key", "0123456789abcdef"}}},
        {"ZLibCompression", {}},
        {"ZLibCompression", {{"CompressMoreThan", "12x"}}},
        {"ZLibCompression", {{"CompressMoreThan", "-1"}}},
        {"ZLibCompression", {{"CompressMoreThan", "1024"}, {"CompressMoreThan", "1024"}}},
        {"ZLibCompression", {{"Level", "9"}}},
    };
    for (const auto& config : bad) {
        EXPECT_THROW(makeFilter(config, secrets, kMax), EProtocolError) << config.id;
    }
    EXPECT_THROW(makeFilter({"PC1", {}}, FilterSecrets{"short"}, kMax), EProtocolError);
    EXPECT_EQ(makeFilter({"PC1", {}}, secrets, kMax)->id(), "PC1");
}

}  // namespace
}  // namespace kavix::protocol
