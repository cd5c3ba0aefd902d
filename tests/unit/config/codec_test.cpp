/*
 * Checks the five-bit text codec from single symbols up to whole keyed texts. Helper functions run
 * plain bytes through the encoder and decoder with exactly sized buffers, and the tests compare
 * the results with symbols worked out by hand, with lengths, and with the original bytes. Capacity
 * tests put marker bytes behind the buffer and expect them to survive. The last test replaces the
 * heap call for its own scope, so that the encoder and both decoders run without memory.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "config/scrambled_codec.h"
#include "config_fixture.h"
#include "platform/sys_calls.h"

namespace xfer::test {
namespace {

using platform::SysCalls;
using platform::SysOverride;

// The result is read up to its terminator, which works for plain text with zero bytes too, because
// no encoded character is zero. The fill of 'x' keeps a missing terminator from passing as a zero
// already in the buffer.
std::string Encode(const std::string &plain) {
    std::vector<char> out(static_cast<size_t>(EncodedLength(static_cast<int>(plain.size()))) + 1, 'x');
    Encode5Bit(out.data(), static_cast<int>(out.size()), plain.data(), static_cast<int>(plain.size()));
    return out.data();
}

// Builds the result from the returned count rather than from the terminator, so zero bytes inside
// the decoded data are kept. The terminator must still stand directly behind the last byte.
std::string Decode(const std::string &encoded, int *count = nullptr) {
    std::vector<char> out(encoded.size() + 1, 'x');
    const int n = Decode5Bit(out.data(), static_cast<int>(out.size()), encoded.c_str(), static_cast<int>(encoded.size()));
    if (count != nullptr) *count = n;
    EXPECT_EQ('\0', out[static_cast<size_t>(n)]);
    return std::string(out.data(), static_cast<size_t>(n));
}

// The bits 01100001 01100010 01100011 regroup as 01100 00101 10001 00110 0011, which gives 12, 5,
// 17, 6 and, with one zero added to the last four bits, 6 again.
TEST(Codec, WorkedExampleAbc) {
    const std::string encoded = Encode("abc");
    const std::string expected = {EncodedChar(12), EncodedChar(5), EncodedChar(17), EncodedChar(6), EncodedChar(6)};
    EXPECT_EQ(expected, encoded);
    int count = -1;
    EXPECT_EQ("abc", Decode(encoded, &count));
    EXPECT_EQ(3, count);
}

// Encoded texts serve as section names, keys and values in a profile file. Blanks, quotes, '=',
// ';' and brackets have a meaning there, and names are matched without regard to case, so symbols
// differing only in case could make two names one.
TEST(Codec, AlphabetHasTheRequiredProperties) {
    std::set<char> seen;
    std::set<char> folded;
    for (unsigned value = 0; value < 32; ++value) {
        const char c = EncodedChar(value);
        EXPECT_GT(c, ' ');
        EXPECT_LT(static_cast<unsigned char>(c), 0x7f);
        EXPECT_EQ(nullptr, std::strchr("\"=;[]", c)) << c;
        EXPECT_EQ(value, EncodedValue(c));
        seen.insert(c);
        folded.insert(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    EXPECT_EQ(32u, seen.size());
    EXPECT_EQ(32u, folded.size()) << "two characters differ only in letter case";
}

TEST(Codec, LengthsOfEncodedAndDecodedTexts) {
    // The character count is the bit count divided by five, rounded up: 4 bytes are 32 bits and
    // need 7 characters, 639 bytes are 5112 bits and need 1023.
    const struct {
        int bytes;
        int characters;
    } cases[] = {{0, 0}, {1, 2}, {2, 4}, {3, 5}, {4, 7}, {5, 8}, {319, 511}, {639, 1023}};
    for (const auto &c : cases) {
        std::string plain(static_cast<size_t>(c.bytes), '\0');
        // The factor 37 is odd, so the pattern runs through all 256 byte values before it repeats;
        // the two long cases therefore contain zero bytes as well.
        for (int i = 0; i < c.bytes; ++i) plain[static_cast<size_t>(i)] = static_cast<char>(i * 37 + 11);
        const std::string encoded = Encode(plain);
        EXPECT_EQ(static_cast<size_t>(c.characters), encoded.size()) << c.bytes;
        int count = -1;
        EXPECT_EQ(plain, Decode(encoded, &count)) << c.bytes;
        EXPECT_EQ(c.bytes, count);
    }
    // A single character holds no whole byte.
    int count = -1;
    EXPECT_EQ("", Decode(std::string(1, EncodedChar(31)), &count));
    EXPECT_EQ(0, count);
}

TEST(Codec, FiveBytesNeedNoCompletionBits) {
    // 40 bits of ones fill eight symbols exactly.
    EXPECT_EQ(std::string(8, EncodedChar(31)), Encode(std::string(5, '\xff')));
    // One byte of ones: 5 bits, then 3 bits completed with two zeros.
    EXPECT_EQ((std::string{EncodedChar(31), EncodedChar(28)}), Encode("\xff"));
}

TEST(Codec, EveryByteValueRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(all, Decode(Encode(all)));
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const std::string encoded = Encode(one);
        EXPECT_EQ(one, Decode(encoded)) << b;
        EXPECT_EQ(std::string::npos, encoded.find_first_of("[]")) << b;
    }
    // Every 5-bit value appears somewhere in these, brackets' values included.
    EXPECT_EQ(std::string::npos, Encode(all).find_first_of("[]"));
    EXPECT_TRUE(IsEncodedText(Encode(all).c_str()));
}

TEST(Codec, EncodeNeverWritesPastItsBuffer) {
    // 639 bytes fill 1024 exactly; 640 need 1025 and give the empty text.
    for (int bytes : {639, 640}) {
        // 640 bytes are 5120 bits, which make 1024 characters and leave no room for the
        // terminator. The encoder then gives nothing at all rather than a shortened text.
        const std::string plain(static_cast<size_t>(bytes), 'q');
        std::vector<char> out(1024 + 8, '#');
        Encode5Bit(out.data(), 1024, plain.data(), bytes);
        EXPECT_EQ(bytes == 639 ? 1023u : 0u, std::strlen(out.data())) << bytes;
        for (size_t i = 1024; i < out.size(); ++i) EXPECT_EQ('#', out[i]) << bytes;
    }
}

TEST(Codec, DecodeStopsAtItsCapacity) {
    const std::string encoded = Encode(std::string(40, 'z')); // 64 characters
    std::vector<char> out(16 + 8, '#');
    // The capacity includes the terminator: of the 40 bytes in the text, 15 fit into 16.
    const int n = Decode5Bit(out.data(), 16, encoded.c_str(), static_cast<int>(encoded.size()));
    EXPECT_EQ(15, n);
    EXPECT_EQ(std::string(15, 'z'), std::string(out.data()));
    for (size_t i = 16; i < out.size(); ++i) EXPECT_EQ('#', out[i]);
    // 1638 characters are the most that decode into 1024 bytes.
    const std::string longer = Encode(std::string(1100, 'k'));
    std::vector<char> big(1024 + 8, '#');
    // 1638 characters carry 8190 bits, which is 1023 whole bytes and six bits left over. The full
    // text of 1760 characters holds more, and the capacity stops it at the same count.
    EXPECT_EQ(1023, Decode5Bit(big.data(), 1024, longer.c_str(), 1638));
    EXPECT_EQ(1023, Decode5Bit(big.data(), 1024, longer.c_str(), static_cast<int>(longer.size())));
    EXPECT_EQ('#', big[1024]);
    // A count past the text's end is cut to the text.
    EXPECT_EQ(3, Decode5Bit(big.data(), 1024, Encode("abc").c_str(), 100));
}

TEST(Codec, CharactersOutsideTheAlphabetAreNotRejected) {
    int count = -1;
    // The count follows from the length alone: four characters are 20 bits, hence two bytes.
    // Callers that must know whether a text is encoded have to ask IsEncodedText, since decoding
    // reports no error.
    const std::string decoded = Decode("a b\"", &count);
    EXPECT_EQ(2, count);
    EXPECT_FALSE(IsEncodedText("a b\""));
}

// The input holds each byte value once, so whatever the key is, a byte equal to it is among them.
// 256 bytes are 2048 bits and give 410 characters.
TEST(Codec, KeyedRoundTripsForAnyKeyAndBytesEqualToIt) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (int key : {0, 1, 0x5c, 0xa7, 0xff}) {
        ScrambleCodec codec(static_cast<unsigned char>(key));
        std::vector<char> encoded(static_cast<size_t>(EncodedLength(256)) + 1);
        codec.Encode(encoded.data(), static_cast<int>(encoded.size()), all.data(), 256);
        EXPECT_EQ(410u, std::strlen(encoded.data()));
        if (key != 0) {
            EXPECT_NE(Encode(all), std::string(encoded.data()));
        }
        std::vector<char> decoded(300, '#');
        codec.Decode(decoded.data(), static_cast<int>(decoded.size()), encoded.data(), 410);
        EXPECT_EQ(all, std::string(decoded.data(), 256)) << key;
        EXPECT_EQ('\0', decoded[256]);
    }
}

TEST(Codec, CursorsMostSignificantBitFirst) {
    BitReader reader("\xA5", 1); // 1010 0101
    EXPECT_TRUE(reader.HasMore());
    EXPECT_EQ(0x5, reader.ReadBits(3)); // 101
    EXPECT_EQ(0x0, reader.ReadBits(2)); // 00
    EXPECT_EQ(0x5, reader.ReadBits(3)); // 101
    EXPECT_FALSE(reader.HasMore());
    // Runs on into the appended zero byte, and reads zeros past it.
    EXPECT_EQ(0, reader.ReadBits(8));
    EXPECT_EQ(0, reader.ReadBits(8));

    BitWriter writer(2);
    writer.WriteBits(5, 0xFF);  // 11111
    writer.WriteBits(3, 0x102); // low byte 0x02, low 3 bits 010
    writer.WriteBits(5, 0x11);  // 10001
    EXPECT_EQ(0xFA, writer.buffer[0]);
    // The first byte is 11111 followed by 010. The 10001 fills the top five bits of the second,
    // and bitIndex 2 names the next free bit, counted from the low end.
    EXPECT_EQ(0x88, writer.buffer[1]);
    EXPECT_EQ(1, writer.byteIndex);
    EXPECT_EQ(2, writer.bitIndex);
    // Three of the eight ones still fit and turn 0x88 into 0x8F; the other five have no byte to go
    // to.
    writer.WriteBits(8, 0xFF); // past its two bytes: dropped
    EXPECT_EQ(0x8F, writer.buffer[1]);
}

TEST(Codec, AllocationFailureGivesTheEmptyText) {
    SysOverride<decltype(&::HeapAlloc)> noMemory(&SysCalls::HeapAlloc, &FailingHeapAlloc);
    char out[32];
    // The fill shows that the failing call itself writes the terminator. It is repeated before
    // each call, as the previous one has already left an empty text.
    std::memset(out, '#', sizeof out);
    Encode5Bit(out, sizeof out, "abc", 3);
    EXPECT_STREQ("", out);
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(0, Decode5Bit(out, sizeof out, "DTJYY", 5));
    EXPECT_STREQ("", out);
    ScrambleCodec codec(kProfileCodecKey);
    std::memset(out, '#', sizeof out);
    codec.Decode(out, sizeof out, "DTJYY", 5);
    EXPECT_STREQ("", out);
}

} // namespace
} // namespace xfer::test
