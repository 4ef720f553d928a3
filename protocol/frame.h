#pragma once
// Frames: a 4-byte big-endian payload length followed by the payload. A length of 0 or above the
// caller's maximum is a protocol error. Not thread-safe; one parser per connection direction.
#include <cstddef>
#include <string>

#include "protocol/bytes.h"

namespace kavix::protocol {

// Appends one frame holding `payload` to `out`. Throws EProtocolError when the payload is empty
// or longer than `maxFrameSize`.
void appendFrame(Bytes& out, ByteView payload, std::size_t maxFrameSize);
Bytes encodeFrame(ByteView payload, std::size_t maxFrameSize);
// Completes a frame built in place: `frame` holds kFrameHeaderSize bytes of room, then the
// payload; the room gets the header. Throws EProtocolError as appendFrame does.
void completeFrame(Bytes& frame, std::size_t maxFrameSize);

// Incremental frame parser in the style of asio's HTTP request parser: feed it bytes as they
// arrive; it answers Good (a frame is complete), Bad (the stream is broken) or NeedMore. The
// length is checked against the maximum as soon as its 4 bytes are in, before any payload is
// buffered, so a peer cannot make us reserve memory it only announces.
class FrameParser {
  public:
    enum class Result { Good, Bad, NeedMore };
    struct Step {
        Result result;
        std::size_t consumed;  // bytes of the input used; the rest belongs to later frames
    };

    explicit FrameParser(std::size_t maxFrameSize);

    // Consumes input up to the end of the current frame. After Good, take the frame with
    // takeFrame() before parsing on. After Bad, error() says why and every later call is Bad.
    Step parse(ByteView input);
    // The payload of the completed frame; the parser then starts on the next frame.
    Bytes takeFrame();

    // True while a frame has begun but is not complete (for a stalled-frame timeout).
    bool midFrame() const {
        return state_ == State::Header ? headerHave_ > 0 : state_ == State::Payload;
    }
    const std::string& error() const { return error_; }
    std::size_t maxFrameSize() const { return maxFrameSize_; }
    // Applies from the next frame header on.
    void setMaxFrameSize(std::size_t maxFrameSize);

  private:
    enum class State { Header, Payload, Complete, Broken };
    std::size_t maxFrameSize_;
    State state_ = State::Header;
    std::uint8_t header_[4] = {};
    std::size_t headerHave_ = 0;
    std::size_t length_ = 0;
    Bytes payload_;
    std::string error_;
};

}  // namespace kavix::protocol
