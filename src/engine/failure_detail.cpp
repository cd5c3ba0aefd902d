// The detail behind a run's failure: the platform error or HTTP status (the
// run status's PlatformError) and the server's last reply text. The worker notes them
// where a call fails, on its own thread (the Internet library keeps the last
// reply per thread); any thread may read them through the exports.
#include "engine/failure_detail.h"

#include "engine/transfer_engine.h"
#include "platform/heap.h"
#include "platform/sys_calls.h"
#include "transfer/request_headers.h"

namespace xfer {

using platform::sys;

namespace {

// A reply longer than this is not read at all: no server's reply to a login
// or a transfer comes near it.
constexpr DWORD kLongestReply = 65536;

int TextLength(const char *text) {
    int length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

bool StartsWith(const char *text, const char *prefix) {
    for (; *prefix != '\0'; ++text, ++prefix)
        if (*text != *prefix) return false;
    return true;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "PASS " in any case, at the start of a word.
bool IsPassCommand(const char *text, const char *at) {
    if (at != text) {
        const char before = at[-1];
        if ((before >= 'A' && before <= 'Z') || (before >= 'a' && before <= 'z') || (before >= '0' && before <= '9'))
            return false;
    }
    return Upper(at[0]) == 'P' && Upper(at[1]) == 'A' && Upper(at[2]) == 'S' && Upper(at[3]) == 'S' && at[4] == ' ';
}

// Drops the line breaks and blanks a reply ends with.
void TrimEnd(char *text) {
    int length = TextLength(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' '))
        text[--length] = '\0';
}

// How many of the text's last characters are the start of a secret: the
// longest such start of kMinCutPrefix characters or more, short of the whole
// secret (which is masked where it stands anyway); 0 when there is none.
int CutSecretTail(const char *text, int length, const char *const *secrets, int secretCount) {
    int longest = 0;
    for (int i = 0; i < secretCount; ++i) {
        const char *secret = secrets[i];
        if (secret == nullptr) continue;
        const int secretLength = TextLength(secret);
        for (int prefix = secretLength - 1 < length ? secretLength - 1 : length; prefix > longest; --prefix) {
            if (prefix < kMinCutPrefix) break;
            const char *tail = text + (length - prefix);
            int same = 0;
            while (same < prefix && tail[same] == secret[same]) ++same;
            if (same == prefix) {
                longest = prefix;
                break;
            }
        }
    }
    return longest;
}

} // namespace

void EncodeCredentialPair(const char *userName, const char *password, char *out, int size) {
    if (out == nullptr || size <= 0) return;
    out[0] = '\0';
    if (userName == nullptr) userName = "";
    if (password == nullptr) password = "";
    const int userLength = TextLength(userName);
    const int passwordLength = TextLength(password);
    if (userLength == 0 && passwordLength == 0) return;
    // As JoinCredentials joins them for the request.
    char joined[kProxyTextSize * 2 + 1];
    const int joinedLength = userLength + 1 + passwordLength;
    if (joinedLength >= static_cast<int>(sizeof joined) || 4 * ((joinedLength + 2) / 3) >= size) return;
    for (int i = 0; i < userLength; ++i) joined[i] = userName[i];
    joined[userLength] = ':';
    for (int i = 0; i < passwordLength; ++i) joined[userLength + 1 + i] = password[i];
    EncodeBase64(reinterpret_cast<const unsigned char *>(joined), joinedLength, out);
    SecureZeroMemory(joined, sizeof joined);
}

int MaskSecrets(const char *text, const char *const *secrets, int secretCount, char *out, int size) {
    if (out == nullptr || size <= 0) return 0;
    int written = 0;
    auto put = [&](char c) {
        if (written < size - 1) out[written++] = c;
    };
    auto putText = [&](const char *s) {
        for (; *s != '\0'; ++s) put(*s);
    };
    const char *start = text != nullptr ? text : "";
    const int textLength = TextLength(start);
    // Where the start of a secret ends the text: all from there is one mask.
    const char *const cut = start + (textLength - CutSecretTail(start, textLength, secrets, secretCount));
    const char *const end = start + textLength;
    const char *c = start;
    while (c < end) {
        if (c >= cut) {
            // Past it, a whole secret's mask already covers the rest.
            if (c == cut) putText(kMaskText);
            break;
        }
        // The longest secret that starts here, should one hold another.
        int matched = 0;
        for (int i = 0; i < secretCount; ++i) {
            const char *secret = secrets[i];
            if (secret == nullptr || secret[0] == '\0') continue;
            const int length = TextLength(secret);
            if (length > matched && StartsWith(c, secret)) matched = length;
        }
        if (matched > 0) {
            putText(kMaskText);
            c += matched;
            continue;
        }
        if (IsPassCommand(start, c)) {
            putText("PASS ");
            putText(kMaskText);
            c += 5;
            while (*c != '\0' && *c != '\r' && *c != '\n') ++c;
            continue;
        }
        put(*c++);
    }
    out[written] = '\0';
    return written;
}

int CopyBounded(const char *text, char *buffer, int size) {
    const int length = TextLength(text);
    if (buffer == nullptr || size <= 0) return length;
    const int copied = length < size - 1 ? length : size - 1;
    for (int i = 0; i < copied; ++i) buffer[i] = text[i];
    buffer[copied] = '\0';
    return length;
}

void TransferEngine::ClearDetail() {
    sys.EnterCriticalSection(&detailLock);
    status_.SetPlatformError(0);
    lastResponse[0] = '\0';
    sys.LeaveCriticalSection(&detailLock);
}

void TransferEngine::NoteReplyText(const char *text) {
    // Masked before it is kept: the reply may quote what was sent, and the
    // URL route's request holds the password. Every text the detail keeps,
    // the server's and the status line made here, comes through here.
    const char *secrets[] = {session_.password, worker_.KnownProxyPassword(), session_.serverPair, worker_.ProxyPair()};
    const int rawLength = TextLength(text);
    // A secret shorter than the mask grows where it is masked.
    const int maskedSize = rawLength * static_cast<int>(sizeof kMaskText) + 1;
    char *masked = static_cast<char *>(platform::HeapNew(static_cast<size_t>(maskedSize)));
    sys.EnterCriticalSection(&detailLock);
    lastResponse[0] = '\0';
    if (masked != nullptr) {
        const int length = MaskSecrets(text, secrets, static_cast<int>(sizeof secrets / sizeof secrets[0]), masked,
                                       maskedSize);
        TrimEnd(masked);
        // Too long: its last lines, from the start of a line where one fits.
        const char *kept = masked;
        const int trimmed = TextLength(masked);
        if (trimmed >= kResponseSize) {
            kept = masked + (trimmed - (kResponseSize - 1));
            for (const char *c = kept; *c != '\0'; ++c) {
                if (*c == '\n') {
                    if (c[1] != '\0') kept = c + 1;
                    break;
                }
            }
        }
        CopyBounded(kept, lastResponse, kResponseSize);
        SecureZeroMemory(masked, static_cast<size_t>(length > 0 ? length : 1));
    }
    sys.LeaveCriticalSection(&detailLock);
    platform::HeapDelete(masked);
}

void TransferEngine::NoteServerReply() {
    // Asked before anything else on this thread overwrites it.
    char reply[kResponseSize + 1];
    DWORD length = kResponseSize;
    DWORD code = 0;
    // The last byte stays a terminator: one library copies the whole buffer
    // and then counts up to the first terminator.
    reply[kResponseSize] = '\0';
    if (sys.InternetGetLastResponseInfoA(&code, reply, &length)) {
        reply[length < kResponseSize ? length : kResponseSize] = '\0';
        NoteReplyText(reply);
        SecureZeroMemory(reply, sizeof reply);
        return;
    }
    NoteReplyText("");
    if (sys.GetLastError() != ERROR_INSUFFICIENT_BUFFER || length <= kResponseSize || length > kLongestReply) return;
    const DWORD size = length + 1;
    char *block = static_cast<char *>(platform::HeapNew(size));
    if (block == nullptr) return;
    length = size - 1;
    if (sys.InternetGetLastResponseInfoA(&code, block, &length)) {
        block[length < size ? length : size - 1] = '\0';
        NoteReplyText(block);
    }
    SecureZeroMemory(block, size);
    platform::HeapDelete(block);
}

void TransferEngine::NoteHttpStatus(HINTERNET request, DWORD status) {
    status_.SetPlatformError(status);
    // "HTTP/1.1 404 Not Found", from the answer's own version and reason.
    char version[32];
    DWORD size = sizeof version - 1;
    if (!sys.HttpQueryInfoA(request, HTTP_QUERY_VERSION, version, &size, nullptr) || size >= sizeof version) {
        sys.lstrcpyA(version, "HTTP");
    } else {
        version[size] = '\0';
    }
    char reason[256];
    size = sizeof reason - 1;
    if (!sys.HttpQueryInfoA(request, HTTP_QUERY_STATUS_TEXT, reason, &size, nullptr) || size >= sizeof reason) {
        reason[0] = '\0';
    } else {
        reason[size] = '\0';
    }
    char line[sizeof version + sizeof reason + 16];
    sys.wsprintfA(line, reason[0] != '\0' ? "%s %lu %s" : "%s %lu", version, static_cast<unsigned long>(status),
                  reason);
    NoteReplyText(line);
    // The reason may have quoted the credentials.
    SecureZeroMemory(reason, sizeof reason);
    SecureZeroMemory(line, sizeof line);
}

void TransferEngine::NotePlatformError(DWORD error) {
    status_.SetPlatformError(error);
    // An earlier answer's text would belong to another failure.
    NoteReplyText("");
}

bool TransferEngine::HasDetail() const {
    // A run that has not failed has nothing behind it, nor has a cancel:
    // whatever the broken-off call reported, the host asked for it.
    const int result = status_.LastResult();
    return result != XFER_OK && result != XFER_E_CANCELLED;
}

DWORD TransferEngine::DetailError() const { return HasDetail() ? status_.PlatformError() : 0; }

int TransferEngine::CopyResponse(char *buffer, int size) {
    sys.EnterCriticalSection(&detailLock);
    const int length = CopyBounded(HasDetail() ? lastResponse : "", buffer, size);
    sys.LeaveCriticalSection(&detailLock);
    return length;
}

int TransferEngine::CopyResponseW(wchar_t *buffer, int size) {
    sys.EnterCriticalSection(&detailLock);
    const char *text = HasDetail() ? lastResponse : "";
    // The server's bytes as UTF-8 when they are valid UTF-8, else in the code page.
    wchar_t wide[kResponseSize];
    int units = sys.MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, kResponseSize);
    if (units == 0) units = sys.MultiByteToWideChar(CP_ACP, 0, text, -1, wide, kResponseSize);
    sys.LeaveCriticalSection(&detailLock);
    const int length = units > 0 ? units - 1 : 0;
    if (buffer != nullptr && size > 0) {
        int copied = length < size - 1 ? length : size - 1;
        // A pair cut in two would leave half a character.
        if (copied > 0 && copied < length && wide[copied - 1] >= 0xD800 && wide[copied - 1] <= 0xDBFF) --copied;
        for (int i = 0; i < copied; ++i) buffer[i] = wide[i];
        buffer[copied] = L'\0';
    }
    SecureZeroMemory(wide, sizeof wide);
    return length;
}

} // namespace xfer
