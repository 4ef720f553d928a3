/*
 * Moves bytes through the layers of one connection side. Incoming bytes go from feed to nextFrame,
 * then through the receive chain in messageIn, and only then to the decoder; outgoing messages are
 * encoded behind room for a header and finished by frameOut. The two sides add the order of the
 * handshake on top: the server builds its chains at construction, the client only once the
 * greeting has told it which filters to use. Since the cipher keeps its place in the stream, each
 * message must pass its chain exactly once and in order.
 */
#include "protocol/connection_codec.h"

#include <algorithm>

#include "common/errors.h"
#include "protocol/format.h"
#include "protocol/message_codec.h"

namespace kavix::protocol {

// ---- Shared ----------------------------------------------------------------------------------

namespace {

CodecConfig checked(CodecConfig config) {
    // The upper bound is the largest number a 32-bit length can carry.
    if (config.maxFrameSize < kMinMaxFrameSize || config.maxFrameSize > 0xFFFFFFFFu) {
        throw EProtocolError("The maximum frame size must lie between " +
                             std::to_string(kMinMaxFrameSize) + " and 4294967295 bytes");
    }
    return config;
}

}  // namespace

// The check runs while config_ is initialised, and config_ is declared first, so the parser and
// both limits are set from a value already known to be in range.
CodecBase::CodecBase(CodecConfig config)
    : config_(checked(std::move(config))),
      parser_(config_.maxFrameSize),
      sendLimit_(config_.maxFrameSize),
      receiveLimit_(config_.maxFrameSize) {}

void CodecBase::feed(ByteView bytes) {
    // Drop what has been parsed before growing the buffer, so it holds at most one read's worth.
    if (inputPos_ == input_.size()) {
        input_.clear();
        inputPos_ = 0;
    }
    // If unparsed bytes remain, the new ones go behind them and inputPos_ stays where it is.
    input_.insert(input_.end(), bytes.begin(), bytes.end());
}

bool CodecBase::midFrame() const {
    // Bytes that were fed but not yet parsed count as well, so drain the next...() calls before
    // relying on this for a timeout.
    return parser_.midFrame() || inputPos_ < input_.size();
}

std::optional<Bytes> CodecBase::nextFrame() {
    // The parser takes at most one frame per call. If frames of 20 and 30 bytes arrive together,
    // the first call moves inputPos_ to 20 and the second to 50, the end of the input; callers
    // therefore repeat until they get nullopt.
    const auto step = parser_.parse(ByteView(input_).subspan(inputPos_));
    inputPos_ += step.consumed;
    switch (step.result) {
        case FrameParser::Result::Good:
            return parser_.takeFrame();
        case FrameParser::Result::Bad:
            throw EProtocolError(parser_.error());
        case FrameParser::Result::NeedMore:
            break;
    }
    return std::nullopt;
}

Bytes CodecBase::frameOut(Bytes frame) {
    // Refuse before any filter runs: a cipher that has enciphered a message that is then not
    // sent would be out of step with the peer. Filters inside PC1 check their own output.
    const std::size_t size = frame.size() - kFrameHeaderSize;
    if (size > sendLimit_) {
        throw EProtocolError("Message of " + std::to_string(size) +
                             " bytes exceeds the maximum of " + std::to_string(sendLimit_));
    }
    // The offset keeps the filters off the header room. The header is completed last, because a
    // filter may change the payload's length.
    send_.processIn(frame, kFrameHeaderSize);
    completeFrame(frame, sendLimit_);
    return frame;
}

Bytes CodecBase::messageIn(Bytes payload) {
    return receive_.process(std::move(payload));
}

// Replaces both chains, which starts the cipher afresh in each direction, so it must run before
// any message has passed. The receive chain gets the full configured maximum; a lower limit has to
// be set afterwards.
void CodecBase::startFilters(const std::vector<FilterConfig>& configs, std::size_t sendLimit) {
    const FilterSecrets secrets{config_.cipherKey};
    sendLimit_ = sendLimit;
    send_ = FilterChain::build(FilterChain::Direction::Send, configs, secrets, sendLimit);
    receive_ =
        FilterChain::build(FilterChain::Direction::Receive, configs, secrets, config_.maxFrameSize);
}

void CodecBase::setReceiveLimit(std::size_t limit) {
    // The three places change together: the parser bounds the frame, the chain bounds the message
    // after decompression, and receiveLimit_ bounds the memory for decoding. With the parser
    // alone, a small frame could still unfold into a message above the limit.
    receiveLimit_ = limit;
    parser_.setMaxFrameSize(limit);
    receive_.setMaxMessageSize(limit);
}

// ---- Server ----------------------------------------------------------------------------------

ServerCodec::ServerCodec(CodecConfig config) : CodecBase(std::move(config)) {
    // Build the chain now so that a bad key fails at construction, not at the first client.
    startFilters(standardFilters(config_.compressMoreThan), config_.maxFrameSize);
    // Must follow startFilters, which gives the new receive chain the full maximum. The smaller
    // value is taken so that a configured maximum below the pre-authentication one still holds.
    setReceiveLimit(std::min(kPreAuthenticationMaxFrameSize, config_.maxFrameSize));
}

Bytes ServerCodec::greeting() {
    if (state_ != State::Fresh) throw EProtocolError("The greeting is sent once, first");
    Greeting g;
    g.filters = standardFilters(config_.compressMoreThan);
    g.maxFrameSize = config_.maxFrameSize;
    state_ = State::AwaitingAuthentication;
    // Framed directly and not through frameOut: the client has no chain yet, and the send cipher
    // must not advance for bytes the client will not decipher.
    return encodeFrame(encodeGreeting(g), config_.maxFrameSize);
}

std::optional<Request> ServerCodec::nextRequest() {
    if (state_ == State::Fresh) throw EProtocolError("Send the greeting before reading requests");
    if (state_ == State::Closed) throw EProtocolError("The connection was closed");
    auto frame = nextFrame();
    if (!frame) return std::nullopt;
    // Scaled by the limit now in force, so a client that has not signed in gets a smaller decoding
    // budget as well.
    auto request = decodeRequest(messageIn(std::move(*frame)), kDecodeMemoryFactor * receiveLimit_);
    const bool isAuthentication = std::holds_alternative<Authenticate>(request.body);
    if (state_ == State::AwaitingAuthentication) {
        if (!isAuthentication)
            throw EProtocolError("The first request must authenticate the client");
        // From here until encode has answered, a further request is an error, so a client cannot
        // send requests ahead of the verdict.
        state_ = State::Authenticating;
    } else if (state_ == State::Authenticating) {
        throw EProtocolError("A request arrived before the authentication was answered");
    } else if (isAuthentication) {
        throw EProtocolError("The client is already authenticated");
    }
    return request;
}

Bytes ServerCodec::encode(const Answer& answer) {
    if (state_ == State::Fresh) throw EProtocolError("Send the greeting before any answer");
    Bytes frame(kFrameHeaderSize);
    encodeAnswerTo(frame, answer);
    // Comes before any change of state: if the answer is too large and this throws, the server is
    // still Authenticating and an error answer can take its place.
    Bytes bytes = frameOut(std::move(frame));
    if (state_ == State::Authenticating) {
        const bool accepted = std::holds_alternative<Accepted>(answer.body);
        // Only Accepted opens the connection; any other answer to the authentication closes it.
        state_ = accepted ? State::Authenticated : State::Closed;
        if (accepted) setReceiveLimit(config_.maxFrameSize);
    } else if (std::holds_alternative<Goodbye>(answer.body)) {
        state_ = State::Closed;
    }
    return bytes;
}

// ---- Client ----------------------------------------------------------------------------------

ClientCodec::ClientCodec(CodecConfig config) : CodecBase(std::move(config)) {}

bool ClientCodec::greetingReceived() {
    if (greeting_) return true;
    auto frame = nextFrame();
    if (!frame) return false;
    // The greeting is decoded straight from its frame, without messageIn, because it is sent in
    // clear.
    auto g = decodeGreeting(*frame);
    if (g.protocol != kProtocolName) {
        throw EProtocolError("The server speaks \"" + g.protocol + "\", not " +
                             std::string(kProtocolName));
    }
    if (g.version != kProtocolVersion) {
        throw EProtocolError("The server speaks protocol version " + std::to_string(g.version) +
                             "; this client speaks version " + std::to_string(kProtocolVersion));
    }
    // Credentials follow the greeting: never without the cipher (a forged greeting could try).
    // PC1 outermost also keeps a refused send harmless: every check runs before the cipher.
    const auto pc1Count = std::count_if(g.filters.begin(), g.filters.end(),
                                        [](const FilterConfig& f) { return f.id == kPc1FilterId; });
    // PC1 must be first and occur once: a list of PC1 and then another filter passes, while an
    // empty list, PC1 in second place or PC1 twice is refused.
    if (g.filters.empty() || g.filters.front().id != kPc1FilterId || pc1Count != 1) {
        throw EProtocolError(
            "The server's filters do not start with one PC1 filter; credentials are not sent in "
            "clear");
    }
    if (g.maxFrameSize < kMinMaxFrameSize) {
        throw EProtocolError("The server announced a maximum frame size of " +
                             std::to_string(g.maxFrameSize) +
                             " bytes, below the protocol's minimum");
    }
    // The smaller maximum wins: with 1000000 announced and 500000 configured here, the client
    // sends at most 500000. The comparison is made in 64 bits so that neither value is cut.
    startFilters(g.filters, std::min<std::uint64_t>(g.maxFrameSize, config_.maxFrameSize));
    // Stored only after the filters are built, so if that throws, greeting_ stays empty and encode
    // still refuses to send credentials.
    greeting_ = std::move(g);
    return true;
}

Bytes ClientCodec::encode(const Request& request) {
    if (!greeting_) throw EProtocolError("No request can be sent before the server's greeting");
    const bool isAuthentication = std::holds_alternative<Authenticate>(request.body);
    // Equality catches both mistakes at once: true and true is a second authentication, false and
    // false is another request before the first one.
    if (isAuthentication == authenticationSent_) {
        throw EProtocolError(isAuthentication ? "The client has already authenticated"
                                              : "The first request must authenticate the client");
    }
    authenticationSent_ = true;
    Bytes frame(kFrameHeaderSize);
    encodeRequestTo(frame, request);
    return frameOut(std::move(frame));
}

std::optional<Answer> ClientCodec::nextAnswer() {
    auto message = nextAnswerMessage();
    if (!message) return std::nullopt;
    return decodeAnswer(*message);
}

std::optional<Bytes> ClientCodec::nextAnswerMessage() {
    // Handles the greeting too, so a caller may ask for answers at once; nullopt then means that
    // more bytes are needed, for the greeting or for the answer.
    if (!greetingReceived()) return std::nullopt;
    auto frame = nextFrame();
    if (!frame) return std::nullopt;
    return messageIn(std::move(*frame));
}

}  // namespace kavix::protocol
