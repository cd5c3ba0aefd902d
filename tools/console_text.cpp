/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page and writes it to the standard
 * handles. UTF-16 is the middle step: ANSI and UTF-8 are turned into each other through it. Each
 * conversion calls the system twice, first to measure and then to fill a string of that size.
 */
#include "console_text.h"

namespace xfer {

namespace {

// An empty result stands for empty input and for a failed conversion alike, so a caller that must
// tell them apart checks the input first, as AnsiFromUtf8 does.
std::wstring WideFrom(UINT codePage, const std::string &text) {
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string Utf8From(const wchar_t *text, int length) {
    if (length <= 0) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], size, nullptr, nullptr);
    return out;
}

bool WriteAll(HANDLE handle, const char *data, size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
        // A write may take fewer bytes than offered, so the loop advances by what was written.
        // Success with zero bytes counts as failure, or the loop would never end.
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

std::string Utf8FromWide(const wchar_t *text) {
    return text == nullptr ? std::string() : Utf8From(text, lstrlenW(text));
}

std::wstring WideFromUtf8(const std::string &text) { return WideFrom(CP_UTF8, text); }

std::string Utf8FromAnsi(const std::string &text) {
    const std::wstring wide = WideFrom(CP_ACP, text);
    return Utf8From(wide.data(), static_cast<int>(wide.size()));
}

bool AnsiFromUtf8(const std::string &text, std::string *out) {
    out->clear();
    if (text.empty()) return true;
    const std::wstring wide = WideFromUtf8(text);
    if (wide.empty()) return false;
    const int length = static_cast<int>(wide.size());
    BOOL lossy = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0, nullptr, &lossy);
    // lossy is set when a character had to be replaced by the default one; out is still empty at
    // this point.
    if (size <= 0 || lossy) return false;
    out->assign(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, &(*out)[0], size, nullptr, &lossy);
    if (lossy) out->clear();
    return !lossy;
}

std::vector<std::string> Utf8Arguments(int argc, wchar_t **argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(Utf8FromWide(argv[i]));
    return args;
}

bool IsConsoleHandle(DWORD stdHandle) {
    const HANDLE handle = GetStdHandle(stdHandle);
    DWORD mode = 0;
    // GetConsoleMode fails for files and pipes, which is what tells them from a console.
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void WriteText(DWORD stdHandle, const std::string &text) {
    const HANDLE handle = GetStdHandle(stdHandle);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
    std::string lines;
    lines.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // Adds a CR just where none precedes: "a\nb\r\n" becomes "a\r\nb\r\n".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) lines += '\r';
        lines += text[i];
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // Converted whole before it is split, so no UTF-8 sequence is cut between two chunks.
        const std::wstring wide = WideFromUtf8(lines);
        const wchar_t *data = wide.data();
        size_t left = wide.size();
        while (left > 0) {
            DWORD written = 0;
            // 20000 units go out as 8192, 8192 and 3616.
            const DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
            if (!WriteConsoleW(handle, data, chunk, &written, nullptr) || written == 0) return;
            data += written;
            left -= written;
        }
        return;
    }
    WriteAll(handle, lines.data(), lines.size());
}

} // namespace xfer
