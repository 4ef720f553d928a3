// PC1-128 against the published research vectors (each row from a fresh state).
#include "protocol/pc1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "common/errors.h"
#include "test_support.h"

namespace kavix::protocol {
namespace {

using test::fromHex;
using test::kKey;
using test::kOtherKey;
using test::toHex;

// Takes the data by value because the cipher works in place, and builds a new cipher so that each
// call starts from the initial state.
Bytes encrypt(std::string_view key, Bytes data) {
    Pc1Cipher cipher(key);
    cipher.encrypt(data);
    return data;
}

// Also starts from a fresh state, so it can only undo data that was encrypted from the start of a
// stream.
Bytes decrypt(std::string_view key, Bytes data) {
    Pc1Cipher cipher(key);
    cipher.decrypt(data);
    return data;
}

// Values wrap modulo 256: with step 7, index 37 gives 259, stored as 3.
Bytes sequence(std::size_t n, unsigned step) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(step * i);
    return out;
}

struct Vector {
    const char* name;
    std::string_view key;
    Bytes plain;
    std::string_view cipherHex;
};

// Compare "zeros" with "bytes00to1f". Both start with 9e, and their second bytes, ef and ee,
// differ only by the plaintext 01, because a zero byte leaves the key unchanged. From the third
// byte on they part, since 01 has by then been mixed into the key.
std::vector<Vector> vectors() {
    const Bytes zeros(16, 0);
    return {
        {"empty", kKey, {}, ""},
        {"hello", kKey, test::bytesOf("Hello"), "d61a496e0f"},
        {"bytes00to1f", kKey, sequence(32, 1),
         "9eee0e51ceb62108fb89ecf7d18bb9757113279454aa6e36665913fba343a905"},
        {"zeros", kKey, zeros, "9eef74d7a47b25e05d73cdd716e97bb1"},
        {"other_empty", kOtherKey, {}, ""},
        {"other_hello", kOtherKey, test::bytesOf("Hello"), "d65aa4c378"},
        {"other_bytes00to1f", kOtherKey, sequence(32, 1),
         "9eb8503d02d545ee5c05ddf7d034c56b9766f0f73ea8ac6fa6672b08f0aabfdd"},
        {"other_zeros", kOtherKey, zeros, "9eb9ce7b3485a5b82839f8f97bfee085"},
        {"hello_world_one_stream", kKey, test::bytesOf("HelloWorld"), "d61a496e0f4a948ca311"},
    };
}

// Decryption starts from the published ciphertext, not from the output of encrypt, so a mistake
// made the same way in both directions still fails.
TEST(Pc1, EncryptsAndDecryptsThePublishedVectors) {
    for (const auto& v : vectors()) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(toHex(encrypt(v.key, v.plain)), v.cipherHex);
        EXPECT_EQ(decrypt(v.key, fromHex(v.cipherHex)), v.plain);
    }
}

// The digest covers the whole output; the first and last 16 bytes help to show where a mismatch
// begins.
TEST(Pc1, LongInputMatchesDigestAndEnds) {
    struct Long {
        std::string_view key, sha256, first16, last16;
    };
    const Long cases[] = {
        {kKey, "8a9086d28d1e569ea99924cf65bdf523f020dc56238cd802ad41f5bc3c6c1878",
         "9ee8808cd3b1058d7000b3b5468b073f", "f4219d80798d050e94fb4d3f7c0e36de"},
        {kOtherKey, "2c3c81321c152af6eb98a84116406e88f016c0ee10e2b04a8dd47465c7f3fe60",
         "9ebe11db357c3d1704616389b7bf0a2a", "ad4d624e8c0f15b0bff9039be0c2a7fe"},
    };
    const Bytes plain = sequence(1025, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes cipher = encrypt(c.key, plain);
        EXPECT_EQ(test::sha256Hex(cipher), c.sha256);
        EXPECT_EQ(toHex(ByteView(cipher).first(16)), c.first16);
        EXPECT_EQ(toHex(ByteView(cipher).last(16)), c.last16);
        EXPECT_EQ(decrypt(c.key, cipher), plain);
    }
}

// A connection keeps one stream per direction: the second message continues the first.
TEST(Pc1, StateCarriesAcrossCalls) {
    // worldCarried is "World" encrypted after "Hello" on the same cipher, worldFresh the same word
    // on a new one.
    struct Case {
        std::string_view key, hello, worldCarried, worldFresh;
    };
    const Case cases[] = {
        {kKey, "d61a496e0f", "4a948ca311", "c98c75134d"},
        {kOtherKey, "d65aa4c378", "739c68c0af", "c91d69d698"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Pc1Cipher stream(c.key);
        Bytes hello = test::bytesOf("Hello"), world = test::bytesOf("World");
        stream.encrypt(hello);
        stream.encrypt(world);
        EXPECT_EQ(toHex(hello), c.hello);
        EXPECT_EQ(toHex(world), c.worldCarried);
        EXPECT_EQ(toHex(encrypt(c.key, test::bytesOf("World"))), c.worldFresh);

        // The reader must take the messages in the order they were written, because the key state
        // for the second depends on the plaintext of the first.
        Pc1Cipher reader(c.key);
        reader.decrypt(hello);
        reader.decrypt(world);
        EXPECT_EQ(hello, test::bytesOf("Hello"));
        EXPECT_EQ(world, test::bytesOf("World"));
    }
}

// One corrupted byte poisons the key for the rest of the stream: the cipher does not resynchronise.
TEST(Pc1, CorruptionGarblesEverythingAfterIt) {
    const Bytes plain = test::text(64);
    Bytes cipher = encrypt(kKey, plain);
    // Bytes 0 to 2 still decrypt correctly. Byte 3 comes out with the same bit flipped, and that
    // wrong plaintext then enters the key.
    cipher[3] ^= 0x01;
    const Bytes back = decrypt(kKey, cipher);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 3, back.begin()));
    std::size_t sameAfter = 0;
    // Starts at 4 because byte 3 is certain to differ. Of the 60 bytes left, chance alone would
    // match about 60/256, well below the limit of 8.
    for (std::size_t i = 4; i < plain.size(); ++i) sameAfter += plain[i] == back[i];
    EXPECT_LT(sameAfter, 8u);
}

// The algorithm exactly as described, one round after another with the key bytes mutated in
// place. The production cipher tabulates it; the two must agree on any key and any data.
class LiteralPc1 {
  public:
    // The key must have at most 16 characters, as the copy does not check the size of k_.
    explicit LiteralPc1(std::string_view key) { std::copy(key.begin(), key.end(), k_.begin()); }
    std::uint8_t encryptByte(std::uint8_t p) {
        // The keystream byte has to be taken before p is mixed into the key; a decrypter does not
        // know p until it has that byte.
        const std::uint8_t k = keystream();
        for (auto& kb : k_) kb ^= p;
        return p ^ k;
    }

  private:
    // Runs eight rounds, one per pair of key bytes. w is chained from round to round within a
    // call, while s_ and t_ also carry over to the next byte.
    std::uint8_t keystream() {
        std::uint16_t acc = 0, w = 0;
        for (unsigned j = 0; j < 8; ++j) {
            // The high byte comes first: 0x30 and 0x31 give 0x3031.
            const std::uint16_t kw = static_cast<std::uint16_t>(k_[2 * j] * 256 + k_[2 * j + 1]);
            w = j == 0 ? kw : static_cast<std::uint16_t>(w ^ kw);
            // Reads s_ from the previous round, so it must come before the assignment to s_. The
            // unsigned constant keeps the product unsigned, and the cast keeps the low 16 bits.
            t_ = static_cast<std::uint16_t>(static_cast<std::uint16_t>(t_ + j) * 0x4E35u + s_ +
                                            0x015Au * w);
            s_ = static_cast<std::uint16_t>(0x015Au * w);
            w = static_cast<std::uint16_t>(w * 0x4E35u + 1);
            acc ^= static_cast<std::uint16_t>(w ^ t_);
        }
        // Folds 16 bits into 8: 0x12AB gives 0x12 ^ 0xAB = 0xB9.
        return static_cast<std::uint8_t>((acc >> 8) ^ (acc & 0xFF));
    }
    std::array<std::uint8_t, 16> k_{};
    std::uint16_t s_ = 0, t_ = 0;
};

TEST(Pc1, AgreesWithTheLiteralAlgorithmOnRandomKeysAndData) {
    // The fixed seed lets a failing round be repeated with the same build.
    std::mt19937 gen(1991);
    for (int round = 0; round < 50; ++round) {
        std::string key(16, ' ');
        for (auto& c : key) c = static_cast<char>(gen());  // any byte, not only letters and digits
        const Bytes plain = test::noise(1 + gen() % 3000, gen());
        LiteralPc1 literal(key);
        Bytes expected = plain;
        for (auto& b : expected) b = literal.encryptByte(b);

        // Split into calls of random sizes: the stream must not care where calls begin.
        Pc1Cipher cipher(key), reader(key);
        Bytes actual = plain;
        for (std::size_t pos = 0; pos < actual.size();) {
            // At least 1, so the loop ends, and capped at what is left: with 50 bytes to go, a
            // draw of 120 becomes 50.
            const std::size_t n = std::min<std::size_t>(1 + gen() % 200, actual.size() - pos);
            cipher.encrypt(std::span(actual).subspan(pos, n));
            pos += n;
        }
        ASSERT_EQ(actual, expected) << "round " << round;
        // Decrypts in one call what was encrypted in many.
        reader.decrypt(actual);
        ASSERT_EQ(actual, plain) << "round " << round;
    }
}

TEST(Pc1, RejectsKeysThatAreNot16Characters) {
    // Lengths 0, 15 and 17: empty, and one to each side of the valid length.
    for (std::string_view key : {"", "0123456789abcde", "0123456789abcdef0"}) {
        EXPECT_THROW(Pc1Cipher{key}, EProtocolError) << key;
    }
}

}  // namespace
}  // namespace kavix::protocol
