// Runs the built settings tool, a Windows program, as a child process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings_record.h"
#include "support/test_server.h"
#include "unit/config/config_fixture.h"

namespace {

using xfer::test::ReadWholeFile;
using xfer::test::QuoteArgument;
using xfer::test::TempDir;

std::string ToolPath() { return xfer::test::ProgramDir() + "\\xfercfg.exe"; }

struct ToolRun {
    DWORD exitCode = 0xffffffff;
    std::string output; // standard output and error together
};

// Starts the tool with args, feeds it input and collects what it prints.
ToolRun RunTool(const std::vector<std::string> &args, const std::string &input = "") {
    ToolRun run;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe failed";
        return run;
    }
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

    std::string commandLine = QuoteArgument(ToolPath());
    for (const std::string &arg : args) commandLine += " " + QuoteArgument(arg);
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    PROCESS_INFORMATION process = {};
    const BOOL started =
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (!started) {
        ADD_FAILURE() << "cannot start " << commandLine;
        CloseHandle(inWrite);
        CloseHandle(outRead);
        return run;
    }
    DWORD written = 0;
    if (!input.empty()) WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    CloseHandle(inWrite);
    char block[512];
    DWORD got = 0;
    while (ReadFile(outRead, block, sizeof block, &got, nullptr) && got > 0) run.output.append(block, got);
    CloseHandle(outRead);
    WaitForSingleObject(process.hProcess, 30000);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return run;
}

// The printed value without its line end.
std::string Value(const ToolRun &run) {
    std::string text = run.output;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

int Lines(const std::string &text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

class Tool : public testing::Test {
protected:
    void SetUp() override {
        if (GetFileAttributesA(ToolPath().c_str()) == INVALID_FILE_ATTRIBUTES)
            GTEST_SKIP() << "xfercfg.exe is not built";
    }
    TempDir dir;
    std::string file = dir.Win("site settings.ini");
};

TEST_F(Tool, SetThenGetGivesBackEveryValueAndTheFileHoldsNoPlainText) {
    const std::string section = "Production site";
    const struct {
        const char *key;
        std::string value;
        bool fromInput;
    } cases[] = {
        {"server", "ftp.example.com", false},
        {"server", "\"quoted\" at both ends\"", true},
        {"server", "with spaces = and ; signs", false},
        {"user", "", false},
        {"user", "anna.maria", false},
        {"password", "pass\"word", false},
        {"password", "\"se cret\"", true},
        {"number", "2147483647", false},
        {"number", "-42", true},
    };
    for (const auto &c : cases) {
        const ToolRun set = c.fromInput ? RunTool({"set", file, section, c.key, "-"}, c.value + "\r\n")
                                    : RunTool({"set", file, section, c.key, c.value});
        ASSERT_EQ(0u, set.exitCode) << c.key << " " << c.value << ": " << set.output;
        const ToolRun get = RunTool({"get", file, section, c.key});
        EXPECT_EQ(0u, get.exitCode) << get.output;
        EXPECT_EQ(c.value, Value(get)) << c.key;
    }
    // The last values of the four keys are what the library's record sees.
    xfer::SettingsRecord record(file.c_str(), section.c_str());
    EXPECT_STREQ("with spaces = and ; signs", record.server);
    EXPECT_STREQ("anna.maria", record.userName);
    EXPECT_STREQ("\"se cret\"", record.password);
    EXPECT_EQ(-42, record.number);

    const std::string content = ReadWholeFile(file);
    ASSERT_FALSE(content.empty());
    const char *plain[] = {"Production", "site", "server", "user", "password", "number",
                           xfer::kKeyServer, xfer::kKeyUser, xfer::kKeyPassword, xfer::kKeyNumber,
                           "with spaces", "anna", "se cret", "-42"};
    for (const char *text : plain) EXPECT_EQ(std::string::npos, content.find(text)) << text << " in " << content;
}

TEST_F(Tool, EncodeAndDecode) {
    const ToolRun encoded = RunTool({"encode", "abc"});
    EXPECT_EQ(0u, encoded.exitCode);
    EXPECT_EQ(xfer::test::Encoded("abc"), Value(encoded));
    const ToolRun decoded = RunTool({"decode", Value(encoded)});
    EXPECT_EQ(0u, decoded.exitCode);
    EXPECT_EQ("abc", Value(decoded));
}

TEST_F(Tool, ErrorsGiveOneLineAndAFailingExit) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"set", file, "S", "colour", "red"},
        {"set", file, "S", "server"},
        {"set", file, "", "server", "x"},
        {"set", file, std::string(640, 's'), "server", "x"},
        {"set", file, "S", "server", std::string(318, 'v')},
        {"set", file, "S", "number", "12abc"},
        {"set", file, "S", "number", "2147483648"},
        {"get", dir.Win("absent.ini"), "S", "server"},
        {"set", dir.Win("no such folder\\x.ini"), "S", "server", "x"},
        {"decode", "not [5-bit]"},
    };
    for (const auto &args : bad) {
        const ToolRun run = RunTool(args);
        EXPECT_NE(0u, run.exitCode) << (args.empty() ? "" : args[0]) << " " << run.output;
        EXPECT_EQ(1, Lines(run.output)) << run.output;
    }
    // A value from standard input that is too long is refused as well.
    const ToolRun tooLong = RunTool({"set", file, "S", "password", "-"}, std::string(400, 'p') + "\n");
    EXPECT_NE(0u, tooLong.exitCode);
    EXPECT_EQ(std::string::npos, tooLong.output.find("ppp"));
    // The longest value still fits.
    EXPECT_EQ(0u, RunTool({"set", file, "S", "server", std::string(317, 'v')}).exitCode);
    EXPECT_EQ(std::string(317, 'v'), Value(RunTool({"get", file, "S", "server"})));
}

TEST_F(Tool, HelpListsTheCommands) {
    const ToolRun help = RunTool({"--help"});
    EXPECT_EQ(0u, help.exitCode);
    for (const char *command : {"set", "get", "encode", "decode", "proxy-password"})
        EXPECT_NE(std::string::npos, help.output.find(command)) << command;
}

} // namespace
