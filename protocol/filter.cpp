#include "protocol/filter.h"

#include <zlib.h>

#include <cassert>
#include <charconv>
#include <optional>
#include <span>

#include "common/errors.h"
#include "protocol/big_endian.h"
#include "protocol/format.h"

namespace kavix::protocol {

// ---- PC1 -------------------------------------------------------------------------------------

std::string_view Pc1Filter::id() const {
    return kPc1FilterId;
}

void Pc1Filter::encodeIn(Bytes& data, std::size_t from) {
    cipher_.encrypt(std::span(data).subspan(from));
}

void Pc1Filter::decodeIn(Bytes& data) {
    cipher_.decrypt(data);
}

// ---- ZLibCompression -------------------------------------------------------------------------

namespace {

constexpr std::size_t kLengthSize = 4;
// Level 1 (fastest): see docs/protocol.md, "Throughput", for the levels measured.
constexpr int kCompressionLevel = Z_BEST_SPEED;

}  // namespace

// Set up on first use, reset per message: deflate's set-up allocates and clears about 256 KiB,
// more than compressing a message of a few KiB takes.
struct ZlibFilter::Streams {
    z_stream deflater{};
    z_stream inflater{};
    bool deflating = false;
    bool inflating = false;
    ~Streams() {
        if (deflating) deflateEnd(&deflater);
        if (inflating) inflateEnd(&inflater);
    }
    z_stream& deflate() {
        if (!deflating) {
            if (deflateInit(&deflater, kCompressionLevel) != Z_OK)
                throw EProtocolError("zlib could not start");
            deflating = true;
        } else if (deflateReset(&deflater) != Z_OK) {
            throw EProtocolError("zlib could not restart");
        }
        return deflater;
    }
    z_stream& inflate() {
        if (!inflating) {
            if (inflateInit(&inflater) != Z_OK) throw EProtocolError("zlib could not start");
            inflating = true;
        } else if (inflateReset(&inflater) != Z_OK) {
            throw EProtocolError("zlib could not restart");
        }
        return inflater;
    }
};

ZlibFilter::ZlibFilter(std::size_t compressMoreThan, std::size_t maxMessageSize)
    : compressMoreThan_(compressMoreThan),
      maxMessageSize_(std::min<std::size_t>(maxMessageSize, 0xFFFFFFFFu)),
      streams_(std::make_unique<Streams>()) {}

ZlibFilter::~ZlibFilter() = default;

void ZlibFilter::setMaxMessageSize(std::size_t maxMessageSize) {
    maxMessageSize_ = std::min<std::size_t>(maxMessageSize, 0xFFFFFFFFu);
}

std::string_view ZlibFilter::id() const {
    return kZlibFilterId;
}

void ZlibFilter::encodeIn(Bytes& data, std::size_t from) {
    const std::size_t size = data.size() - from;
    if (size > maxMessageSize_) {
        throw EProtocolError("Message of " + std::to_string(size) +
                             " bytes exceeds the maximum of " + std::to_string(maxMessageSize_));
    }
    if (size <= compressMoreThan_) {
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(from), kZlibStored);
        return;
    }
    z_stream& zs = streams_->deflate();
    const std::size_t bound = deflateBound(&zs, static_cast<uLong>(size));
    Bytes out;
    out.reserve(from + 1 + kLengthSize + bound);
    out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(from));
    out.push_back(kZlibCompressed);
    appendU32(out, static_cast<std::uint32_t>(size));
    const std::size_t head = out.size();
    out.resize(head + bound);
    zs.next_in = data.data() + from;
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = out.data() + head;
    zs.avail_out = static_cast<uInt>(bound);
    const int rc = ::deflate(&zs, Z_FINISH);
    if (rc != Z_STREAM_END)
        throw EProtocolError("zlib compression failed (" + std::to_string(rc) + ")");
    out.resize(head + zs.total_out);
    // Random data grows a little: refuse here, before the cipher outside us has run.
    if (out.size() - from > maxMessageSize_) {
        throw EProtocolError("Message of " + std::to_string(size) +
                             " bytes exceeds the maximum of " + std::to_string(maxMessageSize_) +
                             " even compressed");
    }
    data.swap(out);
}

void ZlibFilter::decodeIn(Bytes& data) {
    if (data.empty()) throw EProtocolError("Empty message after the cipher filter");
    if (data[0] == kZlibStored) {
        data.erase(data.begin());
        return;
    }
    if (data[0] != kZlibCompressed) {
        throw EProtocolError("Unknown compression mark " + std::to_string(data[0]) +
                             " (wrong cipher key or garbled data)");
    }
    if (data.size() < 1 + kLengthSize + 1) throw EProtocolError("Truncated compressed message");
    // The announced length bounds the output buffer; check it before allocating anything.
    const std::size_t length = readU32(data.data() + 1);
    if (length == 0 || length > maxMessageSize_) {
        throw EProtocolError("Compressed message announces " + std::to_string(length) +
                             " bytes, outside 1.." + std::to_string(maxMessageSize_));
    }
    Bytes out(length);
    z_stream& zs = streams_->inflate();
    zs.next_in = data.data() + 1 + kLengthSize;
    zs.avail_in = static_cast<uInt>(data.size() - 1 - kLengthSize);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = ::inflate(&zs, Z_FINISH);
    const bool full = zs.avail_out == 0;
    const bool exact = rc == Z_STREAM_END && full && zs.avail_in == 0;
    if (!exact) {
        // Output full but the stream not at its end: it holds more than it announced.
        throw EProtocolError(full && rc != Z_STREAM_END
                                 ? "Compressed message inflates beyond its announced length"
                                 : "Corrupt or truncated compressed message");
    }
    data.swap(out);
}

// ---- Building chains -------------------------------------------------------------------------

std::vector<FilterConfig> standardFilters(std::size_t compressMoreThan) {
    return {
        FilterConfig{std::string(kPc1FilterId), {}},
        FilterConfig{std::string(kZlibFilterId),
                     {{std::string(kCompressMoreThanParam), std::to_string(compressMoreThan)}}}};
}

namespace {

std::size_t parseCount(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    const auto* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, n);
    if (text.empty() || ec != std::errc() || p != end) {
        throw EProtocolError("Filter parameter " + std::string(what) + " is not a count: \"" +
                             text + "\"");
    }
    return n;
}

}  // namespace

std::unique_ptr<Filter> makeFilter(const FilterConfig& config, const FilterSecrets& secrets,
                                   std::size_t maxMessageSize) {
    if (config.id == kPc1FilterId) {
        if (!config.params.empty())
            throw EProtocolError("Filter PC1 takes no parameters on the wire");
        return std::make_unique<Pc1Filter>(secrets.cipherKey);
    }
    if (config.id == kZlibFilterId) {
        std::optional<std::size_t> threshold;
        for (const auto& [name, value] : config.params) {
            if (name != kCompressMoreThanParam || threshold) {
                throw EProtocolError("Unexpected parameter \"" + name + "\" of filter " +
                                     config.id);
            }
            threshold = parseCount(value, kCompressMoreThanParam);
        }
        if (!threshold)
            throw EProtocolError("Filter " + config.id + " lacks its parameter CompressMoreThan");
        return std::make_unique<ZlibFilter>(*threshold, maxMessageSize);
    }
    throw EProtocolError("Unknown transport filter \"" + config.id + "\"");
}

FilterChain FilterChain::build(Direction direction, const std::vector<FilterConfig>& configs,
                               const FilterSecrets& secrets, std::size_t maxMessageSize) {
    std::vector<std::unique_ptr<Filter>> filters;
    filters.reserve(configs.size());
    for (const auto& config : configs)
        filters.push_back(makeFilter(config, secrets, maxMessageSize));
    return FilterChain(direction, std::move(filters));
}

void FilterChain::setMaxMessageSize(std::size_t maxMessageSize) {
    for (auto& filter : filters_) filter->setMaxMessageSize(maxMessageSize);
}

Bytes FilterChain::process(Bytes data) {
    processIn(data);
    return data;
}

void FilterChain::processIn(Bytes& data, std::size_t from) {
    if (direction_ == Direction::Send) {
        for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) (*it)->encodeIn(data, from);
    } else {
        assert(from == 0);
        for (auto& filter : filters_) filter->decodeIn(data);
    }
}

}  // namespace kavix::protocol
