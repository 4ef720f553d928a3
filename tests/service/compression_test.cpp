/*
 * Checks at the byte level which server answers are compressed. WireClient signs in over a plain
 * socket, builds its sending filters from the server's greeting, and hands back answers with only
 * the cipher removed. The test asks for echoes whose answers have chosen sizes around the
 * threshold, then decodes each one to see that nothing was lost.
 */
#include <gtest/gtest.h>

#include <asio.hpp>

#include "common/errors.h"
#include "protocol/filter.h"
#include "protocol/format.h"
#include "protocol/frame.h"
#include "protocol/message_codec.h"
#include "protocol/pc1.h"
#include "test_server.h"

namespace kavix::testing {
namespace {

// The server's answers as they travel: deciphered, but not yet decompressed, so that the mark of
// the compression filter can be seen.
class WireClient {
  public:
    // The greeting is read without the cipher, and the sending chain can be built only from the
    // filters it names, which is why send_ is optional.
    explicit WireClient(std::uint16_t port)
        : socket_(context_), parser_(1 << 24), cipher_(kCipherKey) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
        const auto greeting = protocol::decodeGreeting(nextFrame());
        send_.emplace(protocol::FilterChain::build(protocol::FilterChain::Direction::Send,
                                                   greeting.filters, {kCipherKey}, 1 << 24));
    }

    void send(const protocol::Request& request) {
        asio::write(socket_, asio::buffer(protocol::encodeFrame(
                                 send_->process(protocol::encodeRequest(request)), 1 << 24)));
    }

    // The next answer's message after the cipher: its first byte is the compression mark.
    protocol::Bytes nextDeciphered() {
        // One cipher object serves the whole connection, so answers pass through it in the order
        // of arrival.
        auto frame = nextFrame();
        cipher_.decrypt(frame);
        return frame;
    }

  private:
    protocol::Bytes nextFrame() {
        for (;;) {
            // One read may bring several frames or part of one. Bytes behind a finished frame stay
            // in pending_, and offset_ tells the next call where to go on.
            while (offset_ < pending_.size()) {
                const auto step = parser_.parse(protocol::ByteView(pending_).subspan(offset_));
                offset_ += step.consumed;
                if (step.result == protocol::FrameParser::Result::Good) return parser_.takeFrame();
                if (step.result == protocol::FrameParser::Result::Bad)
                    throw EProtocolError(parser_.error());
            }
            // Reached only when all pending bytes are consumed, so overwriting them loses nothing.
            // The buffer is then shrunk to what was actually read.
            pending_.resize(4096);
            offset_ = 0;
            pending_.resize(socket_.read_some(asio::buffer(pending_)));
        }
    }

    asio::io_context context_;
    asio::ip::tcp::socket socket_;
    protocol::FrameParser parser_;
    protocol::Pc1Cipher cipher_;
    std::optional<protocol::FilterChain> send_;
    protocol::Bytes pending_;
    std::size_t offset_ = 0;
};

// A text whose echo answer is a message of exactly `size` bytes.
std::string textForAnswerOf(std::size_t size, std::uint32_t sequence) {
    // The encoding around the text has its own length, so the right text is found by trying: for
    // 1024, lengths 960 to 1023.
    for (std::size_t length = size - 64; length < size; ++length) {
        std::string text(length, 'k');
        const auto message = protocol::encodeAnswer({sequence, protocol::ValueList{{Value(text)}}});
        if (message.size() == size) return text;
    }
    throw std::logic_error("no text of that answer size");
}

TEST(Compression, OnlyMessagesAbove1024BytesAreCompressed) {
    TestServer server;
    server.start();
    WireClient wire(server.port());
    wire.send({1, protocol::Authenticate{kUser, kPassword, "tcp/ip"}});
    // The answer to the sign-in must be taken first, or the loop would mistake it for the first
    // echo.
    EXPECT_EQ(wire.nextDeciphered().front(), protocol::kZlibStored);

    protocol::ZlibFilter zlib(1024, 1 << 24);
    std::uint32_t sequence = 2;
    // 1024 is the last size sent as it is and 1025 the first one compressed; the mark in the first
    // byte tells which.
    for (const std::size_t size : {1023u, 1024u, 1025u, 4000u}) {
        SCOPED_TRACE(size);
        const std::string text = textForAnswerOf(size, sequence);
        wire.send({sequence, protocol::CallMethod{"TServerMethods1.Echo", {Value(text)}}});
        auto message = wire.nextDeciphered();
        EXPECT_EQ(message.front(), size > 1024 ? protocol::kZlibCompressed : protocol::kZlibStored);
        const auto plain = zlib.decode(std::move(message));
        EXPECT_EQ(plain.size(), size);
        EXPECT_EQ(protocol::decodeAnswer(plain),
                  (protocol::Answer{sequence, protocol::ValueList{{Value(text)}}}));
        ++sequence;
    }
}

}  // namespace
}  // namespace kavix::testing
