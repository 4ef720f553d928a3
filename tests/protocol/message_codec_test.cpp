/*
 * Checks the MessagePack form of requests, answers, greetings and single values in both
 * directions. Sample messages are encoded and decoded again to prove that nothing is lost, while
 * crafted, truncated and randomly damaged bytes must end in EProtocolError or a normal decoding.
 * The crafted bytes come from small helpers that call the msgpack library directly, so they do not
 * depend on the encoder under test. Further tests cover what surrounds decoding: the wording of
 * errors, the repair of broken UTF-8, the memory budget, the peek at a row set's end and the least
 * size of a row.
 */
#include "protocol/message_codec.h"

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include <limits>
#include <random>

#include "common/errors.h"
#include "message_samples.h"
#include "protocol/filter.h"
#include "test_support.h"

namespace kavix::protocol {
namespace {

// Packs a MessagePack array of the arguments, to craft messages the encoder would never write.
template <class... T>
Bytes pack(const T&... parts) {
    // A tuple packs as an array of its elements, so pack(4, 1) gives 92 04 01: kind 4 with
    // sequence 1. Nested tuples become nested arrays.
    msgpack::sbuffer buf;
    msgpack::pack(buf, std::make_tuple(parts...));
    return Bytes(buf.data(), buf.data() + buf.size());
}

template <class T>
Bytes packOne(const T& v) {
    // Writes the value bare, with no array around it; the greeting tests join such pieces into a
    // map by hand.
    msgpack::sbuffer buf;
    msgpack::pack(buf, v);
    return Bytes(buf.data(), buf.data() + buf.size());
}

// Packs as the single byte c0. The read and parameter requests below use it where a list or text
// is absent.
const msgpack::type::nil_t nil;

// A CallMethod request carrying one crafted value.
template <class... T>
Bytes callWithValue(const T&... value) {
    // The outer tuple is the list of inputs and the inner one a single value, whose first element
    // is its type number. callWithValue(7, 2024, 2, 29) thus carries one input [7, 2024, 2, 29],
    // and a call without arguments carries an empty array as its value.
    return pack(2, 1, "TServerMethods1.KAVIX_X", std::make_tuple(std::make_tuple(value...)));
}

TEST(MessageCodec, RoundTripsEveryValueType) {
    // One flag for each type number from 0 to Blob. The size relies on Blob having the highest
    // number: a type numbered after it would index past the end until this line is changed.
    std::vector<bool> seen(static_cast<int>(ValueType::Blob) + 1);
    for (const auto& v : test::sampleValues()) {
        SCOPED_TRACE(v.toText());
        seen[static_cast<int>(v.type())] = true;
        const Value back = decodeValue(encodeValue(v));
        // The type is asserted before the rest because the typed reads below make sense only when
        // it has survived the trip.
        ASSERT_EQ(back.type(), v.type());
        EXPECT_EQ(back, v);
        if (const auto* d = v.getIf<Decimal>()) {
            // Value equality on decimals is numeric: the scale and precision must travel too.
            EXPECT_EQ(back.get<Decimal>().scale, d->scale);
            EXPECT_EQ(back.get<Decimal>().precision, d->precision);
            EXPECT_EQ(back.get<Decimal>().toString(), d->toString());
        }
        // -0.0 compares equal to 0.0, so value equality alone would not notice a lost sign.
        if (const auto* x = v.getIf<double>()) {
            EXPECT_EQ(std::signbit(back.get<double>()), std::signbit(*x));
        }
    }
    for (std::size_t t = 0; t < seen.size(); ++t)
        EXPECT_TRUE(seen[t]) << valueTypeName(ValueType(t));
}

// The example of docs/protocol.md, byte for byte: the wire format must not drift.
TEST(MessageCodec, MatchesTheDocumentedExample) {
    // Read byte by byte: 94 is an array of four, 02 the kind, 02 the sequence, d9 22 a string of
    // 34 bytes. After the method name, 91 opens a list of one input, 92 its pair of type and
    // content, 06 is the type and a6 a string of six bytes.
    const Request call{2, CallMethod{"TServerMethods1.KAVIX_RetrieveMenu", {Value("SMITHJ")}}};
    EXPECT_EQ(test::toHex(encodeRequest(call)),
              "940202d922" + test::toHex(test::bytesOf("TServerMethods1.KAVIX_RetrieveMenu")) +
                  "919206a6" + test::toHex(test::bytesOf("SMITHJ")));
}

TEST(MessageCodec, RoundTripsEveryRequest) {
    const auto samples = test::sampleRequests();
    // Sized by the variant itself, so a request kind added without a sample fails the check at the
    // end, even though nothing here names it.
    std::vector<bool> seen(std::variant_size_v<RequestBody>);
    for (const auto& r : samples) {
        seen[r.body.index()] = true;
        EXPECT_EQ(decodeRequest(encodeRequest(r)), r) << "request kind " << r.body.index();
    }
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_TRUE(seen[i]) << "no sample of request kind " << i;
}

TEST(MessageCodec, RoundTripsEveryAnswer) {
    const auto samples = test::sampleAnswers();
    // As for requests: an answer kind that has no sample leaves its flag unset and fails below.
    std::vector<bool> seen(std::variant_size_v<AnswerBody>);
    for (const auto& a : samples) {
        seen[a.body.index()] = true;
        EXPECT_EQ(decodeAnswer(encodeAnswer(a)), a) << "answer kind " << a.body.index();
    }
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_TRUE(seen[i]) << "no sample of answer kind " << i;
}

TEST(MessageCodec, RoundTripsTheGreeting) {
    Greeting g;
    g.filters = standardFilters();
    g.maxFrameSize = 16 * 1024 * 1024;
    EXPECT_EQ(decodeGreeting(encodeGreeting(g)), g);
}

// A later version may add greeting keys; this one skips them.
TEST(MessageCodec, GreetingSkipsUnknownKeys) {
    msgpack::sbuffer buf;
    msgpack::packer<msgpack::sbuffer> pk(buf);
    // The count covers the unknown pair as well. That pair sits between two known ones and holds
    // an array, so the decoder must step over the whole array to find "version" as its next key.
    pk.pack_map(5);
    pk.pack(std::string("protocol")), pk.pack(std::string("kavix"));
    pk.pack(std::string("future")), pk.pack(std::make_tuple(1, 2, 3));
    pk.pack(std::string("version")), pk.pack(1);
    pk.pack(std::string("filters")), pk.pack_array(0);
    pk.pack(std::string("maxFrameSize")), pk.pack(4096);
    const auto g = decodeGreeting(Bytes(buf.data(), buf.data() + buf.size()));
    EXPECT_EQ(g.protocol, "kavix");
    EXPECT_EQ(g.maxFrameSize, 4096u);
}

// One refused message. The name appears in the failure output and says which single rule the bytes
// break.
struct Malformed {
    const char* name;
    Bytes bytes;
};

// Builds the table of requests that must be refused. Entries keep the rest of the message right
// and spoil one thing, so when the layout of a request changes, its entries have to follow;
// otherwise they would still be refused, but for the wrong reason.
std::vector<Malformed> malformedRequests() {
    const auto str = [](std::size_t n) { return std::string(n, 'x'); };
    Bytes deep(200, 0x91);  // 200 nested one-element arrays
    deep.push_back(0xc0);
    // A complete, valid request with one more nil behind it: the decoder has to notice that bytes
    // remain after the message.
    Bytes trailing = encodeRequest({1, ListProviders{}});
    trailing.push_back(0xc0);
    // Wraps one crafted parameter in a list of one, since the parameters of a request travel as an
    // array of arrays.
    const auto params = [](auto... p) { return std::make_tuple(std::make_tuple(p...)); };
    return {
        {"empty", {}},
        {"reserved byte", {0xc1}},
        {"not an array", packOne(42)},
        {"kind only", pack(2)},
        {"kind zero", pack(0, 1)},
        {"kind after the last", pack(10, 1)},
        {"answer kind in a request", pack(0x41, 1)},
        {"negative sequence", pack(4, -1)},
        {"sequence above 32 bits", pack(4, 4294967296LL)},
        {"sequence as text", pack(4, "1")},
        {"extra field", pack(4, 1, "x")},
        {"missing field", pack(2, 1, "TServerMethods1.KAVIX_X")},
        {"inputs not an array", pack(2, 1, "TServerMethods1.KAVIX_X", 5)},
        {"method as binary", pack(3, 1, std::vector<char>{'a'})},
        {"password as integer", pack(1, 1, "user", 12345, "tcp/ip")},
        {"trailing bytes", trailing},
        {"array header claims 4G elements", test::fromHex("ddffffffff")},
        {"map header claims 4G pairs", test::fromHex("dfffffffff")},
        {"string header claims 4 GiB", test::fromHex("930201dbffffffff")},
        {"nested too deeply", deep},
        {"ext where a string belongs", test::fromHex("930301d40100")},
        {"value: empty array", callWithValue()},
        {"value: unknown type", callWithValue(11, 1)},
        {"value: negative type", callWithValue(-1)},
        {"value: null with payload", callWithValue(0, 1)},
        {"value: boolean as integer", callWithValue(1, 1)},
        {"value: int32 too large", callWithValue(2, 2147483648LL)},
        {"value: int32 too small", callWithValue(2, -2147483649LL)},
        {"value: int64 too large", callWithValue(3, std::numeric_limits<std::uint64_t>::max())},
        {"value: double as text", callWithValue(4, "1.5")},
        {"value: string as binary", callWithValue(6, std::vector<char>{'a'})},
        {"value: blob as string", callWithValue(10, "abc")},
        {"value: date 30 February", callWithValue(7, 2019, 2, 30)},
        {"value: date 29 February 2023", callWithValue(7, 2023, 2, 29)},
        {"value: date year 0", callWithValue(7, 0, 1, 1)},
        {"value: date month 13", callWithValue(7, 2019, 13, 1)},
        {"value: date without day", callWithValue(7, 2019, 1)},
        {"value: time 24:00:00", callWithValue(8, 24, 0, 0)},
        {"value: time 12:60:00", callWithValue(8, 12, 60, 0)},
        {"value: time second 60", callWithValue(8, 12, 0, 60)},
        {"value: timestamp microsecond 1000000", callWithValue(9, 2019, 7, 22, 1, 2, 3, 1000000)},
        {"value: decimal not a number", callWithValue(5, "abc", 5, 0)},
        {"value: decimal with a plus sign", callWithValue(5, "+1.0", 5, 1)},
        {"value: decimal with blanks", callWithValue(5, " 1.0", 5, 1)},
        {"value: decimal minus zero", callWithValue(5, "-0", 5, 0)},
        {"value: decimal scale differs from its text", callWithValue(5, "1.0", 5, 2)},
        {"value: decimal precision 32", callWithValue(5, "1", 32, 0)},
        {"value: decimal precision 0", callWithValue(5, "0", 0, 0)},
        {"value: decimal scale above precision", callWithValue(5, "1.234", 2, 3)},
        {"value: decimal more digits than precision", callWithValue(5, "123.4", 3, 1)},
        {"value: decimal text too long", callWithValue(5, str(40), 31, 0)},
        {"read: row count -2", pack(6, 1, "DSP_0000_System", nil, -2, false, nil)},
        {"read: params neither nil nor array", pack(6, 1, "DSP_0000_System", 7, -1, false, nil)},
        {"read: resume as integer", pack(6, 1, "DSP_0000_System", nil, -1, 0, nil)},
        {"read: command text as integer", pack(6, 1, "DSP_0000_System", nil, -1, false, 5)},
        {"param: four elements", pack(7, 1, "DSP_0002_Log", params("A", 6, 0, 0), nil)},
        {"param: unknown type",
         pack(7, 1, "DSP_0002_Log", params("A", 11, 0, 0, std::make_tuple(0)), nil)},
        {"param: unknown direction",
         pack(7, 1, "DSP_0002_Log", params("A", 6, 0, 4, std::make_tuple(0)), nil)},
        {"param: size above 32 bits",
         pack(7, 1, "DSP_0002_Log", params("A", 6, 4294967296LL, 0, std::make_tuple(0)), nil)},
        {"apply: unknown change kind",
         pack(8, 1, "P", std::vector<std::string>{},
              std::make_tuple(std::make_tuple(3, std::make_tuple(), std::make_tuple())), -1)},
        {"apply: change row of two",
         pack(8, 1, "P", std::vector<std::string>{},
              std::make_tuple(std::make_tuple(0, std::make_tuple())), -1)},
    };
}

// The crafting helpers themselves write decodable messages when the content is right, so the
// table below fails for the reason its names give.
TEST(MessageCodec, CraftedControlsDecode) {
    // 2024 is a leap year, so this date is valid, while the table refuses the same day in 2023.
    EXPECT_EQ(std::get<CallMethod>(decodeRequest(callWithValue(7, 2024, 2, 29)).body).inputs.at(0),
              Value(Date{2024, 2, 29}));
    EXPECT_EQ(std::get<CallMethod>(decodeRequest(callWithValue(5, "-1.50", 5, 2)).body)
                  .inputs.at(0)
                  .toText(),
              "-1.50");
    // The largest 32-bit integer is accepted; the table refuses 2147483648, one more.
    EXPECT_EQ(std::get<CallMethod>(decodeRequest(callWithValue(2, 2147483647)).body).inputs.at(0),
              Value(std::int32_t{2147483647}));
    EXPECT_NO_THROW(decodeRequest(pack(6, 1, "DSP_0000_System", nil, -1, false, nil)));
    EXPECT_NO_THROW(decodeRequest(
        pack(7, 1, "DSP_0002_Log",
             std::make_tuple(std::make_tuple("A", 6, 0, 0, std::make_tuple(0))), nil)));
    // Change kind 2 is accepted here and 3 is refused in the table, which pins the upper end of
    // the range.
    EXPECT_NO_THROW(decodeRequest(
        pack(8, 1, "P", std::vector<std::string>{},
             std::make_tuple(std::make_tuple(2, std::make_tuple(), std::make_tuple())), -1)));
    // Type 11 is valid for a field of a row set, although the table refuses it as the type of a
    // value or a parameter. For fields the first refused number is 12, as the answers below show.
    EXPECT_NO_THROW(decodeAnswer(
        pack(0x46, 1, std::make_tuple(std::make_tuple("A", 11, 0, 0, true, false, false)),
             std::make_tuple(), true)));
    EXPECT_NO_THROW(decodeAnswer(pack(0x48, 1, 1, std::make_tuple(std::make_tuple(0, "E", "m")))));
}

TEST(MessageCodec, RejectsMalformedRequests) {
    for (const auto& m : malformedRequests()) {
        EXPECT_THROW(decodeRequest(m.bytes), EProtocolError) << m.name;
    }
}

TEST(MessageCodec, RejectsMalformedAnswers) {
    // Kinds 0x41 and up belong to answers. The first two entries show that a request kind is
    // refused here and that 0x4a lies past the last answer kind; the others use a valid kind with
    // one wrong field.
    const Malformed cases[] = {
        {"request kind in an answer", pack(4, 1)},
        {"kind above the last", pack(0x4a, 1)},
        {"accepted with a field", pack(0x41, 1, true)},
        {"error without SQLSTATE", pack(0x42, 1, "Exception", "boom")},
        {"row wider than the fields",
         pack(0x46, 1, std::make_tuple(), std::make_tuple(std::make_tuple(std::make_tuple(0))),
              true)},
        {"field type unknown",
         pack(0x46, 1, std::make_tuple(std::make_tuple("A", 12, 0, 0, true, false, false)),
              std::make_tuple(), true)},
        {"field of six elements",
         pack(0x46, 1, std::make_tuple(std::make_tuple("A", 1, 0, 0, true, false)),
              std::make_tuple(), true)},
        {"end of data as integer", pack(0x46, 1, std::make_tuple(), std::make_tuple(), 1)},
        {"rows affected -2", pack(0x47, 1, -2)},
        {"negative error count", pack(0x48, 1, -1, std::make_tuple())},
        {"negative failed row index",
         pack(0x48, 1, 1, std::make_tuple(std::make_tuple(-1, "E", "m")))},
        {"names containing a number", pack(0x45, 1, std::make_tuple("A", 1))},
    };
    for (const auto& m : cases) {
        EXPECT_THROW(decodeAnswer(m.bytes), EProtocolError) << m.name;
    }
}

TEST(MessageCodec, RejectsMalformedGreetings) {
    // Writes all four known keys, so a refusal can only come from the filters or the maximum
    // passed in.
    const auto greeting = [](auto filters, auto max) {
        msgpack::sbuffer buf;
        msgpack::packer<msgpack::sbuffer> pk(buf);
        pk.pack_map(4);
        pk.pack(std::string("protocol")), pk.pack(std::string("kavix"));
        pk.pack(std::string("version")), pk.pack(1);
        pk.pack(std::string("filters")), pk.pack(filters);
        pk.pack(std::string("maxFrameSize")), pk.pack(max);
        return Bytes(buf.data(), buf.data() + buf.size());
    };
    // Filter parameters are texts, as in {"CompressMoreThan", "1024"}; the same number sent as an
    // integer must be refused.
    std::map<std::string, int> intParams{{"CompressMoreThan", 1024}};
    const Malformed cases[] = {
        {"an array", pack("kavix", 1)},
        {"missing fields", packOne(std::map<std::string, int>{{"version", 1}})},
        {"filter of one element", greeting(std::make_tuple(std::make_tuple("PC1")), 4096)},
        {"filter parameters as array",
         greeting(std::make_tuple(std::make_tuple("PC1", std::make_tuple())), 4096)},
        {"filter parameter as integer",
         greeting(std::make_tuple(std::make_tuple("ZLibCompression", intParams)), 4096)},
        {"negative maximum", greeting(std::make_tuple(), -1)},
    };
    for (const auto& m : cases) {
        EXPECT_THROW(decodeGreeting(m.bytes), EProtocolError) << m.name;
    }
}

// Other clients may write integers wider than needed and doubles as float32: both are MessagePack
// and are read as the values they hold.
TEST(MessageCodec, AcceptsEveryIntegerAndFloatEncoding) {
    // The number 1 in nine forms: the one-byte form, then unsigned and signed integers of 8, 16,
    // 32 and 64 bits. The prefix 92 04 makes each a request of kind 4 with that sequence.
    for (const char* sequence : {"01", "cc01", "cd0001", "ce00000001", "cf0000000000000001", "d001",
                                 "d10001", "d200000001", "d30000000000000001"}) {
        const Bytes listProviders = test::fromHex(std::string("9204") + sequence);
        EXPECT_EQ(decodeRequest(listProviders).sequence, 1u) << sequence;
    }
    // 1.5 has an exact float32 form, so widening it to double gives the same value; a number such
    // as 0.1 would not compare equal.
    const auto call = std::get<CallMethod>(decodeRequest(callWithValue(4, 1.5f)).body);
    EXPECT_EQ(call.inputs.at(0), Value(1.5));
}

// Errors name what was read, so that a peer's fault can be found from the message alone.
TEST(MessageCodec, ErrorsNameWhatWasRead) {
    // The byte strings at the end fail before any field has a meaning. dd 00001000 announces 4096
    // elements with nothing behind it, and 95 42 01 a5 61 62 announces a text of five bytes but
    // holds only "ab".
    const struct {
        Bytes bytes;
        const char* says;
    } cases[] = {
        {pack(0x46, 1, std::make_tuple(std::make_tuple(5, 1, 0, 0, true, false, false)),
              std::make_tuple(), true),
         "field name is not a string"},
        {pack(0x42, 1, "Exception", "bad \xC3\x28", ""), "error message is not valid UTF-8"},
        {pack(0x46, 1, std::make_tuple(), std::make_tuple(), 1),
         "end-of-data flag is not a boolean"},
        {pack(0x47, 1, -2), "rows affected is out of range"},
        {test::fromHex("dd00001000"), "more elements than there are bytes"},
        {test::fromHex("954201a56162"), "truncated"},
        {test::fromHex("c1"), "not MessagePack"},
    };
    for (const auto& c : cases) {
        try {
            decodeAnswer(c.bytes);
            // Reached only if decodeAnswer returns, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << c.says << ": decoded";
        } catch (const EProtocolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// Keys a later version adds are passed over whatever they hold, but still as MessagePack.
TEST(MessageCodec, GreetingSkipsAnyUnknownValue) {
    // Puts the unknown pair first, so the four known keys are read after the skipped value. If the
    // skip stopped too early or too late, they would not be found where they are expected.
    const auto greeting = [](const Bytes& future) {
        Bytes out = test::fromHex("85");  // a map of five pairs
        const auto append = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
        append(packOne(std::string("future")));
        append(future);
        append(packOne(std::string("protocol")));
        append(packOne(std::string("kavix")));
        append(packOne(std::string("version")));
        append(packOne(1));
        append(packOne(std::string("filters")));
        append(test::fromHex("90"));
        append(packOne(std::string("maxFrameSize")));
        append(packOne(4096));
        return out;
    };
    // {"a": [bin, ext, float, -1, "\xff"]}, with a text that is not UTF-8: not read, not checked.
    const Bytes nested = test::fromHex("81a16195c40101d40102cb3ff0000000000000ffa1ff");
    EXPECT_EQ(decodeGreeting(greeting(nested)).maxFrameSize, 4096u);
    // Twenty nested arrays around a nil are well-formed MessagePack, so only the depth can be the
    // reason for refusal: the nesting limit holds for skipped values too.
    Bytes deep(20, 0x91);
    deep.push_back(0xc0);
    EXPECT_THROW(decodeGreeting(greeting(deep)), EProtocolError);
    EXPECT_THROW(decodeGreeting(greeting(test::fromHex("c1"))), EProtocolError);
    // c7 05 01 announces an ext of type 1 with five bytes of data. In the joined message those
    // five would be a8 and "prot" from the next key, which leaves "o", a plain integer, where a
    // key should start.
    EXPECT_THROW(decodeGreeting(greeting(test::fromHex("c70501"))), EProtocolError);  // short ext
}

// Every strict prefix of a valid message is truncated and must be refused.
TEST(MessageCodec, RejectsEveryTruncation) {
    for (const auto& r : test::sampleRequests()) {
        const Bytes whole = encodeRequest(r);
        // Starts at zero, so the empty message is included, and stops one byte short of the whole.
        for (std::size_t n = 0; n < whole.size(); ++n) {
            ASSERT_THROW(decodeRequest(ByteView(whole).first(n)), EProtocolError)
                << r.body.index() << " cut at " << n;
        }
    }
    for (const auto& a : test::sampleAnswers()) {
        const Bytes whole = encodeAnswer(a);
        for (std::size_t n = 0; n < whole.size(); ++n) {
            ASSERT_THROW(decodeAnswer(ByteView(whole).first(n)), EProtocolError)
                << a.body.index() << " cut at " << n;
        }
    }
}

// Random damage to valid messages either still decodes or is a protocol error: never a crash,
// never another exception (the sanitizer build runs this too).
TEST(MessageCodec, SurvivesRandomDamage) {
    // The fixed seed makes a failure repeatable: the standard defines the numbers mt19937 gives,
    // and they are reduced with % because the results of the library's distributions may differ
    // between implementations.
    std::mt19937 gen(20190722);
    std::vector<Bytes> requests, answers;
    for (const auto& r : test::sampleRequests()) requests.push_back(encodeRequest(r));
    for (const auto& a : test::sampleAnswers()) answers.push_back(encodeAnswer(a));
    // Takes its message by value, so the samples stay intact for later rounds. One to four edits
    // are applied, each to the result of the one before.
    const auto damage = [&](Bytes b) {
        const int edits = 1 + static_cast<int>(gen() % 4);
        // Erasing can use up a short message; without the check for empty, the next position would
        // be computed modulo zero.
        for (int e = 0; e < edits && !b.empty(); ++e) {
            const std::size_t at = gen() % b.size();
            switch (gen() % 4) {
                case 0:
                    b[at] = static_cast<std::uint8_t>(gen());
                    break;
                case 1:
                    // Flips exactly one bit, which can turn one MessagePack type or length into a
                    // neighbouring one.
                    b[at] ^= static_cast<std::uint8_t>(1u << (gen() % 8));
                    break;
                case 2:
                    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                default:
                    // Inserts before an existing byte, so what follows shifts by one and lengths
                    // read earlier no longer fit.
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at),
                             static_cast<std::uint8_t>(gen()));
                    break;
            }
        }
        return b;
    };
    for (int i = 0; i < 20000; ++i) {
        const Bytes r = damage(requests[gen() % requests.size()]);
        // Only EProtocolError is caught. Another exception type would leave the test body and be
        // reported by GoogleTest as a failure.
        try {
            (void)decodeRequest(r);
        } catch (const EProtocolError&) {
        }
        const Bytes a = damage(answers[gen() % answers.size()]);
        try {
            (void)decodeAnswer(a);
        } catch (const EProtocolError&) {
        }
        // An answer is an array and a greeting a map, so the same damaged bytes also serve as
        // foreign input for the greeting decoder.
        try {
            (void)decodeGreeting(a);
        } catch (const EProtocolError&) {
        }
    }
}

// What the server sends is always valid UTF-8, even when a text it answers with is not (an
// error message quoting bytes from elsewhere): each broken byte goes as U+FFFD.
TEST(MessageCodec, SendsOnlyValidUtf8) {
    // C3 opens a two-byte character, but 28 cannot continue it: C3 alone is replaced and the "("
    // stays. ED A0 80 would be a surrogate, which UTF-8 forbids, and its three bytes become three
    // replacement characters.
    const Answer sent{3, ErrorAnswer{"EDatabaseError", "bad \xC3\x28 and \xED\xA0\x80 ok", ""}};
    const Answer got = decodeAnswer(encodeAnswer(sent));
    EXPECT_EQ(std::get<ErrorAnswer>(got.body).message, "bad \uFFFD( and \uFFFD\uFFFD\uFFFD ok");
    // Valid characters of two, three and four bytes must pass through unchanged.
    const Answer fine{3, ErrorAnswer{"Exception", "Grüße, 漢字, 🌱", ""}};
    EXPECT_EQ(decodeAnswer(encodeAnswer(fine)), fine);
}

// The memory that decoding a request may take is checked before anything is built: a request
// of many tiny elements is refused under a budget that an ordinary one of the same size meets.
TEST(MessageCodec, RequestsAboveTheDecodingBudgetAreRefused) {
    // 524,288 bytes. Shared among 30,000 values that leaves about 17 bytes each, whereas the
    // single text of 61,440 bytes fits several times over.
    const std::size_t budget = 8 * 64 * 1024;
    const Bytes dense =
        encodeRequest({2, CallMethod{"TServerMethods1.Echo", std::vector<Value>(30000)}});
    // Makes sure that the request is small on the wire: a null value takes two bytes, 91 00, so
    // 30,000 of them need about 60,000. The refusal therefore comes from the cost of decoding, not
    // from the size of the message.
    ASSERT_LT(dense.size(), 64u * 1024);
    try {
        decodeRequest(dense, budget);
        ADD_FAILURE() << "decoded";
    } catch (const EProtocolError& e) {
        EXPECT_NE(std::string(e.what()).find("send fewer values per message"), std::string::npos);
    }
    const Bytes text = encodeRequest(
        {2, CallMethod{"TServerMethods1.Echo", {Value(std::string(60 * 1024, 'x'))}}});
    EXPECT_EQ(decodeRequest(text, budget).sequence, 2u);
    EXPECT_EQ(decodeRequest(dense).sequence, 2u);  // no budget: the client's own answers
}

// The end-of-data flag read from a RowSet's head and last byte agrees with a full decoding, for
// the answer's own sequence only; any other answer gives nothing.
TEST(MessageCodec, PeeksTheEndOfARowSet) {
    for (const Answer& a : test::sampleAnswers()) {
        const Bytes bytes = encodeAnswer(a);
        const auto* rows = std::get_if<RowSet>(&a.body);
        // An answer that is no RowSet must give nothing, which is different from a RowSet whose
        // flag is false.
        EXPECT_EQ(peekRowSetEnd(bytes, a.sequence),
                  rows ? std::optional<bool>(rows->endOfData) : std::nullopt)
            << a.sequence;
        EXPECT_EQ(peekRowSetEnd(bytes, a.sequence + 1), std::nullopt) << a.sequence;
    }
    EXPECT_EQ(peekRowSetEnd(Bytes{}, 1), std::nullopt);
    // 95 is the array head of a RowSet answer, which has five elements, with none of them present:
    // the peek must not read past it.
    EXPECT_EQ(peekRowSetEnd(Bytes{0x95}, 1), std::nullopt);
}

// A row's least size is what it takes in a RowSet: exact for every type but decimals (whose text
// it counts at one digit) and broken UTF-8 (repaired on the way), never more.
TEST(MessageCodec, TellsTheLeastSizeOfARow) {
    // Encodes the answer with and without the row and takes the difference. The list of rows has a
    // one-byte head for zero rows as for one, so what remains is the row alone.
    const auto inRowSet = [](const Row& row) {
        return encodeAnswer({1, RowSet{{}, {row}, true}}).size() -
               encodeAnswer({1, RowSet{{}, {}, true}}).size();
    };
    // The sizes are picked to reach different MessagePack heads: -33 is just below the one-byte
    // integers, 31 is the longest text with a one-byte head, 300 and 70000 need lengths of two and
    // four bytes, and a row of 20 values no longer fits the one-byte array head, which ends at 15.
    const std::vector<Row> exact = {
        {},
        {Value(), Value(true), Value(std::int32_t{-33}), Value(std::int32_t{200}),
         Value(std::int32_t{-40000}), Value(std::int32_t{70000})},
        {Value(std::int64_t{1} << 40), Value(-2.5), Value(std::string(31, 'a')),
         Value(std::string(300, 'b')), Value(std::string(70000, 'c'))},
        {Value(Date{2019, 7, 22}), Value(Time{23, 59, 59}),
         Value(Timestamp{Date{2019, 7, 22}, Time{14, 5, 9}, 999999}), Value(Blob(10, 1)),
         Value(Blob(300, 2))},
        Row(20, Value(std::int32_t{1})),
    };
    for (const Row& row : exact) EXPECT_EQ(leastEncodedSize(row), inRowSet(row)) << row.size();
    // Both values take more room than is counted. The decimal's text has ten characters instead of
    // one digit, and the byte ff goes out as U+FFFD, which is three bytes in UTF-8.
    const Row loose = {Value(Decimal::parse("-12345.678")), Value(std::string("a\xff"))};
    EXPECT_LT(leastEncodedSize(loose), inRowSet(loose));
    // The decimal on its own, so that an overestimate there cannot hide behind the growth of the
    // repaired text.
    EXPECT_LE(leastEncodedSize({loose[0]}), inRowSet({loose[0]}));
}

}  // namespace
}  // namespace kavix::protocol
