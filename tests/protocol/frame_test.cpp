/*
 * Checks how payloads travel in a byte stream, each behind its length in four big-endian bytes.
 * The sending side is exercised through encodeFrame, appendFrame and completeFrame; the receiving
 * side through FrameParser, whose parse tells how much it consumed and whether a frame is ready
 * for takeFrame. Both sides are given the maximum payload size. A bad length makes the sending
 * functions throw EProtocolError, while parse returns Bad and leaves a text in error().
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "test_support.h"

namespace kavix::protocol {
namespace {

// Counts payload bytes only. 4096 is 0x1000, so the header 00001001 used further down announces
// one byte too many.
constexpr std::size_t kMax = 4096;

TEST(Frame, HeaderIsBigEndianLength) {
    const Bytes frame = encodeFrame(test::bytesOf("abc"), kMax);
    EXPECT_EQ(test::toHex(frame), "00000003616263");
}

TEST(Frame, SendingRefusesEmptyAndOversizedPayloads) {
    EXPECT_THROW(encodeFrame({}, kMax), EProtocolError);
    EXPECT_THROW(encodeFrame(Bytes(kMax + 1, 1), kMax), EProtocolError);
    // The limit leaves the header out: a full payload of 4096 bytes gives a frame of 4100.
    EXPECT_EQ(encodeFrame(Bytes(kMax, 1), kMax).size(), kMax + 4);
}

// A frame built in place (header room, then the payload) matches one built by copying.
TEST(Frame, CompletesFramesBuiltInPlace) {
    // The four ee bytes hold the place of the length and must be overwritten with 00000003 for the
    // comparison to hold.
    Bytes frame = test::fromHex("eeeeeeee616263");
    completeFrame(frame, kMax);
    EXPECT_EQ(frame, encodeFrame(test::bytesOf("abc"), kMax));
    // Header room with nothing behind it means a payload of length zero, refused as in
    // encodeFrame.
    Bytes empty(4);
    EXPECT_THROW(completeFrame(empty, kMax), EProtocolError);
    Bytes large(4 + kMax + 1, 1);
    EXPECT_THROW(completeFrame(large, kMax), EProtocolError);
}

// Frames fed in pieces of every size come out whole and in order.
TEST(Frame, ParsesFramesSplitAnywhere) {
    const Bytes a = test::noise(1), b = test::noise(300, 2), c = test::noise(kMax, 3);
    Bytes stream;
    for (const auto* p : {&a, &b, &c}) appendFrame(stream, *p, kMax);
    for (std::size_t chunk :
         {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{7}, stream.size()}) {
        SCOPED_TRACE(chunk);
        FrameParser parser(kMax);
        std::vector<Bytes> frames;
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
            ByteView piece = ByteView(stream).subspan(pos, std::min(chunk, stream.size() - pos));
            // A piece can hold the end of one frame and the start of the next, so it is parsed
            // until used up. With chunks of 7, the first piece has the whole 5-byte frame of a and
            // two header bytes of b. A finished frame is taken before parse is called again.
            while (!piece.empty()) {
                const auto step = parser.parse(piece);
                ASSERT_NE(step.result, FrameParser::Result::Bad) << parser.error();
                piece = piece.subspan(step.consumed);
                if (step.result == FrameParser::Result::Good) frames.push_back(parser.takeFrame());
            }
        }
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0], a);
        EXPECT_EQ(frames[1], b);
        EXPECT_EQ(frames[2], c);
        EXPECT_FALSE(parser.midFrame());
    }
}

TEST(Frame, ReportsNeedMoreAndMidFrame) {
    FrameParser parser(kMax);
    EXPECT_FALSE(parser.midFrame());
    const Bytes frame = encodeFrame(test::bytesOf("hello"), kMax);
    auto step = parser.parse(ByteView(frame).first(2));
    EXPECT_EQ(step.result, FrameParser::Result::NeedMore);
    EXPECT_TRUE(parser.midFrame());
    // Two header bytes are already in; these four complete the header and bring "he", leaving
    // "llo" for the last step.
    step = parser.parse(ByteView(frame).subspan(2, 4));
    EXPECT_EQ(step.result, FrameParser::Result::NeedMore);
    EXPECT_EQ(step.consumed, 4u);
    step = parser.parse(ByteView(frame).subspan(6));
    EXPECT_EQ(step.result, FrameParser::Result::Good);
    EXPECT_EQ(parser.takeFrame(), test::bytesOf("hello"));
}

// The length is judged from the 4 header bytes alone: no payload needs to arrive.
TEST(Frame, RejectsBadLengthsFromTheHeaderAlone) {
    struct Case {
        const char* name;
        const char* header;
    };
    const Case cases[] = {
        {"zero", "00000000"},
        {"one above the maximum", "00001001"},
        {"4 GiB", "ffffffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameParser parser(kMax);
        const auto step = parser.parse(test::fromHex(c.header));
        EXPECT_EQ(step.result, FrameParser::Result::Bad);
        EXPECT_FALSE(parser.error().empty());
        // A broken stream stays broken.
        EXPECT_EQ(parser.parse(encodeFrame(test::bytesOf("x"), kMax)).result,
                  FrameParser::Result::Bad);
    }
}

TEST(Frame, AcceptsExactlyTheMaximum) {
    FrameParser parser(kMax);
    const Bytes frame = encodeFrame(Bytes(kMax, 7), kMax);
    EXPECT_EQ(parser.parse(frame).result, FrameParser::Result::Good);
    EXPECT_EQ(parser.takeFrame().size(), kMax);
}

TEST(Frame, TakingWithoutACompleteFrameIsAnError) {
    FrameParser parser(kMax);
    EXPECT_THROW(parser.takeFrame(), EProtocolError);
}

}  // namespace
}  // namespace kavix::protocol
