// libFuzzer target for the 5-bit codec, built for Linux with AddressSanitizer
// and UndefinedBehaviorSanitizer (./run torture, when clang is there). The
// input picks a capacity, a count and a text; every buffer is exactly as
// large as the call is told, so a byte past it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/scrambled_codec.h"
#include "platform/heap.h"
#include "platform/sys_calls.h"

namespace xfer::platform {

SysCalls sys = {[](const char *text) { return static_cast<int>(std::strlen(text)); }};

void *HeapNew(std::size_t size) { return std::calloc(size == 0 ? 1 : size, 1); }
void HeapDelete(void *block) { std::free(block); }
char *HeapCopyText(const char *text) { return text == nullptr ? nullptr : strdup(text); }

} // namespace xfer::platform

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace xfer;
    if (size < 4) return 0;
    const int capacity = 1 + ((data[0] << 8 | data[1]) % 1400);
    const int count = ((data[2] << 8 | data[3]) % 1500) - 10;
    const uint8_t *body = data + 4;
    const int length = static_cast<int>(size - 4);

    // Encode: all of it or the empty text; only symbols of the alphabet.
    std::vector<char> source(body, body + length);
    std::vector<char> encoded(static_cast<size_t>(capacity));
    Encode5Bit(encoded.data(), capacity, source.data(), length);
    const bool fits = EncodedLength(length) + 1 <= capacity;
    const size_t got = strnlen(encoded.data(), encoded.size());
    Check(got < encoded.size());
    Check(static_cast<int>(got) == (fits ? EncodedLength(length) : 0));
    Check(IsEncodedText(encoded.data()));

    // And back, exactly.
    if (fits && length > 0) {
        std::vector<char> text(encoded.data(), encoded.data() + got + 1);
        std::vector<char> back(static_cast<size_t>(length) + 1);
        Check(Decode5Bit(back.data(), length + 1, text.data(), static_cast<int>(got)) == length);
        Check(std::memcmp(back.data(), body, static_cast<size_t>(length)) == 0);
    }

    // Decode anything (as a terminated text), with any count, into any room.
    std::vector<char> text(body, body + length);
    text.push_back('\0');
    std::vector<char> out(static_cast<size_t>(capacity));
    const int n = Decode5Bit(out.data(), capacity, text.data(), count);
    Check(n >= 0 && n < capacity && out[static_cast<size_t>(n)] == '\0');

    // The keyed codec both ways.
    const ScrambleCodec codec(kProfileCodecKey);
    std::vector<char> keyed(static_cast<size_t>(EncodedLength(length)) + 1);
    codec.Encode(keyed.data(), static_cast<int>(keyed.size()), source.data(), length);
    std::vector<char> plain(static_cast<size_t>(length) + 1);
    codec.Decode(plain.data(), length + 1, keyed.data(), static_cast<int>(keyed.size()) - 1);
    Check(std::memcmp(plain.data(), body, static_cast<size_t>(length)) == 0);
    std::vector<char> any(static_cast<size_t>(capacity));
    codec.Decode(any.data(), capacity, text.data(), count);
    Check(strnlen(any.data(), any.size()) < any.size());
    return 0;
}
