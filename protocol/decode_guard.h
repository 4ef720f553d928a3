#pragma once
// The cheap pass over a request before it is decoded, internal to protocol/: no allocation, and
// it refuses (EProtocolError) what decoding would make expensive before anything is built.
#include <cstddef>

#include "protocol/bytes.h"

namespace kavix::protocol::wire {

// Refuses `bytes` unless they are one whole MessagePack element, nested at most
// MsgpackReader::kMaxDepth deep, whose containers promise no more elements than there are bytes
// and whose decoding takes at most `budget` bytes of memory (an estimate that errs high).
void checkDecodeBudget(ByteView bytes, std::size_t budget);

}  // namespace kavix::protocol::wire
