#include "protocol/filter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/errors.h"
#include "message_samples.h"
#include "protocol/big_endian.h"
#include "protocol/format.h"
#include "protocol/message_codec.h"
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

// ---- Interoperability: the compressed form is a standard zlib stream both ways ------------

// A large answer like the system provider's: 20,000 rows of int, text and time stamp.
Answer largeRowSet() {
    RowSet set;
    set.fields = {{{"SORTORDER", SqlType::Integer, 0, 0, false}, true, false},
                  {{"RESPONSE", SqlType::Varchar, 80, 0, false}, true, false},
                  {{"MODIFIED", SqlType::Timestamp, 0, 0, false}, true, false}};
    for (std::int32_t i = 0; i < 20000; ++i) {
        set.rows.push_back(
            {Value(i), Value("Response value number " + std::to_string(i * 7919)),
             Value(Timestamp{
                 {2026, 1 + i % 12, 1 + i % 28}, {i % 24, i % 60, 0}, (i % 1000) * 1000})});
    }
    return {77, std::move(set)};
}

// A large request: 20,000 change rows of ApplyUpdates.
Request largeApplyUpdates() {
    ApplyUpdates updates{"DSP_0001_Workers", {"WORKER", "NAME"}, {}, -1};
    for (std::int32_t i = 0; i < 20000; ++i) {
        updates.rows.push_back(ChangeRow{ChangeKind::Update,
                                         {Value(i), Value("Worker " + std::to_string(i))},
                                         {Value(i), Value("Renamed " + std::to_string(i * 31))}});
    }
    return {78, std::move(updates)};
}

// The zlib stream of a compressed body, inflated by zlib itself to exactly `size` bytes.
Bytes zlibInflate(const Bytes& body) {
    EXPECT_EQ(body.at(0), kZlibCompressed);
    const std::uint32_t size = readU32(body.data() + 1);
    Bytes out(size);
    uLongf outSize = size;
    uLong inSize = static_cast<uLong>(body.size() - 5);
    EXPECT_EQ(uncompress2(out.data(), &outSize, body.data() + 5, &inSize), Z_OK);
    EXPECT_EQ(inSize, body.size() - 5);  // the stream ends where the message does
    out.resize(outSize);
    return out;
}

// A compressed body made by zlib with the given level and strategy, as another peer would.
Bytes zlibMade(const Bytes& message, int level, int strategy) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    Bytes z(deflateBound(&zs, static_cast<uLong>(message.size())));
    zs.next_in = const_cast<Bytef*>(message.data());
    zs.avail_in = static_cast<uInt>(message.size());
    zs.next_out = z.data();
    zs.avail_out = static_cast<uInt>(z.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    z.resize(zs.total_out);
    deflateEnd(&zs);
    Bytes out{kZlibCompressed};
    putU32(out, static_cast<std::uint32_t>(message.size()));
    out.insert(out.end(), z.begin(), z.end());
    return out;
}

// What the server sends, zlib's own inflate reads: every sample answer (compressed whatever its
// size) and a 20,000-row set.
TEST(ZlibInterop, ZlibInflatesWhatTheFilterCompresses) {
    std::vector<Answer> answers = test::sampleAnswers();
    answers.push_back(largeRowSet());
    ZlibFilter everything(0, 64 << 20);
    for (const Answer& answer : answers) {
        const Bytes message = encodeAnswer(answer);
        const Bytes body = everything.encode(message);
        EXPECT_EQ(zlibInflate(body), message) << answer.sequence;
    }
}

// What zlib makes, the filter reads: every sample request and answer and the large messages,
// at zlib's fastest, default and best levels and its Huffman-only and run-length strategies.
TEST(ZlibInterop, FilterInflatesWhatZlibCompresses) {
    std::vector<Bytes> messages;
    for (const Request& r : test::sampleRequests()) messages.push_back(encodeRequest(r));
    for (const Answer& a : test::sampleAnswers()) messages.push_back(encodeAnswer(a));
    messages.push_back(encodeRequest(largeApplyUpdates()));
    messages.push_back(encodeAnswer(largeRowSet()));
    const std::pair<int, int> flavours[] = {
        {Z_BEST_SPEED, Z_DEFAULT_STRATEGY},       {Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY},
        {Z_BEST_COMPRESSION, Z_DEFAULT_STRATEGY}, {Z_DEFAULT_COMPRESSION, Z_HUFFMAN_ONLY},
        {Z_DEFAULT_COMPRESSION, Z_RLE},           {Z_NO_COMPRESSION, Z_DEFAULT_STRATEGY}};
    ZlibFilter zlib(kDefaultCompressMoreThan, 64 << 20);
    for (const Bytes& message : messages) {
        for (const auto& [level, strategy] : flavours) {
            EXPECT_EQ(zlib.decode(zlibMade(message, level, strategy)), message)
                << message.size() << " bytes, level " << level << ", strategy " << strategy;
        }
    }
}

// The whole chain with the 20,000-row answer: the server's send chain against the client's
// receive chain, and the payload deciphered then inflated by zlib.
TEST(ZlibInterop, LargeAnswerThroughTheChain) {
    auto send = chain(FilterChain::Direction::Send, test::kKey, 64 << 20);
    auto receive = chain(FilterChain::Direction::Receive, test::kKey, 64 << 20);
    const Bytes message = encodeAnswer(largeRowSet());
    Bytes wire = send.process(message);
    EXPECT_LT(wire.size(), message.size() / 3);
    EXPECT_EQ(receive.process(wire), message);
    Bytes again = chain(FilterChain::Direction::Send, test::kKey, 64 << 20).process(message);
    Pc1Cipher(test::kKey).decrypt(again);
    EXPECT_EQ(zlibInflate(again), message);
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
