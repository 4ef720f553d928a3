// The server's receiving side as a peer meets it: frame parser, filter chain (PC1, zlib) and
// request decoder, behind the connection state machine. Only EProtocolError may come out.
//
// Input: a mode byte, then
//   even mode: raw bytes fed to the server in chunks of 1..64 bytes (the frame parser, and
//              whatever a peer without the key produces);
//   odd mode:  records [u16 BE length][body]; each body is what the server's zlib filter sees
//              (a mark byte, then a stored or compressed message). The target enciphers and frames
//              it as a client holding the key would, so the decoder meets the fuzzer's bytes.
#include <cstddef>
#include <cstdint>

#include "common/errors.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/stream_feeding.h"
#include "protocol/connection_codec.h"
#include "protocol/frame.h"
#include "protocol/pc1.h"

namespace {

constexpr char kKey[] = "FuzzingCipherKey";
constexpr std::size_t kMaxFrame = 1024 * 1024;

using namespace kavix::protocol;

// Serves every request the codec hands out; a first Authenticate is accepted.
void drain(ServerCodec& server) {
    while (auto request = server.nextRequest()) {
        if (std::holds_alternative<Authenticate>(request->body) && !server.authenticated()) {
            server.encode(Answer{request->sequence, Accepted{}});
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kavix::fuzz::FuzzInput in(data, size);
    ServerCodec server(CodecConfig{kKey, kMaxFrame, 1024});
    server.greeting();
    const std::uint8_t mode = in.byte();
    try {
        kavix::fuzz::feedStream(
            in, mode, kKey, kMaxFrame, [&](ByteView bytes) { server.feed(bytes); },
            [&] { drain(server); });
    } catch (const kavix::EProtocolError&) {
        // The connection would be closed: the expected end of a broken stream.
    }
    return 0;
}
