#pragma once
// Transport-independent protocol state of one connection: bytes in, messages out, and the
// reverse. The socket code (server or client) only moves bytes; tests run both sides back to back.
// One object per connection side, used by one thread at a time. Every method that takes peer
// bytes throws EProtocolError on a broken stream; the connection must then be closed (the
// cipher streams are out of step and cannot recover). encode() throws EProtocolError for a
// message above the peer's maximum before anything is enciphered: the connection stays usable
// and may send an error instead.
#include <cstddef>
#include <optional>
#include <string>

#include "protocol/bytes.h"
#include "protocol/filter.h"
#include "protocol/format.h"
#include "protocol/frame.h"
#include "protocol/messages.h"

namespace kavix::protocol {

struct CodecConfig {
    std::string cipherKey;  // TransportCipherKey: 16 characters, never sent
    std::size_t maxFrameSize = kDefaultMaxFrameSize;  // largest frame payload and message we accept
    std::size_t compressMoreThan =
        kDefaultCompressMoreThan;  // server only: announced in the greeting
};

// Shared byte handling of both sides; not used on its own.
class CodecBase {
  public:
    // Hands over bytes read from the socket. Cheap: parsing happens in next...().
    void feed(ByteView bytes);
    // True while a frame has started but not completed (for a stalled-frame timeout).
    bool midFrame() const;
    std::size_t maxFrameSize() const { return config_.maxFrameSize; }

  protected:
    explicit CodecBase(CodecConfig config);
    // The next complete frame payload from the fed bytes, if any.
    std::optional<Bytes> nextFrame();
    // Message -> frame bytes through the send chain, in place: `frame` holds kFrameHeaderSize
    // bytes of room, then the message.
    Bytes frameOut(Bytes frame);
    // Frame payload -> message through the receive chain.
    Bytes messageIn(Bytes payload);
    // Switches the filters on; what this side sends must fit `sendLimit` (the peer's maximum).
    void startFilters(const std::vector<FilterConfig>& configs, std::size_t sendLimit);
    // The largest frame and message taken from the peer from the next frame on.
    void setReceiveLimit(std::size_t limit);

    CodecConfig config_;
    FrameParser parser_;
    Bytes input_;
    std::size_t inputPos_ = 0;
    std::size_t sendLimit_;
    std::size_t receiveLimit_;
    FilterChain send_{FilterChain::Direction::Send};
    FilterChain receive_{FilterChain::Direction::Receive};
};

// The server side. Order of use: greeting(), then feed()/nextRequest() and encode() answers.
// The first request is always Authenticate; until the server encodes Accepted for it, any other
// request is a protocol error, and frames and messages are held to
// kPreAuthenticationMaxFrameSize. After ErrorAnswer to Authenticate, or Goodbye, close.
// Decoding a request takes at most kDecodeMemoryFactor times the receive limit.
class ServerCodec final : public CodecBase {
  public:
    explicit ServerCodec(CodecConfig config);

    // The greeting frame (clear text). Call once, first; it switches the filters on.
    Bytes greeting();
    std::optional<Request> nextRequest();
    Bytes encode(const Answer& answer);

    bool authenticated() const { return state_ == State::Authenticated; }

  private:
    enum class State { Fresh, AwaitingAuthentication, Authenticating, Authenticated, Closed };
    State state_ = State::Fresh;
};

// The client side. Order of use: feed() until greetingReceived(), then encode() an Authenticate
// request, then requests and nextAnswer().
class ClientCodec final : public CodecBase {
  public:
    explicit ClientCodec(CodecConfig config);

    // Parses the greeting once enough bytes are in. Throws EProtocolError for another protocol,
    // an unsupported version, a filter this library does not know, or a chain whose outermost
    // filter is not PC1 (credentials would otherwise travel in clear).
    // What the client sends is then held to the smaller of its own and the server's maximum.
    bool greetingReceived();
    const Greeting& greeting() const { return *greeting_; }  // precondition: greetingReceived()

    Bytes encode(const Request& request);  // precondition: greetingReceived()
    std::optional<Answer> nextAnswer();
    // The next answer's message (deciphered and decompressed), not yet decoded: decodeAnswer
    // reads it. For a client that acts on part of an answer before it decodes the rest.
    std::optional<Bytes> nextAnswerMessage();

  private:
    std::optional<Greeting> greeting_;
    bool authenticationSent_ = false;
};

}  // namespace kavix::protocol
