// The 5-bit text codec of the settings file: any bytes in, printable
// characters out (five bits per character), and back. It hides the texts from
// a casual look; it is not encryption.
#pragma once

namespace xfer {

// The key of the one keyed codec (the settings profile's member).
constexpr unsigned char kProfileCodecKey = 0xA7;

// Characters that ceil(8n/5) symbols of n bytes take (terminator not counted).
int EncodedLength(int length);

// The final character of a 5-bit value (0 to 31), after the bracket
// substitution; and back. A character outside the alphabet gives 0.
char EncodedChar(unsigned value);
unsigned char EncodedValue(char c);
// True when every character of text belongs to the final alphabet.
bool IsEncodedText(const char *text);

// Writes the 5-bit form of the first `length` bytes of source into dest, zero
// terminated. When dest cannot hold all of it, dest gets the empty text
// instead (nothing at all with no room for the terminator).
void Encode5Bit(char *dest, int destCapacity, const char *source, int length);

// Decodes the first `count` characters of source into dest and returns the
// number of bytes, which are followed by a zero byte. count is cut to the
// length of source and to what fits in destCapacity bytes with the terminator.
int Decode5Bit(char *dest, int destCapacity, const char *source, int count);

class TextCodec {
public:
    TextCodec() = default;
    virtual ~TextCodec();
    TextCodec(const TextCodec &) = delete;
    TextCodec &operator=(const TextCodec &) = delete;
};

// The 5-bit codec with every byte combined with a one-byte key first.
class ScrambleCodec : public TextCodec {
public:
    explicit ScrambleCodec(unsigned char key);
    ~ScrambleCodec() override;

    virtual void Encode(char *dest, int destCapacity, const char *text, int length) const;
    virtual void Decode(char *dest, int destCapacity, const char *source, int count) const;

    unsigned char Key() const { return key; }

private:
    unsigned char key;
};

// Reads bits, most significant first, from a private copy of a byte text that
// ends in one appended zero byte.
class BitReader {
public:
    BitReader(const char *source, int length);
    ~BitReader();
    BitReader(const BitReader &) = delete;
    BitReader &operator=(const BitReader &) = delete;

    bool HasMore() const { return byteIndex < length; }
    // The next n bits (1 to 8); past the appended zero byte it reads zeros.
    unsigned char ReadBits(int n);
    bool Ready() const { return buffer != nullptr; }

    unsigned char *buffer;
    int length;
    int byteIndex;
    int bitIndex;
};

// Writes bits, most significant first, into a private zero-filled buffer.
class BitWriter {
public:
    explicit BitWriter(int capacity);
    ~BitWriter();
    BitWriter(const BitWriter &) = delete;
    BitWriter &operator=(const BitWriter &) = delete;

    // The low n bits (1 to 8) of value; bits past the capacity are dropped.
    void WriteBits(int n, unsigned value);
    bool Ready() const { return buffer != nullptr; }

    unsigned char *buffer;
    int byteIndex;
    int bitIndex;
    int capacity;
};

} // namespace xfer
