#pragma once
// MessagePack encoding of the protocol's messages (docs/protocol.md, "Messages").
// Decoding takes untrusted bytes: anything malformed, truncated, trailing or out of range throws
// EProtocolError and nothing else; so does a string that is not valid UTF-8. Encoding never sends
// invalid UTF-8: a broken sequence in a string goes out as U+FFFD. Stateless and thread-safe.
#include <cstdint>
#include <optional>

#include "protocol/bytes.h"
#include "protocol/messages.h"

namespace kavix::protocol {

Bytes encodeGreeting(const Greeting& greeting);
Greeting decodeGreeting(ByteView bytes);

Bytes encodeRequest(const Request& request);
// Appends the encoded request to `out` (which may hold room for a frame header already).
void encodeRequestTo(Bytes& out, const Request& request);
// Refuses, before building anything, a request whose decoding would take more than
// `memoryBudget` bytes (an estimate that errs high: every element and string counted at its
// largest in-memory cost).
Request decodeRequest(ByteView bytes, std::size_t memoryBudget = SIZE_MAX);

Bytes encodeAnswer(const Answer& answer);
void encodeAnswerTo(Bytes& out, const Answer& answer);
Answer decodeAnswer(ByteView bytes);
// The end-of-data flag of `bytes` when they are a RowSet answer to `sequence`, found without
// decoding the rows (the message's head and its last byte); nothing for any other answer. A
// malformed message may pass here: decodeAnswer refuses it.
std::optional<bool> peekRowSetEnd(ByteView bytes, std::uint32_t sequence);

// The bytes that `row` takes in an encoded RowSet, at least (strings as they are, before any
// repair of broken UTF-8; a decimal at its shortest), computed without encoding it: a caller
// building an answer stops as soon as the rows cannot fit in a frame.
std::size_t leastEncodedSize(const Row& row);

// One typed value on its own, for tests and tools.
Bytes encodeValue(const Value& value);
Value decodeValue(ByteView bytes);

}  // namespace kavix::protocol
