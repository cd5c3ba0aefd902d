// Runs the built settings tool, a Windows program, as a child process.
#include <gtest/gtest.h>

#include "support/wide_text.h"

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

// The initial exit code matches none of the codes the tests expect, 0, 1 or 2, so a run that never
// started cannot pass for a result.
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
    // Wine now and then refuses a process start while the machine is loaded;
    // a start that fails is tried again before the test gives up on it.
    BOOL started = FALSE;
    DWORD startError = 0;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) Sleep(250);
        started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
        if (!started) startError = GetLastError();
    }
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (!started) {
        ADD_FAILURE() << "cannot start " << commandLine << " (error " << startError << ")";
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
    // Removes one line end at most, so "abc\r\n" gives "abc" and a lone line end gives an empty
    // value. Spaces that belong to the value stay and are compared.
    std::string text = run.output;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// Counts line feeds, so an expected count of 1 also requires that the message ends its line.
int Lines(const std::string &text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// The test framework makes a new fixture object for each test, so each starts with its own
// directory and no settings file.
class Tool : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so a missing tool does not show up as
        // a row of failures.
        if (GetFileAttributesA(ToolPath().c_str()) == INVALID_FILE_ATTRIBUTES)
            GTEST_SKIP() << "xfercfg.exe is not built";
    }
    TempDir dir;
    // Must stay below dir, since members are initialised in order of declaration and this one
    // calls it. The space in the name also tests the quoting of arguments.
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
    xfer::SettingsRecord record(xfer::test::Wide(file).c_str(), section.c_str());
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

TEST_F(Tool, EncodeAndDecodeTakeTheArgumentOrALineOfStandardInput) {
    const ToolRun encoded = RunTool({"encode", "abc"});
    EXPECT_EQ(0u, encoded.exitCode);
    EXPECT_EQ(xfer::test::Encoded("abc"), Value(encoded));
    // The encoded text goes back in as an argument, so it also has to survive the command line.
    const ToolRun decoded = RunTool({"decode", Value(encoded)});
    EXPECT_EQ(0u, decoded.exitCode);
    EXPECT_EQ("abc", Value(decoded));

    const ToolRun piped = RunTool({"encode", "-"}, "with spaces\r\n");
    EXPECT_EQ(0u, piped.exitCode);
    EXPECT_EQ(xfer::test::Encoded("with spaces"), Value(piped));
    // What encode prints, line end and all, is what decode - takes.
    const ToolRun back = RunTool({"decode", "-"}, piped.output);
    EXPECT_EQ(0u, back.exitCode) << back.output;
    EXPECT_EQ("with spaces", Value(back));
}

// Only what encode writes decodes: a word of the alphabet's letters is not
// a 5-bit form, whatever its length, and decoding it must not look like success.
TEST_F(Tool, DecodeRefusesWhatEncodeDoesNotWrite) {
    const std::string good = xfer::test::Encoded("abc");
    // Besides plain words the list holds a good encoding with one letter too many and one with a
    // letter missing, so the check cannot rest on the letters alone.
    const std::vector<std::string> texts = {"TEXT", "Q", good + "Q", good.substr(0, good.size() - 1),
                                            "not [5-bit]", "abc"};
    for (const std::string &text : texts) {
        const ToolRun run = RunTool({"decode", text});
        // The command line is well formed, so the code is 1 for failed and not 2 for usage.
        EXPECT_EQ(1u, run.exitCode) << text << ": " << run.output;
        EXPECT_EQ(1, Lines(run.output)) << run.output;
        const ToolRun piped = RunTool({"decode", "-"}, text + "\n");
        EXPECT_EQ(1u, piped.exitCode) << text << ": " << piped.output;
    }
}

TEST_F(Tool, ErrorsGiveOneLineAndTheirExitCode) {
    // Code 2 is for a command line that is wrong in itself: an unknown command or key, or too few
    // or too many arguments. Code 1 is for a proper command that cannot be carried out. A password
    // given as an argument to proxy-password counts as usage, since that command reads it from
    // standard input.
    const struct {
        std::vector<std::string> args;
        DWORD code;
    } cases[] = {
        {{}, 2},
        {{"frobnicate"}, 2},
        {{"set", file, "S", "colour", "red"}, 2},
        {{"set", file, "S", "server"}, 2},
        {{"set", file, "S", "server", "x", "extra"}, 2},
        {{"get", file, "S"}, 2},
        {{"get", file, "S", "colour"}, 2},
        {{"unset", file, "S"}, 2},
        {{"list", file}, 2},
        {{"list", file, "S", "server"}, 2},
        {{"encode"}, 2},
        {{"decode", "A", "B"}, 2},
        {{"proxy-password", "secret"}, 2},
        {{"set", file, "", "server", "x"}, 1},
        {{"set", file, std::string(640, 's'), "server", "x"}, 1},
        {{"set", file, "S", "server", std::string(318, 'v')}, 1},
        {{"set", file, "S", "number", "12abc"}, 1},
        {{"set", file, "S", "number", "2147483648"}, 1},
        {{"get", dir.Win("absent.ini"), "S", "server"}, 1},
        {{"set", dir.Win("no such folder\\x.ini"), "S", "server", "x"}, 1},
    };
    for (const auto &c : cases) {
        const ToolRun run = RunTool(c.args);
        // The first case has no arguments at all, so the message must not index into an empty
        // list.
        EXPECT_EQ(c.code, run.exitCode) << (c.args.empty() ? "" : c.args[0]) << " " << run.output;
        EXPECT_EQ(1, Lines(run.output)) << run.output;
    }
    // A value from standard input that is too long is refused as well.
    const ToolRun tooLong = RunTool({"set", file, "S", "password", "-"}, std::string(400, 'p') + "\n");
    // The refusal must not print the rejected password back, not even three letters of it.
    EXPECT_EQ(1u, tooLong.exitCode);
    EXPECT_EQ(std::string::npos, tooLong.output.find("ppp"));
    // The longest value still fits.
    EXPECT_EQ(0u, RunTool({"set", file, "S", "server", std::string(317, 'v')}).exitCode);
    // Together with the refusal of 318 characters in the table, this fixes the limit at exactly
    // 317.
    EXPECT_EQ(std::string(317, 'v'), Value(RunTool({"get", file, "S", "server"})));
}

// A file that cannot be read or written is named, with the system's words
// for the reason beside its number.
TEST_F(Tool, FileErrorsNameThePathAndTheReason) {
    // Windows gives error 2 for a missing file in a folder that exists and error 3 when the folder
    // itself is missing, so the set case differs from the others.
    const struct {
        std::vector<std::string> args;
        std::string path;
        const char *code;
    } cases[] = {
        {{"get", dir.Win("absent.ini"), "S", "server"}, dir.Win("absent.ini"), "(error 2)"},
        {{"list", dir.Win("absent.ini"), "S"}, dir.Win("absent.ini"), "(error 2)"},
        {{"unset", dir.Win("absent.ini"), "S", "user"}, dir.Win("absent.ini"), "(error 2)"},
        {{"set", dir.Win("no such folder\\x.ini"), "S", "server", "x"}, dir.Win("no such folder\\x.ini"), "(error 3)"},
    };
    for (const auto &c : cases) {
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(1u, run.exitCode) << run.output;
        const size_t at = run.output.find(c.path + ": ");
        ASSERT_NE(std::string::npos, at) << run.output;
        // Directly after the colon and space the number would stand at the path's end plus 2. It
        // has to be beyond plus 3, so at least two characters of text lie between.
        const size_t number = run.output.find(c.code);
        ASSERT_NE(std::string::npos, number) << run.output;
        // Some text of the system's between the path and the number.
        EXPECT_GT(number, at + c.path.size() + 3) << run.output;
    }
}

TEST_F(Tool, GetTellsAMissingKeyOrSectionFromAnEmptyValue) {
    // Stores an empty value, which also creates the section that the cases for missing keys look
    // into.
    ASSERT_EQ(0u, RunTool({"set", file, "main", "user", ""}).exitCode);
    const ToolRun empty = RunTool({"get", file, "main", "user"});
    EXPECT_EQ(0u, empty.exitCode) << empty.output;
    EXPECT_EQ("", Value(empty));
    // An empty value is still printed as a line, which with exit code 0 sets it apart from a
    // missing key.
    EXPECT_EQ(1, Lines(empty.output));

    // The last field is what the message has to name: the key when the section exists, otherwise
    // the section.
    const struct {
        const char *section;
        const char *key;
        const char *names;
    } missing[] = {
        {"main", "server", "server"},
        {"main", "number", "number"},
        {"other", "user", "other"},
        {"MAIN", "user", "MAIN"}, // section names keep their case
    };
    for (const auto &m : missing) {
        const ToolRun run = RunTool({"get", file, m.section, m.key});
        EXPECT_EQ(1u, run.exitCode) << m.section << " " << m.key << ": " << run.output;
        EXPECT_EQ(1, Lines(run.output)) << run.output;
        EXPECT_NE(std::string::npos, run.output.find(m.names)) << run.output;
    }
}

TEST_F(Tool, CommandsAndKeysInAnyCase) {
    ASSERT_EQ(0u, RunTool({"SET", file, "main", "Server", "ftp.example.com"}).exitCode);
    ASSERT_EQ(0u, RunTool({"Set", file, "main", "PASSWORD", "pw"}).exitCode);
    EXPECT_EQ("ftp.example.com", Value(RunTool({"GET", file, "main", "sErVeR"})));
    xfer::SettingsRecord record(xfer::test::Wide(file).c_str(), "main");
    EXPECT_STREQ("ftp.example.com", record.server);
    EXPECT_STREQ("pw", record.password);
    EXPECT_EQ(0u, RunTool({"Unset", file, "main", "Password"}).exitCode);
    EXPECT_EQ("server", Value(RunTool({"LIST", file, "main"})));
    EXPECT_EQ(0u, RunTool({"HELP"}).exitCode);
}

TEST_F(Tool, ListNamesTheKeysNeverTheValuesAndUnsetRemovesThem) {
    const std::string secret = "top secret pw";
    ASSERT_EQ(0u, RunTool({"set", file, "main", "server", "ftp.example.com"}).exitCode);
    ASSERT_EQ(0u, RunTool({"set", file, "main", "password", "-"}, secret + "\n").exitCode);
    ASSERT_EQ(0u, RunTool({"set", file, "main", "number", "7"}).exitCode);
    ASSERT_EQ(0u, RunTool({"set", file, "other", "user", "bob"}).exitCode);

    const ToolRun list = RunTool({"list", file, "main"});
    EXPECT_EQ(0u, list.exitCode);
    EXPECT_EQ("server\r\npassword\r\nnumber\r\n", list.output);
    for (const char *value : {"top secret", "ftp.example", "7", "bob"})
        EXPECT_EQ(std::string::npos, list.output.find(value)) << value;

    EXPECT_EQ(0u, RunTool({"unset", file, "main", "password"}).exitCode);
    EXPECT_EQ(1u, RunTool({"get", file, "main", "password"}).exitCode);
    EXPECT_EQ(1u, RunTool({"unset", file, "main", "password"}).exitCode); // nothing left to remove
    EXPECT_EQ("server\r\nnumber", Value(RunTool({"list", file, "main"})));
    {
        xfer::SettingsRecord record(xfer::test::Wide(file).c_str(), "main");
        EXPECT_STREQ("", record.password);
        EXPECT_STREQ("ftp.example.com", record.server);
    }
    // Emptied, the section is gone; the other one stays.
    EXPECT_EQ(0u, RunTool({"unset", file, "main", "server"}).exitCode);
    EXPECT_EQ(0u, RunTool({"unset", file, "main", "number"}).exitCode);
    EXPECT_EQ(1u, RunTool({"list", file, "main"}).exitCode);
    EXPECT_EQ("bob", Value(RunTool({"get", file, "other", "user"})));
    EXPECT_EQ(std::string::npos, ReadWholeFile(file).find("[" + xfer::test::Encoded("main") + "]"));
}

TEST_F(Tool, HelpListsTheCommandsAndTheExitCodes) {
    const ToolRun help = RunTool({"--help"});
    EXPECT_EQ(0u, help.exitCode);
    // The last three texts tie the help to the exit codes that the other tests expect, so changing
    // a code means changing both.
    for (const char *text : {"set", "get", "unset", "list", "encode", "decode", "proxy-password", "0 done",
                             "1 failed", "2 usage"})
        EXPECT_NE(std::string::npos, help.output.find(text)) << text;
}

} // namespace
