#pragma once
// MessagePack encoding of the protocol's messages (docs/protocol.md, "Messages").
// Decoding takes untrusted bytes: anything malformed, truncated, trailing or out of range throws
// EProtocolError and nothing else. Stateless and thread-safe.
#include "protocol/bytes.h"
#include "protocol/messages.h"

namespace kavix::protocol {

Bytes encodeGreeting(const Greeting& greeting);
Greeting decodeGreeting(ByteView bytes);

Bytes encodeRequest(const Request& request);
Request decodeRequest(ByteView bytes);

Bytes encodeAnswer(const Answer& answer);
Answer decodeAnswer(ByteView bytes);

// One typed value on its own, for tests and tools.
Bytes encodeValue(const Value& value);
Value decodeValue(ByteView bytes);

}  // namespace kavix::protocol
