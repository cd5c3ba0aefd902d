// Resume over HTTP: the request for the rest of a kept part (Range, with
// If-Range naming the part's validator) and how its answer is taken. A 206
// that is the rest of that very file goes on from the part; a 416, or a 206
// of anything else, gives the part up, and the whole file is asked for at
// once; a whole answer (200) with a length and a usable validator is
// recorded, so that a cut transfer of it can be kept.
#pragma once

#include <cstdint>

#include "transfer/partial_file.h"
#include "transfer/receive_loop.h"
#include "transfer/remote_request.h"
#include "transfer/request_headers.h"

namespace xfer {

// What an HTTP answer says of the length of its body; with a range asked
// for, also whether the body is a part and what the server's validator is.
struct HttpLength {
    bool known = false;
    uint64_t bytes = 0;
    bool partial = false;       // 206: the body is contentRange of the file
    char contentRange[96] = {}; // as the server sent it
    char validator[kValidatorSize] = {}; // a strong ETag, else Last-Modified; "" when neither
};

// Resume's request: the rest of a file from offset (0: the whole file),
// valid only while the server's validator is still this one.
struct HttpRange {
    uint64_t offset = 0;
    const char *validator = "";
};

// "bytes <first>-<last>/<total>" of a 206 answer, each a plain decimal
// number, first <= last < total. False for anything else ("*" included).
bool ParseContentRange(const char *text, uint64_t *first, uint64_t *last, uint64_t *total);
// Whether a 206's Content-Range (and Content-Length when known) is the rest
// of the recorded file from offset: starts there, ends at its last byte, of
// its total size. (Whether it is the same file the validators tell.)
bool RangeIsTheRest(const char *contentRange, bool lengthKnown, uint64_t length, uint64_t offset,
                    const PartialRecord &record);

// "Range: bytes=<offset>-\r\nIf-Range: <validator>\r\n" into out (size
// bytes); false when it does not fit or the validator is unusable.
bool MakeRangeLines(uint64_t offset, const char *validator, char *out, int size);
// The header block (nullptr: none) with the range lines after it, in a new
// heap block; empty when the heap refuses it.
SecretText WithRange(const char *block, const char *rangeLines);

// A kept part that a download asks the rest of, and whether it resumes at all.
struct HttpResume {
    bool resuming;
    uint64_t keptBytes; // 0: no part is kept
    const PartialRecord &kept;
};

// Whether the answer to a request for the rest of the kept part is not that
// rest: refused as out of range, or a 206 of another range or of another
// file. A 206 is the same file's only when its validator, read as the
// record's was, is the record's byte for byte: a server that ignores
// If-Range sends the rest of whatever it holds now.
bool MissesThePart(OpenOutcome opened, const HttpLength &answer, const HttpResume &resume);

// The room an open answer asks of the disk: what is missing of a kept file,
// or the told size; nothing known without a length.
struct RoomNeeded {
    bool known = false;
    uint64_t bytes = 0;
    bool olderFreed = false; // the bytes of an older copy at the target count as free
};

// What an open answer makes of the file: the rest of the kept part (the
// messages and the checks then see the whole file), or a whole file of the
// told length, which Resume may keep when it is cut.
RoomNeeded TakeHttpAnswer(const HttpLength &answer, const HttpResume &resume, LocalFiles &local, Expected &expected);

} // namespace xfer
