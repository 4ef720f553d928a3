/*
 * Exercises ServerCodec and ClientCodec against each other in memory, with no socket: bytes
 * encoded by one side are fed to the other and read back as messages. A conversation starts with
 * the server's greeting in clear, then an Authenticate request and its answer, and after that
 * ordinary requests and answers. Filter state runs on from message to message, so bytes must be
 * delivered in the order they were encoded. Well-behaved traffic goes through Pair, while tests of
 * misbehaving clients build frames from a filter chain of their own. Refusals are expected as
 * EProtocolError.
 */
#include "protocol/connection_codec.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/errors.h"
#include "message_samples.h"
#include "protocol/format.h"
#include "protocol/message_codec.h"
#include "test_support.h"

namespace kavix::protocol {
namespace {

// Both strings are long, so finding one in filtered bytes could hardly be chance.
const std::string kUser = "TransportUserAbcdefg";
const std::string kPassword = "TransportPasswordAbcdef";

// The default maximum of 1 << 20 bytes (1 MiB) is also the limit passed to encodeFrame in the
// hand-built frames below, so the two must change together.
CodecConfig config(std::string_view key = test::kKey, std::size_t max = 1 << 20) {
    return CodecConfig{std::string(key), max, kDefaultCompressMoreThan};
}

struct Malformed {
    const char* name;
    Bytes bytes;
};

bool contains(const Bytes& haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// Both sides back to back, bytes delivered in chunks of `chunk`.
struct Pair {
    ServerCodec server{config()};
    ClientCodec client{config()};
    // Must not be zero, or the loops below would never advance. The default is larger than any
    // message here, so a message arrives in one feed.
    std::size_t chunk = 1 << 30;

    void toClient(const Bytes& b) {
        // The last piece is cut to what remains: 12 bytes in chunks of 5 arrive as 5, 5 and 2.
        for (std::size_t i = 0; i < b.size(); i += chunk)
            client.feed(ByteView(b).subspan(i, std::min(chunk, b.size() - i)));
    }
    void toServer(const Bytes& b) {
        for (std::size_t i = 0; i < b.size(); i += chunk)
            server.feed(ByteView(b).subspan(i, std::min(chunk, b.size() - i)));
    }
    // Throws when nothing arrives, because the gtest ASSERT macros cannot be used in a function
    // that returns a value. Encoding and reading both advance codec state, so a round trip is also
    // a step in the conversation.
    Request roundTrip(const Request& r) {
        toServer(client.encode(r));
        auto got = server.nextRequest();
        if (!got) throw std::logic_error("request did not arrive");
        return *got;
    }
    Answer roundTrip(const Answer& a) {
        toClient(server.encode(a));
        auto got = client.nextAnswer();
        if (!got) throw std::logic_error("answer did not arrive");
        return *got;
    }
    // The order matters: the client refuses to encode before it has the greeting, and it is
    // encoding the Accepted answer that makes the server authenticated. Afterwards one filtered
    // message has gone each way, which a separately built chain must reproduce before its frames
    // can be read.
    void handshake() {
        toClient(server.greeting());
        if (!client.greetingReceived()) throw std::logic_error("no greeting");
        roundTrip(Request{1, Authenticate{kUser, kPassword}});
        roundTrip(Answer{1, Accepted{}});
    }
};

TEST(ConnectionCodec, GreetingAnnouncesTheChainInClearWithoutTheKey) {
    ServerCodec server(config());
    const Bytes greeting = server.greeting();
    for (std::string_view word : {"kavix", "PC1", "ZLibCompression", "CompressMoreThan", "1024"}) {
        EXPECT_TRUE(contains(greeting, word)) << word;
    }
    EXPECT_FALSE(contains(greeting, test::kKey));
    // The bare word is looked for as well, so a parameter of that name would fail the test
    // whatever its value.
    EXPECT_FALSE(contains(greeting, "Key"));

    ClientCodec client(config());
    client.feed(greeting);
    ASSERT_TRUE(client.greetingReceived());
    EXPECT_EQ(client.greeting().filters, standardFilters());
    // The client learns the server's maximum from the greeting; encode later holds requests to it.
    EXPECT_EQ(client.greeting().maxFrameSize, 1u << 20);
    EXPECT_EQ(client.greeting().version, kProtocolVersion);
}

TEST(ConnectionCodec, CredentialsNeverTravelInClear) {
    Pair p;
    p.toClient(p.server.greeting());
    ASSERT_TRUE(p.client.greetingReceived());
    const Bytes wire = p.client.encode(Request{1, Authenticate{kUser, kPassword}});
    EXPECT_FALSE(contains(wire, kUser));
    EXPECT_FALSE(contains(wire, kPassword));
    p.toServer(wire);
    const auto got = p.server.nextRequest();
    ASSERT_TRUE(got);
    // The request was built without a third field, and it is expected to arrive as "tcp/ip".
    EXPECT_EQ(std::get<Authenticate>(got->body), (Authenticate{kUser, kPassword, "tcp/ip"}));
}

// Every request and answer crosses the full stack (frames, zlib, PC1) intact, in any chunking.
TEST(ConnectionCodec, EveryMessageCrossesBothWays) {
    // One byte at a time splits even the four-byte length prefix; chunks of five end one byte into
    // the payload; the last size delivers whole messages.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 30}) {
        SCOPED_TRACE(chunk);
        Pair p;
        p.chunk = chunk;
        p.handshake();
        EXPECT_TRUE(p.server.authenticated());
        for (const auto& r : test::sampleRequests()) {
            // The handshake has already used Authenticate, and a second one is refused. Close is
            // kept for the end of the conversation, as Goodbye is below.
            if (std::holds_alternative<Authenticate>(r.body) ||
                std::holds_alternative<Close>(r.body))
                continue;
            EXPECT_EQ(p.roundTrip(r), r);
        }
        for (const auto& a : test::sampleAnswers()) {
            if (std::holds_alternative<Accepted>(a.body) || std::holds_alternative<Goodbye>(a.body))
                continue;
            EXPECT_EQ(p.roundTrip(a), a);
        }
        EXPECT_EQ(p.roundTrip(Request{99, Close{}}), (Request{99, Close{}}));
        EXPECT_EQ(p.roundTrip(Answer{99, Goodbye{}}), (Answer{99, Goodbye{}}));
    }
}

TEST(ConnectionCodec, LargeRowSetsAreCompressedAndArrive) {
    Pair p;
    p.handshake();
    RowSet rows;
    rows.fields = {{{"NAME", SqlType::Varchar, 200, 0, true}, false, false}};
    for (int i = 0; i < 20000; ++i)
        rows.rows.push_back({Value("Worker number " + std::to_string(i))});
    const Answer big{5, rows};
    const Bytes wire = p.server.encode(big);
    // The yardstick is the same answer encoded without filters or frame. The rows differ only in
    // their number, so they compress well below half.
    EXPECT_LT(wire.size(), encodeAnswer(big).size() / 2);
    p.toClient(wire);
    EXPECT_EQ(p.client.nextAnswer(), big);
}

TEST(ConnectionCodec, SeveralFramesInOneReadComeOutInOrder) {
    Pair p;
    p.handshake();
    Bytes both = p.server.encode(Answer{7, ValueList{{Value("Passed.")}}});
    // Encoded after the first answer and appended behind it, because the client's filters must
    // meet the frames in encoding order.
    const Bytes second = p.server.encode(Answer{8, ValueList{{Value("Failed.")}}});
    both.insert(both.end(), second.begin(), second.end());
    p.toClient(both);
    EXPECT_EQ(p.client.nextAnswer()->sequence, 7u);
    EXPECT_EQ(p.client.nextAnswer()->sequence, 8u);
    EXPECT_FALSE(p.client.nextAnswer());
}

TEST(ConnectionCodec, PartialFrameWaitsAndShowsMidFrame) {
    Pair p;
    p.handshake();
    const Bytes wire = p.client.encode(Request{2, ListProviders{}});
    p.server.feed(ByteView(wire).first(wire.size() - 1));
    // An incomplete frame gives an empty result, not an exception; midFrame() is what tells it
    // apart from having no input at all.
    EXPECT_FALSE(p.server.nextRequest());
    EXPECT_TRUE(p.server.midFrame());
    p.server.feed(ByteView(wire).last(1));
    EXPECT_TRUE(p.server.nextRequest());
    EXPECT_FALSE(p.server.midFrame());
}

TEST(ConnectionCodec, AuthenticationRejectionEndsTheConversation) {
    Pair p;
    p.toClient(p.server.greeting());
    ASSERT_TRUE(p.client.greetingReceived());
    // The codec hands over the credentials without judging them. The refusal is an ordinary
    // ErrorAnswer that the test itself sends in reply to sequence 1.
    p.roundTrip(Request{1, Authenticate{kUser, "wrong"}});
    const Answer refusal{1, ErrorAnswer{"EAuthenticationError", "rejected", ""}};
    EXPECT_EQ(p.roundTrip(refusal), refusal);
    EXPECT_FALSE(p.server.authenticated());
    // The client still encodes this request, so the exception below comes from the server's own
    // check.
    p.toServer(p.client.encode(Request{2, ListProviders{}}));
    EXPECT_THROW(p.server.nextRequest(), EProtocolError);
}

// A client that does not follow the handshake, built from the raw pieces the codec uses.
struct RawClient {
    // Starts in the state of a new connection, so its first output can be read only as the first
    // filtered message the server receives.
    FilterChain send = FilterChain::build(FilterChain::Direction::Send, standardFilters(),
                                          FilterSecrets{std::string(test::kKey)}, 1 << 20);
    Bytes frame(const Request& r) { return encodeFrame(send.process(encodeRequest(r)), 1 << 20); }
};

TEST(ConnectionCodec, ServerEnforcesTheHandshakeOrder) {
    {
        SCOPED_TRACE("a request before authenticating");
        ServerCodec server(config());
        // Called for its effect: the server will not read requests until it has produced its
        // greeting.
        server.greeting();
        server.feed(RawClient{}.frame({1, ListProviders{}}));
        EXPECT_THROW(server.nextRequest(), EProtocolError);
    }
    {
        SCOPED_TRACE("a request before the authentication is answered");
        ServerCodec server(config());
        server.greeting();
        // One instance makes both frames, so the second continues the filter stream of the first.
        // The server can then decode it and refuses it for its place in the order, as no answer
        // has been encoded yet.
        RawClient raw;
        server.feed(raw.frame({1, Authenticate{kUser, kPassword}}));
        server.feed(raw.frame({2, ListProviders{}}));
        EXPECT_TRUE(server.nextRequest());
        EXPECT_THROW(server.nextRequest(), EProtocolError);
    }
    {
        SCOPED_TRACE("authenticating twice");
        Pair p;
        p.handshake();
        // The pair's client has already sent one Authenticate, so the server's receiving filters
        // have moved on. This chain processes the same request and drops the result to catch up;
        // without that the next frame would fail as unreadable, and the test would pass for the
        // wrong reason.
        RawClient raw;
        (void)raw.send.process(
            encodeRequest({1, Authenticate{kUser, kPassword}}));  // keep the stream in step
        p.server.feed(raw.frame({2, Authenticate{kUser, kPassword}}));
        EXPECT_THROW(p.server.nextRequest(), EProtocolError);
    }
    {
        SCOPED_TRACE("reading before the greeting");
        ServerCodec server(config());
        // Nothing has been fed, so the order is checked even when there is no input; after the
        // greeting an empty buffer would just give no request.
        EXPECT_THROW(server.nextRequest(), EProtocolError);
    }
}

TEST(ConnectionCodec, ClientEnforcesTheHandshakeOrder) {
    ClientCodec client(config());
    EXPECT_THROW(client.encode({1, Authenticate{kUser, kPassword}}), EProtocolError);
    ServerCodec server(config());
    client.feed(server.greeting());
    ASSERT_TRUE(client.greetingReceived());
    // Refused encodes leave the client usable: the Authenticate that follows must still succeed.
    EXPECT_THROW(client.encode({1, ListProviders{}}), EProtocolError);
    (void)client.encode({1, Authenticate{kUser, kPassword}});
    EXPECT_THROW(client.encode({2, Authenticate{kUser, kPassword}}), EProtocolError);
}

// Framed without a filter chain, since the greeting travels in clear.
Bytes greetingFrame(Greeting g) {
    return encodeFrame(encodeGreeting(g), 1 << 20);
}

TEST(ConnectionCodec, ClientRefusesGreetingsItCannotTrust) {
    Greeting good;
    good.filters = standardFilters();
    good.maxFrameSize = 1 << 20;
    // Changes a copy, so a case differs from the good greeting only in what its lambda does. PC1
    // comes first in the standard filters, which is why erasing the first entry leaves zlib alone.
    auto with = [&](auto change) {
        Greeting g = good;
        change(g);
        return greetingFrame(g);
    };
    const Malformed cases[] = {
        {"another protocol", with([](Greeting& g) { g.protocol = "datasnap"; })},
        {"another version", with([](Greeting& g) { g.version = 2; })},
        {"no filters: credentials would go in clear", with([](Greeting& g) { g.filters.clear(); })},
        {"zlib only", with([](Greeting& g) { g.filters.erase(g.filters.begin()); })},
        {"zlib outside PC1", with([](Greeting& g) { std::swap(g.filters[0], g.filters[1]); })},
        {"PC1 twice", with([](Greeting& g) { g.filters.push_back(g.filters[0]); })},
        {"an unknown filter", with([](Greeting& g) {
             g.filters.push_back({"Rot13", {}});
         })},
        {"a tiny maximum frame", with([](Greeting& g) { g.maxFrameSize = 100; })},
        {"not a greeting", encodeFrame(test::bytesOf("hello"), 1 << 20)},
    };
    for (const auto& c : cases) {
        // A new client per case keeps leftover bytes from one greeting out of the next. The
        // refusal shows up in greetingReceived(), which throws here where it would otherwise
        // report true or false.
        ClientCodec client(config());
        client.feed(c.bytes);
        EXPECT_THROW(client.greetingReceived(), EProtocolError) << c.name;
    }
}

// After the handshake, broken input of every kind is a protocol error on the server.
TEST(ConnectionCodec, ServerRejectsBrokenFrames) {
    const auto authenticated = [] {
        auto p = std::make_unique<Pair>();
        p->handshake();
        return p;
    };
    // Encoded by one pair but fed to others. That works because the same key and the same earlier
    // messages bring their filters to the same state, as the last check of this test confirms.
    const Bytes valid = [&] {
        auto p = authenticated();
        return p->client.encode(Request{2, ListProviders{}});
    }();
    Bytes garbled = valid;
    // Index 5 is the second payload byte, after the four length bytes, so the frame still has a
    // correct length and fails on its contents.
    garbled[5] ^= 0x55;
    Bytes truncatedPayload = valid;  // a shorter frame whose length is consistent
    truncatedPayload.resize(valid.size() - 1);
    // Lowers the last byte of the big-endian length to match the removed byte, for example
    // 00000020 to 0000001f. It relies on that byte not being zero, as there is no borrow from the
    // next one.
    truncatedPayload[3] = static_cast<std::uint8_t>(truncatedPayload[3] - 1);

    // The oversized length 00100001 is 1,048,577, one more than the 1 MiB maximum. It is refused
    // from the prefix alone, with no payload sent.
    const Malformed cases[] = {
        {"oversized length", test::fromHex("00100001")},
        {"zero length", test::fromHex("00000000")},
        {"garbled payload", garbled},
        {"truncated payload", truncatedPayload},
        {"random bytes", encodeFrame(test::noise(300), 1 << 20)},
    };
    for (const auto& c : cases) {
        auto p = authenticated();
        p->server.feed(c.bytes);
        EXPECT_THROW(p->server.nextRequest(), EProtocolError) << c.name;
    }

    auto p = authenticated();
    p->server.feed(valid);
    EXPECT_TRUE(p->server.nextRequest());  // the unbroken original passes
}

// The greeting is in clear and reads the same under either key, so a mismatch first shows when the
// server decodes the Authenticate request.
TEST(ConnectionCodec, WrongKeyIsRefusedAtAuthentication) {
    ServerCodec server(config(test::kKey));
    ClientCodec client(config(test::kOtherKey));
    client.feed(server.greeting());
    ASSERT_TRUE(client.greetingReceived());
    server.feed(client.encode(Request{1, Authenticate{kUser, kPassword}}));
    EXPECT_THROW(server.nextRequest(), EProtocolError);
}

TEST(ConnectionCodec, DecompressionBombIsRefused) {
    Pair p;
    p.handshake();
    // A client that compresses an 8 MiB message for a server that takes at most 1 MiB.
    FilterChain bomber = FilterChain::build(FilterChain::Direction::Send, standardFilters(),
                                            FilterSecrets{std::string(test::kKey)}, 16 << 20);
    (void)bomber.process(
        encodeRequest({1, Authenticate{kUser, kPassword}}));  // keep the stream in step
    CallMethod call{"TServerMethods1.KAVIX_RetrieveMenu", {Value(std::string(8 << 20, 'A'))}};
    Bytes wire = bomber.process(encodeRequest({2, call}));
    // Ensures the compressed bytes fit within the frame limit. The refusal then has to come from
    // the size after decompression, not from the frame length.
    ASSERT_LT(wire.size(), std::size_t{1} << 20);
    p.server.feed(encodeFrame(wire, 1 << 20));
    EXPECT_THROW(p.server.nextRequest(), EProtocolError);
}

TEST(ConnectionCodec, ClientHoldsRequestsToTheServersMaximum) {
    ServerCodec server(config(test::kKey, 8192));
    ClientCodec client(config(test::kKey, 1 << 20));
    client.feed(server.greeting());
    ASSERT_TRUE(client.greetingReceived());
    (void)client.encode({1, Authenticate{kUser, kPassword}});
    // The 9000 bytes fit the client's own 1 MiB but not the 8192 announced by the server, so the
    // limit from the greeting must be the one applied.
    EXPECT_THROW(client.encode({2, CallMethod{"M", {Value(test::noise(9000))}}}), EProtocolError);
}

// The server answers a request whose rows do not fit in a frame with an error; the session goes on.
TEST(ConnectionCodec, RefusedSendLeavesTheStreamsInStep) {
    Pair p;
    p.handshake();
    // The first photo is twice the limit by itself. The second is 1,048,536 bytes, 40 below it,
    // and goes over only with what encoding and filtering add around it.
    for (const Bytes& photo : {test::noise(2 << 20), test::noise((1 << 20) - 40)}) {
        RowSet rows;
        rows.fields = {{{"PHOTO", SqlType::Blob, 0, 0, true}, false, false}};
        rows.rows = {{Value(photo)}};
        EXPECT_THROW(p.server.encode(Answer{3, rows}), EProtocolError) << photo.size();
    }
    const Answer after{3, ErrorAnswer{"EProtocolError", "too large", ""}};
    // Arrives intact only if the refused answers left the server's sending filters where the
    // client's receiving filters expect them. The lines below check the same for requests.
    EXPECT_EQ(p.roundTrip(after), after);
    EXPECT_THROW(p.client.encode(Request{4, CallMethod{"M", {Value(test::noise(2 << 20))}}}),
                 EProtocolError);
    EXPECT_EQ(p.roundTrip(Request{5, ListProviders{}}), (Request{5, ListProviders{}}));
}

TEST(ConnectionCodec, ConfigurationIsChecked) {
    // The constructor itself throws, so a bad key or maximum is found before any bytes are
    // exchanged. The maximum of 100 is also one a client refuses in a greeting.
    EXPECT_THROW(ServerCodec(config("short")), EProtocolError);
    EXPECT_THROW(ServerCodec(config(test::kKey, 100)), EProtocolError);
}

}  // namespace
}  // namespace kavix::protocol
