// A new secret typed at a console: prompted for on the error stream, read
// with echo off, asked for twice, and the console's mode put back. Wine's
// test runs have no console, so the console is played through the call table.
#include "secret_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sys_calls.h"

namespace xfer::test {
namespace {

using xfer::platform::SysCalls;
using xfer::platform::SysOverride;

// These handle values are made up and are only compared by the fakes. They differ, so reading from
// the prompt stream or prompting on the input fails.
HANDLE const kConsoleIn = reinterpret_cast<HANDLE>(0x1234);
HANDLE const kPromptOut = reinterpret_cast<HANDLE>(0x5678);
// Echo is on at the start, so the code has to clear it for the read and set it again to match this
// value at the end.
constexpr DWORD kStartMode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;

// The call table holds plain function pointers that carry no context, so the fakes share their
// state through this one global.
struct FakeConsole {
    std::string typed;
    size_t next = 0;
    DWORD mode = kStartMode;
    bool refuseMode = false;
    int bytesReadWithEcho = 0;
    int bytesRead = 0;
    std::string prompts;
    PHANDLER_ROUTINE handler = nullptr; // the control handler set now
    bool signalAtFirstByte = false;     // a Ctrl+C comes while the first byte is awaited
    DWORD modeAfterSignal = 0;
    // Starts as TRUE so that the test's check for FALSE passes only if the handler really ran and
    // returned it.
    BOOL signalHandled = TRUE;
} g_console;

// Checks the pairing as well: a second handler may not be added over the first, and the removal
// must name the handler that was set.
BOOL WINAPI SetHandler(PHANDLER_ROUTINE handler, BOOL add) {
    if (add) {
        EXPECT_EQ(nullptr, g_console.handler);
        g_console.handler = handler;
    } else {
        EXPECT_EQ(handler, g_console.handler);
        g_console.handler = nullptr;
    }
    return TRUE;
}

// Fails for a handle other than the played console, as the real call does for a pipe.
BOOL WINAPI GetMode(HANDLE handle, LPDWORD mode) {
    if (handle != kConsoleIn) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *mode = g_console.mode;
    return TRUE;
}

BOOL WINAPI SetMode(HANDLE handle, DWORD mode) {
    if (handle != kConsoleIn || g_console.refuseMode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    g_console.mode = mode;
    return TRUE;
}

// Hands out one byte per call whatever the size asked for. Once the typed text is used up it
// succeeds with a count of 0, which is the end of input.
BOOL WINAPI ReadConsoleBytes(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED) {
    if (handle != kConsoleIn || size == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *got = 0;
    // The signal comes before the first byte is delivered, and the flag is cleared so that it
    // comes once. The handler runs here on the reading thread, so the mode it leaves can be
    // recorded at once.
    if (g_console.signalAtFirstByte && g_console.bytesRead == 0) {
        g_console.signalAtFirstByte = false;
        EXPECT_NE(nullptr, g_console.handler);
        if (g_console.handler != nullptr) {
            g_console.signalHandled = g_console.handler(CTRL_C_EVENT);
            g_console.modeAfterSignal = g_console.mode;
        }
    }
    if (g_console.next < g_console.typed.size()) {
        *static_cast<char *>(buffer) = g_console.typed[g_console.next++];
        *got = 1;
        ++g_console.bytesRead;
        // Echo is judged at the moment each byte is read, so turning it back on too early would be
        // counted.
        if ((g_console.mode & ENABLE_ECHO_INPUT) != 0) ++g_console.bytesReadWithEcho;
    }
    return TRUE;
}

BOOL WINAPI WritePrompt(HANDLE handle, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED) {
    if (handle != kPromptOut) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    g_console.prompts.append(static_cast<const char *>(data), size);
    *written = size;
    return TRUE;
}

class SecretPromptTest : public testing::Test {
protected:
    void SetUp() override { g_console = FakeConsole(); }

    // Only the typed text is set here, so flags that a test puts in g_console beforehand stay in
    // force.
    LineResult Ask(const std::string &typed, char *out, DWORD size) {
        g_console.typed = typed;
        return ReadNewSecret(kConsoleIn, kPromptOut, "password: ", out, size);
    }

    // As members the overrides are in place before the test body and last until the fixture is
    // destroyed. Template arguments cannot be deduced for a member, so they are written out.
    SysOverride<decltype(&::GetConsoleMode)> getMode{&SysCalls::GetConsoleMode, &GetMode};
    SysOverride<decltype(&::SetConsoleMode)> setMode{&SysCalls::SetConsoleMode, &SetMode};
    SysOverride<decltype(&::ReadFile)> read{&SysCalls::ReadFile, &ReadConsoleBytes};
    SysOverride<decltype(&::WriteFile)> write{&SysCalls::WriteFile, &WritePrompt};
    SysOverride<decltype(&::SetConsoleCtrlHandler)> handler{&SysCalls::SetConsoleCtrlHandler, &SetHandler};
};

TEST_F(SecretPromptTest, AsksTwiceWithoutEchoAndPutsTheModeBack) {
    using R = LineResult;
    const struct {
        const char *typed;
        R result;
        const char *text;
    } cases[] = {
        {"s3cret pw\r\ns3cret pw\r\n", R::Ok, "s3cret pw"},
        {"one\r\ntwo\r\n", R::Mismatch, ""},
        {"same\r\nsame \r\n", R::Mismatch, ""},
        {"abc\r\n\r\n", R::Mismatch, ""},
        {"\r\n\r\n", R::Empty, ""},
        {"only once\r\n", R::Mismatch, ""}, // the input ends before the second entry
        {"toolongvalue\r\ntoolongvalue\r\n", R::TooLong, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        // SetUp runs once per test, not per case, so the counters and prompts have to be cleared
        // here.
        g_console = FakeConsole();
        // Twelve bytes hold 11 characters, so the 12 of "toolongvalue" are refused at the first
        // entry.
        char out[12];
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(c.result, Ask(c.typed, out, sizeof out));
        EXPECT_STREQ(c.text, out);
        EXPECT_GT(g_console.bytesRead, 0);
        EXPECT_EQ(0, g_console.bytesReadWithEcho);
        EXPECT_EQ(kStartMode, g_console.mode);
        // An empty first entry is still asked for again; only one that is too long ends the prompt
        // early. The line end after each prompt is written by the code, since Enter is not shown
        // with echo off.
        const bool secondAsked = c.result != R::TooLong;
        EXPECT_EQ(secondAsked ? "password: \r\nagain: \r\n" : "password: \r\n", g_console.prompts);
    }
}

// A Ctrl+C ends the process during the read: echo is back before it ends,
// the usual handling goes on, and the handler is gone after the prompt.
TEST_F(SecretPromptTest, ACtrlCDuringTheHiddenReadPutsEchoBack) {
    g_console.signalAtFirstByte = true;
    char out[16];
    EXPECT_EQ(LineResult::Ok, Ask("typed\r\ntyped\r\n", out, sizeof out));
    EXPECT_EQ(kStartMode, g_console.modeAfterSignal);
    // A handler that returns FALSE passes the event to the next one, and the default handler ends
    // the process.
    EXPECT_FALSE(g_console.signalHandled);
    EXPECT_EQ(nullptr, g_console.handler);
    EXPECT_EQ(kStartMode, g_console.mode);
}

TEST_F(SecretPromptTest, ASecretIsNotReadWhenEchoCannotBeTurnedOff) {
    g_console.refuseMode = true;
    char out[16];
    EXPECT_EQ(LineResult::ReadFailed, Ask("visible\r\nvisible\r\n", out, sizeof out));
    // Nothing may be consumed, so the refusal has to come before the first read.
    EXPECT_EQ(0, g_console.bytesRead);
    EXPECT_STREQ("", out);
}

TEST_F(SecretPromptTest, FromAPipeOneLineIsReadWithoutAPrompt) {
    HANDLE reader = nullptr, writer = nullptr;
    ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
    DWORD written = 0;
    // The 13 bytes are two lines, "piped" with its line end (7) and "next" with its own (6); only
    // the first may be returned and no second entry compared.
    WriteFile(writer, "piped\r\nnext\r\n", 13, &written, nullptr);
    CloseHandle(writer);
    char out[16];
    {
        // The real reader for the pipe; the prompt stream stays faked.
        SysOverride<decltype(&::ReadFile)> real(&SysCalls::ReadFile, &::ReadFile);
        EXPECT_EQ(LineResult::Ok, ReadNewSecret(reader, kPromptOut, "password: ", out, sizeof out));
    }
    CloseHandle(reader);
    EXPECT_STREQ("piped", out);
    EXPECT_EQ("", g_console.prompts);
}

} // namespace
} // namespace xfer::test
