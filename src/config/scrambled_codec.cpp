#include "config/scrambled_codec.h"

#include <windows.h>

#include <cstring>

#include "platform/heap.h"
#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

namespace {

// Value to character. Two values map to the square brackets, which the
// substitution below then replaces, so that no encoded text can be taken for
// a profile section header. Upper case letters and digits only: the profile
// reader compares names without regard to case, and trims blanks.
const char kSymbols[] = "QW[ERTYUPA2SDF3GHJK4LZ]XC5VB6NM7";
static_assert(sizeof kSymbols == 33, "32 symbols");
// Never produced by kSymbols.
constexpr char kOpenSubstitute = '8';
constexpr char kCloseSubstitute = '9';

char SubstituteBrackets(char c) {
    if (c == '[') return kOpenSubstitute;
    if (c == ']') return kCloseSubstitute;
    return c;
}

char RestoreBrackets(char c) {
    if (c == kOpenSubstitute) return '[';
    if (c == kCloseSubstitute) return ']';
    return c;
}

// Character (before substitution) to value; -1 outside the alphabet.
int SymbolValue(char c) {
    for (int value = 0; value < 32; ++value) {
        if (kSymbols[value] == c) return value;
    }
    return -1;
}

// Decoders are given capacities; this many characters decode into
// capacity - 1 whole bytes (the last symbol's spare bits land in the byte
// that the terminator then takes).
int MaxDecodableCount(int capacity) {
    const long long bits = static_cast<long long>(capacity - 1) * 8 + 7;
    const long long count = bits / 5;
    return count > 0x7fffffff ? 0x7fffffff : static_cast<int>(count);
}

} // namespace

int EncodedLength(int length) {
    if (length <= 0) return 0;
    return static_cast<int>((static_cast<long long>(length) * 8 + 4) / 5);
}

char EncodedChar(unsigned value) { return SubstituteBrackets(kSymbols[value & 31]); }

unsigned char EncodedValue(char c) {
    const int value = SymbolValue(RestoreBrackets(c));
    return static_cast<unsigned char>(value < 0 ? 0 : value);
}

bool IsEncodedText(const char *text) {
    for (; *text != '\0'; ++text) {
        if (*text == '[' || *text == ']' || SymbolValue(RestoreBrackets(*text)) < 0) return false;
    }
    return true;
}

// ---- cursors ----

BitReader::BitReader(const char *source, int length_)
    : buffer(nullptr), length(0), byteIndex(0), bitIndex(7) {
    if (length_ < 0) length_ = 0;
    buffer = static_cast<unsigned char *>(platform::HeapNew(static_cast<size_t>(length_) + 1));
    if (buffer == nullptr) return; // reads as the empty text
    if (length_ > 0) std::memcpy(buffer, source, static_cast<size_t>(length_));
    buffer[length_] = 0;
    length = length_;
}

BitReader::~BitReader() {
    // The text may be a password.
    if (buffer != nullptr) SecureZeroMemory(buffer, static_cast<size_t>(length) + 1);
    platform::HeapDelete(buffer);
}

unsigned char BitReader::ReadBits(int n) {
    unsigned result = 0;
    while (n > 0) {
        --n;
        // A read may run on into the appended zero byte, never beyond it.
        const unsigned bit = (buffer != nullptr && byteIndex <= length) ? (buffer[byteIndex] >> bitIndex) & 1u : 0u;
        result |= bit << n;
        if (bitIndex == 0) {
            bitIndex = 7;
            ++byteIndex;
        } else {
            --bitIndex;
        }
    }
    return static_cast<unsigned char>(result);
}

BitWriter::BitWriter(int capacity_) : buffer(nullptr), byteIndex(0), bitIndex(7), capacity(0) {
    if (capacity_ <= 0) return;
    buffer = static_cast<unsigned char *>(platform::HeapNew(static_cast<size_t>(capacity_)));
    if (buffer != nullptr) capacity = capacity_;
}

BitWriter::~BitWriter() {
    if (buffer != nullptr) SecureZeroMemory(buffer, static_cast<size_t>(capacity));
    platform::HeapDelete(buffer);
}

void BitWriter::WriteBits(int n, unsigned value) {
    value &= 0xffu;
    while (n > 0) {
        --n;
        if (byteIndex < capacity) buffer[byteIndex] |= static_cast<unsigned char>(((value >> n) & 1u) << bitIndex);
        if (bitIndex == 0) {
            bitIndex = 7;
            ++byteIndex;
        } else {
            --bitIndex;
        }
    }
}

// ---- unkeyed level ----

void Encode5Bit(char *dest, int destCapacity, const char *source, int length) {
    if (dest == nullptr || destCapacity <= 0) return;
    if (length < 0) length = 0;
    dest[0] = '\0';
    if (static_cast<long long>(EncodedLength(length)) + 1 > destCapacity) return;

    BitReader reader(source, length);
    if (!reader.Ready()) return;
    int out = 0;
    while (reader.HasMore()) dest[out++] = kSymbols[reader.ReadBits(5)];
    dest[out] = '\0';
    for (char *p = dest; *p != '\0'; ++p) *p = SubstituteBrackets(*p);
}

int Decode5Bit(char *dest, int destCapacity, const char *source, int count) {
    if (dest == nullptr || destCapacity <= 0) return 0;
    dest[0] = '\0';
    if (source == nullptr || count <= 0) return 0;
    const int sourceLength = sys.lstrlenA(source);
    if (count > sourceLength) count = sourceLength;
    const int limit = MaxDecodableCount(destCapacity);
    if (count > limit) count = limit;

    char *copy = static_cast<char *>(platform::HeapNew(static_cast<size_t>(sourceLength) + 1));
    if (copy == nullptr) return 0;
    std::memcpy(copy, source, static_cast<size_t>(sourceLength) + 1);
    for (char *p = copy; *p != '\0'; ++p) *p = RestoreBrackets(*p);

    int result = 0;
    {
        BitWriter writer(destCapacity);
        if (writer.Ready()) {
            for (int i = 0; i < count; ++i) {
                const int value = SymbolValue(copy[i]);
                writer.WriteBits(5, static_cast<unsigned>(value < 0 ? 0 : value));
            }
            result = writer.byteIndex;
            std::memcpy(dest, writer.buffer, static_cast<size_t>(result));
            dest[result] = '\0';
        }
    }
    platform::HeapDelete(copy);
    return result;
}

// ---- keyed level ----

TextCodec::~TextCodec() = default;

ScrambleCodec::ScrambleCodec(unsigned char key_) : key(key_) {}

ScrambleCodec::~ScrambleCodec() = default;

void ScrambleCodec::Encode(char *dest, int destCapacity, const char *text, int length) const {
    if (dest == nullptr || destCapacity <= 0) return;
    dest[0] = '\0';
    if (length < 0) length = 0;
    auto *copy = static_cast<unsigned char *>(platform::HeapNew(static_cast<size_t>(length) + 1));
    if (copy == nullptr) return;
    // A byte equal to the key becomes a zero inside the copy; the explicit
    // length carries it through.
    for (int i = 0; i < length; ++i) copy[i] = static_cast<unsigned char>(text[i]) ^ key;
    Encode5Bit(dest, destCapacity, reinterpret_cast<const char *>(copy), length);
    SecureZeroMemory(copy, static_cast<size_t>(length) + 1);
    platform::HeapDelete(copy);
}

void ScrambleCodec::Decode(char *dest, int destCapacity, const char *source, int count) const {
    if (dest == nullptr || destCapacity <= 0) return;
    dest[0] = '\0';
    if (count <= 0) return;
    auto *work = static_cast<char *>(platform::HeapNew(static_cast<size_t>(count) + 1));
    if (work == nullptr) return;
    // Never more than dest or the working buffer can take.
    const int capacity = destCapacity < count + 1 ? destCapacity : count + 1;
    const int n = Decode5Bit(work, capacity, source, count);
    for (int i = 0; i < n; ++i) dest[i] = static_cast<char>(static_cast<unsigned char>(work[i]) ^ key);
    dest[n] = '\0';
    SecureZeroMemory(work, static_cast<size_t>(count) + 1);
    platform::HeapDelete(work);
}

} // namespace xfer
