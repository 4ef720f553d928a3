#pragma once
// How the codec targets feed a peer's stream: raw bytes in chunks (even mode), or records that
// are enciphered and framed as a real peer would send them (odd mode).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "protocol/frame.h"
#include "protocol/pc1.h"

namespace kavix::fuzz {

// `feed(bytes)` hands bytes to the codec under test; `drain()` takes out all it decoded.
template <class Feed, class Drain>
void feedStream(FuzzInput& in, std::uint8_t mode, std::string_view key, std::size_t maxFrame,
                Feed feed, Drain drain) {
    if (mode % 2 == 0) {
        const std::size_t chunk = mode / 2 % 64 + 1;
        while (!in.empty()) {
            feed(in.take(chunk));
            drain();
        }
        return;
    }
    protocol::Pc1Cipher peer(key);
    while (!in.empty()) {
        auto body = in.record();
        if (body.empty()) continue;
        protocol::Bytes payload(body.begin(), body.end());
        peer.encrypt(payload);
        feed(protocol::encodeFrame(payload, maxFrame));
        drain();
    }
}

}  // namespace kavix::fuzz
