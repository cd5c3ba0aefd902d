/*
 * Checks and applies the answers to HTTP requests that go on from a kept part. MakeRangeLines and
 * WithRange build the request headers; MissesThePart then judges the answer, using RangeIsTheRest
 * and ParseContentRange. TakeHttpAnswer trusts a partial answer and copies the kept record
 * unchecked, so MissesThePart has to come first.
 */
#include "transfer/http_range.h"

#include <cstddef>

#include "platform/heap.h"
#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

bool ParseContentRange(const char *text, uint64_t *first, uint64_t *last, uint64_t *total) {
    if (text == nullptr) return false;
    const char *at = text;
    uint64_t a = 0, b = 0, t = 0;
    if (!SkipText(&at, "bytes ") || !ReadNumber(&at, &a) || !SkipText(&at, "-") || !ReadNumber(&at, &b) ||
        !SkipText(&at, "/") || !ReadNumber(&at, &t) || *at != '\0') {
        return false;
    }
    // Byte positions count from 0, so "bytes 0-999/1000" passes and "bytes 0-1000/1000" fails. The
    // outputs are written only after this test, and total is then at least 1.
    if (a > b || b >= t) return false;
    *first = a;
    *last = b;
    *total = t;
    return true;
}

bool RangeIsTheRest(const char *contentRange, bool lengthKnown, uint64_t length, uint64_t offset,
                    const PartialRecord &record) {
    uint64_t first = 0, last = 0, total = 0;
    if (!ParseContentRange(contentRange, &first, &last, &total)) return false;
    if (first != offset || total != record.size || last != total - 1) return false;
    // With 400 of 1000 bytes kept, the range must read "bytes 400-999/1000" and a known length
    // must be 600.
    return !lengthKnown || length == total - offset;
}

bool MakeRangeLines(uint64_t offset, const char *validator, char *out, int size) {
    if (!UsableValidator(validator)) return false;
    char number[24];
    FormatNumber(offset, number);
    const char *parts[] = {"Range: bytes=", number, "-\r\nIf-Range: ", validator, "\r\n"};
    int length = 0;
    // Measured before anything is written, so out stays untouched when the text does not fit.
    for (const char *part : parts) length += sys.lstrlenA(part);
    if (length + 1 > size) return false;
    // lstrcatA appends to what is there, so out must start as an empty string.
    out[0] = '\0';
    for (const char *part : parts) sys.lstrcatA(out, part);
    return true;
}

// Nothing is put between the two texts, so a block that is not empty must end with its own line
// break.
SecretText WithRange(const char *block, const char *rangeLines) {
    if (block == nullptr) block = "";
    const auto size = static_cast<std::size_t>(sys.lstrlenA(block) + sys.lstrlenA(rangeLines) + 1);
    SecretText joined(static_cast<char *>(platform::HeapNew(size)));
    if (!joined) return joined;
    sys.lstrcpyA(joined.get(), block);
    sys.lstrcatA(joined.get(), rangeLines);
    return joined;
}

bool MissesThePart(OpenOutcome opened, const HttpLength &answer, const HttpResume &resume) {
    if (!resume.resuming || resume.keptBytes == 0) return false;
    if (opened == OpenOutcome::RangeRefused) return true;
    return opened == OpenOutcome::Open && answer.partial &&
           (!RangeIsTheRest(answer.contentRange, answer.known, answer.bytes, resume.keptBytes, resume.kept) ||
            !SameValidator(answer.validator, resume.kept.validator));
}

RoomNeeded TakeHttpAnswer(const HttpLength &answer, const HttpResume &resume, LocalFiles &local, Expected &expected) {
    if (answer.partial) {
        local.offset = resume.keptBytes;
        local.record = resume.kept;
        local.keepable = true;
        expected = Expected{resume.kept.size, resume.kept.size, true, true};
        expected.sizeKnown = true;
        return RoomNeeded{true, resume.kept.size - resume.keptBytes, false};
    }
    // Without a length, local and expected stay as the caller set them.
    if (!answer.known) return RoomNeeded();
    // An empty body leaves nothing to resume, so it gets no record.
    if (resume.resuming && answer.bytes != 0 && UsableValidator(answer.validator)) {
        local.keepable = true;
        local.record.size = answer.bytes;
        sys.lstrcpyA(local.record.validator, answer.validator);
    }
    expected.size = answer.bytes;
    expected.required = answer.bytes;
    expected.checkRequired = true;
    expected.stopAtRequired = true;
    expected.sizeKnown = true;
    return RoomNeeded{true, answer.bytes, true};
}

} // namespace xfer
