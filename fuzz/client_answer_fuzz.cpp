// The client's receiving side: greeting parser, filter chain built from the greeting, frame
// parser and answer decoder. Only EProtocolError may come out.
//
// Input: a mode byte, then
//   even mode: raw bytes fed to the client in chunks of 1..64 bytes, greeting included (the
//              greeting travels in clear, so the fuzzer shapes it directly);
//   odd mode:  a real server greeting, then records [u16 BE length][body]; each body is what the
//              client's zlib filter sees, enciphered and framed as the server would send it.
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

void drain(ClientCodec& client) {
    while (client.nextAnswer()) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kavix::fuzz::FuzzInput in(data, size);
    ClientCodec client(CodecConfig{kKey, kMaxFrame, 1024});
    const std::uint8_t mode = in.byte();
    try {
        if (mode % 2 == 1) {
            ServerCodec server(CodecConfig{kKey, kMaxFrame, 1024});
            client.feed(server.greeting());
        }
        kavix::fuzz::feedStream(
            in, mode, kKey, kMaxFrame, [&](ByteView bytes) { client.feed(bytes); },
            [&] { drain(client); });
    } catch (const kavix::EProtocolError&) {
        // The connection would be closed: the expected end of a broken stream.
    }
    return 0;
}
