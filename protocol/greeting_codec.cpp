// The greeting on the wire: a map by key, so that a later version may add keys that this one
// passes over. Every key of the list below must be present, in any order.
#include <cstdint>

#include "protocol/message_codec.h"
#include "protocol/wire_reader.h"
#include "protocol/wire_writer.h"

namespace kavix::protocol {
namespace wire {

template <>
inline constexpr std::string_view kTupleName<FilterConfig> = "filter";
void fields(auto& v, Of<FilterConfig> auto& m) {
    v(m.id, "filter id");
    v(m.params, "filter parameters", PairNames{"filter parameter name", "filter parameter value"});
}
void fields(auto& v, Of<Greeting> auto& m) {
    v.key("protocol", m.protocol, "protocol name");
    v.key("version", m.version, "protocol version");
    v.key("filters", m.filters, "filter list");
    v.key("maxFrameSize", m.maxFrameSize, "maximum frame size");
}

// Visits the greeting's list to read the field of one key that the message holds.
struct KeyReader {
    Reader& r;
    std::string_view wanted;
    std::size_t index = 0;
    std::uint64_t found = 0;  // one bit per field of the list

    template <class T, class... Bound>
    void key(std::string_view key, T& member, std::string_view what, Bound... bound) {
        if (key == wanted) {
            r(member, what, bound...);
            found |= std::uint64_t{1} << index;
        }
        ++index;
    }
};

}  // namespace wire

Bytes encodeGreeting(const Greeting& greeting) {
    Bytes out;
    {
        wire::Writer w(out);  // trims `out` to what was written when it goes
        w.map(wire::fieldCount(greeting));
        fields(w, greeting);
    }
    return out;
}

Greeting decodeGreeting(ByteView bytes) {
    return wire::decodeWhole(bytes, [](wire::Reader& r) {
        auto& in = r.in;
        const std::size_t keys = in.map("greeting");
        Greeting g;
        std::uint64_t found = 0;
        for (std::size_t k = 0; k < keys; ++k) {
            wire::KeyReader reader{r, in.str("greeting key")};
            fields(reader, g);
            if (reader.found == 0) in.skip(1);  // a later version's key
            found |= reader.found;
        }
        if (found != (std::uint64_t{1} << wire::fieldCount(g)) - 1)
            malformed("greeting lacks a field");
        return g;
    });
}

}  // namespace kavix::protocol
