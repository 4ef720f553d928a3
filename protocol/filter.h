#pragma once
// Transport filters. The server's greeting lists its filters outermost first ("PC1" then
// "ZLibCompression"): a message going out passes them from the last to the first (compress, then
// encipher) and a message coming in from the first to the last (decipher, then decompress).
// Filters may keep state across messages (PC1 is one stream per direction), so a connection owns
// one FilterChain for what it sends and another for what it receives. Not thread-safe.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/format.h"
#include "protocol/pc1.h"

namespace kavix::protocol {

// A filter as the greeting announces it: its id and its parameters as texts.
struct FilterConfig {
    std::string id;
    std::vector<std::pair<std::string, std::string>> params;
    bool operator==(const FilterConfig&) const = default;
};

// Values each side holds locally and never sends.
struct FilterSecrets {
    std::string cipherKey;  // TransportCipherKey, 16 characters
};

class Filter {
  public:
    virtual ~Filter() = default;
    virtual std::string_view id() const = 0;
    // Outgoing direction: replaces data[from..], the message, with its encoded form; the bytes
    // before `from` (room for a frame header) are kept. Throws EProtocolError when the result
    // would break a limit.
    virtual void encodeIn(Bytes& data, std::size_t from) = 0;
    // Incoming direction, in place. Throws EProtocolError on input that this filter cannot have
    // produced.
    virtual void decodeIn(Bytes& data) = 0;
    Bytes encode(Bytes message) {
        encodeIn(message, 0);
        return message;
    }
    Bytes decode(Bytes message) {
        decodeIn(message);
        return message;
    }
    // The largest message this filter may produce or accept from now on (filters that have none
    // ignore it).
    virtual void setMaxMessageSize(std::size_t) {}
};

// "PC1": enciphers or deciphers with one continuous PC1 stream.
class Pc1Filter final : public Filter {
  public:
    explicit Pc1Filter(std::string_view key) : cipher_(key) {}
    std::string_view id() const override;
    void encodeIn(Bytes& data, std::size_t from) override;
    void decodeIn(Bytes& data) override;

  private:
    Pc1Cipher cipher_;
};

// The compression level of "ZLibCompression": libdeflate's fastest (see docs/performance.md,
// "Compression", for the levels measured).
inline constexpr int kZlibCompressionLevel = 1;

// "ZLibCompression": a message longer than `compressMoreThan` bytes is deflated whole into a
// standard zlib stream (RFC 1950) at kZlibCompressionLevel; a shorter one is kept. A one-byte
// mark tells which. Decoding takes any zlib stream, never produces more than `maxMessageSize`
// bytes whatever the stream claims, and encoding never returns more. Holds no compression state:
// each thread has one libdeflate compressor and decompressor for every connection it serves.
class ZlibFilter final : public Filter {
  public:
    ZlibFilter(std::size_t compressMoreThan, std::size_t maxMessageSize);
    ~ZlibFilter() override;
    std::string_view id() const override;
    void encodeIn(Bytes& data, std::size_t from) override;
    void decodeIn(Bytes& data) override;
    void setMaxMessageSize(std::size_t maxMessageSize) override;

  private:
    std::size_t compressMoreThan_;
    std::size_t maxMessageSize_;
};

// The server's chain: PC1 then ZLibCompression(CompressMoreThan = compressMoreThan).
// The cipher key is not part of it: it never goes on the wire.
std::vector<FilterConfig> standardFilters(std::size_t compressMoreThan = kDefaultCompressMoreThan);

// One filter from its announced form. Throws EProtocolError for an unknown id, a missing or
// malformed parameter, or (PC1) a key that is not 16 bytes.
std::unique_ptr<Filter> makeFilter(const FilterConfig& config, const FilterSecrets& secrets,
                                   std::size_t maxMessageSize);

class FilterChain {
  public:
    enum class Direction { Send, Receive };

    // An empty chain passes messages unchanged.
    explicit FilterChain(Direction direction) : direction_(direction) {}
    FilterChain(Direction direction, std::vector<std::unique_ptr<Filter>> outermostFirst)
        : direction_(direction), filters_(std::move(outermostFirst)) {}
    // Builds every filter of `configs` (outermost first) with makeFilter.
    static FilterChain build(Direction direction, const std::vector<FilterConfig>& configs,
                             const FilterSecrets& secrets, std::size_t maxMessageSize);

    // Send: message in, frame payload out. Receive: frame payload in, message out.
    // Throws EProtocolError. On receive the stream is then out of step: drop the connection. On
    // send, with PC1 outermost, nothing was enciphered (the zlib filter checks its limit first).
    Bytes process(Bytes data);
    // The same in place. Send only: data[from..] is the message, the bytes before `from` (a frame
    // header's room) are kept. Receive: `from` must be 0.
    void processIn(Bytes& data, std::size_t from = 0);
    void setMaxMessageSize(std::size_t maxMessageSize);

    Direction direction() const { return direction_; }
    std::size_t size() const { return filters_.size(); }

  private:
    Direction direction_;
    std::vector<std::unique_ptr<Filter>> filters_;
};

}  // namespace kavix::protocol
