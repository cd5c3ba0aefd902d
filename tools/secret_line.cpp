#include "secret_line.h"

#include <atomic>
#include <cstring>

#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

LineResult ReadSecretLine(HANDLE in, char *out, DWORD outSize) {
    if (outSize == 0) return LineResult::TooLong;
    DWORD length = 0;
    bool tooLong = false;
    // A CR that found no room is harmless if it turns out to be the line end.
    bool pendingCr = false;
    for (;;) {
        char byte = 0;
        DWORD got = 0;
        if (!sys.ReadFile(in, &byte, 1, &got, nullptr)) {
            // A pipe whose writer has closed ends the line like end of file.
            if (sys.GetLastError() == ERROR_BROKEN_PIPE) break;
            SecureZeroMemory(out, outSize);
            return LineResult::ReadFailed;
        }
        if (got == 0 || byte == '\n') break;
        if (pendingCr) tooLong = true;
        pendingCr = false;
        if (length + 1 < outSize) {
            out[length++] = byte;
        } else if (byte == '\r') {
            pendingCr = true;
        } else {
            tooLong = true;
        }
    }
    if (length > 0 && out[length - 1] == '\r') --length;
    out[length] = '\0';
    if (tooLong) {
        SecureZeroMemory(out, outSize);
        return LineResult::TooLong;
    }
    return length == 0 ? LineResult::Empty : LineResult::Ok;
}

bool IsConsoleInput(HANDLE in) {
    DWORD mode = 0;
    return sys.GetConsoleMode(in, &mode) != FALSE;
}

namespace {

void WriteText(HANDLE out, const char *text) {
    DWORD written = 0;
    sys.WriteFile(out, text, static_cast<DWORD>(sys.lstrlenA(text)), &written, nullptr);
}

// The console outlives the tool: a Ctrl+C (or a closed window) that ends the
// process during a hidden read must not leave the shell's typing unseen.
std::atomic<HANDLE> g_hiddenInput{nullptr};
DWORD g_shownMode = 0;

// The mode goes back once, by whichever of the read and the signal is first.
void ShowTypingAgain() {
    const HANDLE in = g_hiddenInput.exchange(nullptr);
    if (in != nullptr) sys.SetConsoleMode(in, g_shownMode);
}

BOOL WINAPI ShowTypingOnSignal(DWORD) {
    ShowTypingAgain();
    return FALSE; // the usual handling, the end of the process, goes on
}

// One line typed at the console with echo off; `mode` is put back after.
LineResult ReadHiddenLine(HANDLE in, DWORD mode, char *out, DWORD outSize) {
    g_shownMode = mode;
    g_hiddenInput = in;
    sys.SetConsoleCtrlHandler(ShowTypingOnSignal, TRUE);
    // Line input stays on: echo cannot be set without it, and the console
    // then hands over the line only once Enter is pressed.
    LineResult result = LineResult::ReadFailed;
    if (sys.SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT)) {
        result = ReadSecretLine(in, out, outSize);
        ShowTypingAgain();
    } else {
        g_hiddenInput = nullptr;
        SecureZeroMemory(out, outSize);
    }
    sys.SetConsoleCtrlHandler(ShowTypingOnSignal, FALSE);
    return result;
}

} // namespace

LineResult ReadNewSecret(HANDLE in, HANDLE prompt_out, const char *prompt, char *out, DWORD outSize) {
    DWORD mode = 0;
    if (!sys.GetConsoleMode(in, &mode)) return ReadSecretLine(in, out, outSize);
    if (outSize == 0) return LineResult::TooLong;

    WriteText(prompt_out, prompt);
    const LineResult first = ReadHiddenLine(in, mode, out, outSize);
    // The Enter that ended the line was not echoed either.
    WriteText(prompt_out, "\r\n");
    if (first != LineResult::Ok && first != LineResult::Empty) return first;

    // Typed unseen, so asked twice; an empty entry is compared too.
    char again[512];
    const DWORD againSize = outSize < sizeof again ? outSize : static_cast<DWORD>(sizeof again);
    WriteText(prompt_out, "again: ");
    LineResult result = ReadHiddenLine(in, mode, again, againSize);
    WriteText(prompt_out, "\r\n");
    if (result == LineResult::Ok || result == LineResult::Empty)
        result = std::strcmp(out, again) == 0 ? first : LineResult::Mismatch;
    SecureZeroMemory(again, sizeof again);
    if (result != LineResult::Ok) SecureZeroMemory(out, outSize);
    return result;
}

} // namespace xfer
