// xfercfg: the administrator's side of the settings that xfer.dll only reads.
//
// The settings file holds section names, key names and values in the 5-bit
// form, written with the platform's profile writer and read back through the
// library's own SettingsRecord. kHelp lists the commands and the exit codes.
//
// The arguments come in UTF-16 and are held in UTF-8 (see console_text.h):
// file paths reach the system wide, so a path the code page cannot hold
// works; sections and values are stored, as the library reads them, in the
// code page, and one it cannot hold is refused rather than stored changed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/ascii_name.h"
#include "config/scrambled_codec.h"
#include "config/settings_record.h"
#include "console_text.h"
#include "platform/sys_calls.h"
#include "secret_line.h"
#include "xfercfg_proxy.h"

using xfer::platform::sys;

namespace {

const char kHelp[] =
    "usage: xfercfg COMMAND ...\n"
    "  set FILE SECTION KEY VALUE  store a value in the settings file; KEY is one of\n"
    "                              server, user, password, number; VALUE - reads one\n"
    "                              line from standard input (on a console, a password\n"
    "                              is asked for twice and not shown)\n"
    "  get FILE SECTION KEY        print a stored value\n"
    "  unset FILE SECTION KEY      remove a stored value\n"
    "  list FILE SECTION           print the keys the section holds (never values)\n"
    "  encode TEXT                 print the 5-bit form of TEXT (- : one line of\n"
    "                              standard input)\n"
    "  decode TEXT                 print the text of a 5-bit form (- : one line of\n"
    "                              standard input)\n"
    "  proxy-password [--user]     store the proxy password, protected, from one line\n"
    "                              of standard input (on a console: asked for twice,\n"
    "                              not shown); --user: for this user alone, in HKCU,\n"
    "                              which the library prefers to HKLM\n"
    "  --help                      show this list\n"
    "Commands and keys may be written in any case.\n"
    "Exit status: 0 done; 1 failed (a file that cannot be read or written, a key or\n"
    "section that is not there, a value or input that is refused); 2 usage (an\n"
    "unknown command or key, missing or extra arguments).\n"
    "The 5-bit form hides the texts from a casual look; it is not encryption.\n";

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Every value is stored between double quotes, which reading removes, so
// that a value's own quotes at either end come back too.
constexpr int kMaxValueLength = xfer::kPlainValueSize - 1 - 2;
// The longest line encode and decode take from standard input.
constexpr DWORD kMaxInputLine = 65536;

int Fail(const char *command, const std::string &message) {
    xfer::PrintError(std::string("xfercfg ") + command + ": " + message + "\n");
    return kFailed;
}

int Usage(const char *command, const char *message) {
    xfer::PrintError(std::string("xfercfg ") + command + ": " + message + " (see xfercfg --help)\n");
    return kUsage;
}

// "what PATH: the system's text (error N)", on one line.
int FailSystem(const char *command, const char *what, const std::string &path, DWORD error) {
    return Fail(command, std::string(what) + " " + path + ": " + ErrorText(error));
}

// A text given on the command line, in the code page the file holds texts
// in; "" or why it cannot be.
std::string ToAnsi(const std::string &text, const char *what, std::string *out) {
    if (xfer::AnsiFromUtf8(text, out)) return "";
    return std::string(what) + " has characters that the code page " + std::to_string(GetACP()) +
           " cannot hold: " + text;
}

struct KeyName {
    const char *word;
    const char *stored;
};

const KeyName kKeys[] = {
    {"server", xfer::kKeyServer},
    {"user", xfer::kKeyUser},
    {"password", xfer::kKeyPassword},
    {"number", xfer::kKeyNumber},
};

const char *StoredKey(const char *word) {
    for (const KeyName &key : kKeys)
        if (xfer::SameAsciiName(key.word, word)) return key.stored;
    return nullptr;
}

// The word the tool takes for a stored key name, or nullptr.
const char *KeyWord(const char *stored) {
    for (const KeyName &key : kKeys)
        if (xfer::SameAsciiName(key.stored, stored)) return key.word;
    return nullptr;
}

// The profile functions look for a bare file name in the Windows directory;
// an administrator means the current one.
bool FullPath(const char *file, std::wstring *out) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = sys.GetFullPathNameW(xfer::WideFromUtf8(file).c_str(), size, &buffer[0], nullptr);
        if (length == 0) return false;
        if (length < size) {
            buffer.resize(length);
            *out = buffer;
            return true;
        }
        buffer.assign(length, L'\0');
    }
    return false;
}

std::wstring Widened(const std::vector<char> &ascii) {
    return std::wstring(ascii.data(), ascii.data() + std::strlen(ascii.data()));
}

bool IsDecimalNumber(const char *text) {
    const char *p = text;
    if (*p == '+' || *p == '-') ++p;
    if (*p == '\0') return false;
    long long value = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > 2147483648LL) return false;
    }
    return text[0] == '-' || value <= 2147483647LL;
}

std::vector<char> Encoded(const char *text, int length) {
    std::vector<char> out(static_cast<size_t>(xfer::EncodedLength(length)) + 1);
    xfer::Encode5Bit(out.data(), static_cast<int>(out.size()), text, length);
    return out;
}

std::vector<char> Encoded(const char *text) { return Encoded(text, static_cast<int>(std::strlen(text))); }

// What a command works on: the file's full path, the section and the key.
struct Target {
    std::wstring path;
    std::string shownPath;      // path in UTF-8, for messages
    std::string section;        // in the code page, as stored
    std::string shownSection;   // as given
    const char *key = nullptr;  // the stored name; nullptr when the command takes none
    const char *word = nullptr; // the key as given
};

// FILE SECTION [KEY] from argv[2...]; 0, or the exit code of the refusal.
int ParseTarget(const char *command, char **argv, bool withKey, Target *target) {
    if (withKey) {
        target->word = argv[4];
        target->key = StoredKey(argv[4]);
        if (target->key == nullptr) return Usage(command, "KEY must be one of server, user, password, number");
    }
    target->shownSection = argv[3];
    if (target->shownSection.empty()) return Fail(command, "the section name must not be empty");
    const std::string bad = ToAnsi(target->shownSection, "the section name", &target->section);
    if (!bad.empty()) return Fail(command, bad);
    if (target->section.size() > static_cast<size_t>(xfer::kMaxNameLength))
        return Fail(command, "the section name is longer than 639 bytes");
    if (!FullPath(argv[2], &target->path))
        return Fail(command, std::string("the file name is not a usable path: ") + argv[2]);
    target->shownPath = xfer::Utf8FromWide(target->path.c_str());
    return 0;
}

int CheckFileExists(const char *command, const Target &target) {
    const DWORD attributes = sys.GetFileAttributesW(target.path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FailSystem(command, "cannot read", target.shownPath, sys.GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Fail(command, "cannot read " + target.shownPath + ": it is a folder");
    return 0;
}

// The encoded key names of a section, each zero terminated; empty when the
// section is not there (or holds nothing).
std::vector<std::string> StoredKeyNames(const Target &target) {
    // The 5-bit forms are plain ASCII, the same in either width.
    const std::wstring section = Widened(Encoded(target.section.c_str()));
    std::vector<wchar_t> names(65536);
    const DWORD length = sys.GetPrivateProfileStringW(section.c_str(), nullptr, L"", names.data(),
                                                      static_cast<DWORD>(names.size()), target.path.c_str());
    std::vector<std::string> keys;
    for (DWORD i = 0; i < length && names[i] != L'\0';) {
        std::string name;
        for (; i < length && names[i] != L'\0'; ++i) name += static_cast<char>(names[i]);
        keys.push_back(name);
        ++i;
    }
    return keys;
}

// The file and section must exist and, with a key, the key in it: a missing
// key is told from an empty value by the section's list of names.
int CheckPresent(const char *command, const Target &target) {
    if (const int bad = CheckFileExists(command, target)) return bad;
    const std::vector<std::string> keys = StoredKeyNames(target);
    if (keys.empty())
        return Fail(command, "there is no section '" + target.shownSection + "' in " + target.shownPath);
    if (target.key == nullptr) return 0;
    const std::vector<char> key = Encoded(target.key);
    for (const std::string &name : keys)
        if (xfer::SameAsciiName(name.c_str(), key.data())) return 0;
    return Fail(command, std::string(target.word) + " is not set in section '" + target.shownSection + "' of " +
                             target.shownPath);
}

// Makes sure the file on disk holds the change before the tool exits.
void Flush(const Target &target) { sys.WritePrivateProfileStringW(nullptr, nullptr, nullptr, target.path.c_str()); }

// One entry written (value nullptr: removed, key nullptr too: the section);
// the 5-bit forms are ASCII, so the file holds the same bytes either way.
BOOL WriteEntry(const Target &target, const char *key, const char *encodedValue) {
    const std::wstring section = Widened(Encoded(target.section.c_str()));
    const std::wstring keyW = key != nullptr ? Widened(Encoded(key)) : std::wstring();
    std::wstring value;
    if (encodedValue != nullptr) value.assign(encodedValue, encodedValue + std::strlen(encodedValue));
    const BOOL written = sys.WritePrivateProfileStringW(section.c_str(), key != nullptr ? keyW.c_str() : nullptr,
                                                        encodedValue != nullptr ? value.c_str() : nullptr,
                                                        target.path.c_str());
    SecureZeroMemory(&value[0], value.size() * sizeof(wchar_t));
    return written;
}

int Set(int argc, char **argv) {
    const char *command = "set";
    if (argc != 6) return Usage(command, "expects FILE SECTION KEY VALUE");
    Target target;
    if (const int bad = ParseTarget(command, argv, true, &target)) return bad;
    const char *key = target.key;

    // Room for a line that is too long to be detected as such.
    char value[kMaxValueLength + 2];
    if (std::strcmp(argv[5], "-") == 0) {
        const HANDLE in = sys.GetStdHandle(STD_INPUT_HANDLE);
        const xfer::LineResult read =
            key == xfer::kKeyPassword
                ? xfer::ReadNewSecret(in, sys.GetStdHandle(STD_ERROR_HANDLE), "password: ", value, sizeof value)
                : xfer::ReadSecretLine(in, value, sizeof value);
        if (read == xfer::LineResult::ReadFailed) return Fail(command, "cannot read standard input");
        if (read == xfer::LineResult::TooLong) return Fail(command, "the value is longer than 317 bytes");
        if (read == xfer::LineResult::Mismatch) return Fail(command, "the two entries differ; nothing stored");
    } else {
        std::string ansi;
        const std::string bad = ToAnsi(argv[5], "the value", &ansi);
        if (!bad.empty()) return Fail(command, key == xfer::kKeyPassword ? std::string("the value has characters "
                                                         "that the code page cannot hold") : bad);
        if (ansi.size() > static_cast<size_t>(kMaxValueLength)) {
            SecureZeroMemory(&ansi[0], ansi.size());
            return Fail(command, "the value is longer than 317 bytes");
        }
        std::strcpy(value, ansi.c_str());
        SecureZeroMemory(&ansi[0], ansi.size());
    }
    const int valueLength = static_cast<int>(std::strlen(value));
    if (valueLength > kMaxValueLength) {
        SecureZeroMemory(value, sizeof value);
        return Fail(command, "the value is longer than 317 bytes");
    }
    if (key == xfer::kKeyNumber && !IsDecimalNumber(value))
        return Fail(command, "a number must be a decimal integer within the 32-bit range");

    char quoted[kMaxValueLength + 3];
    quoted[0] = '"';
    std::memcpy(quoted + 1, value, static_cast<size_t>(valueLength));
    quoted[valueLength + 1] = '"';
    quoted[valueLength + 2] = '\0';
    SecureZeroMemory(value, sizeof value);

    std::vector<char> encodedValue = Encoded(quoted, valueLength + 2);
    SecureZeroMemory(quoted, sizeof quoted);

    const BOOL written = WriteEntry(target, key, encodedValue.data());
    const DWORD error = written ? 0 : sys.GetLastError();
    SecureZeroMemory(encodedValue.data(), encodedValue.size());
    Flush(target);
    if (!written) return FailSystem(command, "cannot write", target.shownPath, error);
    return 0;
}

int Get(int argc, char **argv) {
    const char *command = "get";
    if (argc != 5) return Usage(command, "expects FILE SECTION KEY");
    Target target;
    if (const int bad = ParseTarget(command, argv, true, &target)) return bad;
    if (const int bad = CheckPresent(command, target)) return bad;

    xfer::SettingsRecord record(target.path.c_str(), target.section.c_str());
    if (target.key == xfer::kKeyNumber) {
        xfer::Print(std::to_string(record.number) + "\n");
        return 0;
    }
    const char *value = target.key == xfer::kKeyServer ? record.server
                        : target.key == xfer::kKeyUser ? record.userName
                                                       : record.password;
    if (value == nullptr) return Fail(command, "out of memory");
    xfer::Print(xfer::Utf8FromAnsi(value) + "\n");
    return 0;
}

int Unset(int argc, char **argv) {
    const char *command = "unset";
    if (argc != 5) return Usage(command, "expects FILE SECTION KEY");
    Target target;
    if (const int bad = ParseTarget(command, argv, true, &target)) return bad;
    if (const int bad = CheckPresent(command, target)) return bad;

    BOOL written = WriteEntry(target, target.key, nullptr);
    DWORD error = written ? 0 : sys.GetLastError();
    // A section left without keys would still be listed as there.
    if (written && StoredKeyNames(target).empty()) {
        written = WriteEntry(target, nullptr, nullptr);
        error = written ? 0 : sys.GetLastError();
    }
    Flush(target);
    if (!written) return FailSystem(command, "cannot write", target.shownPath, error);
    return 0;
}

int List(int argc, char **argv) {
    const char *command = "list";
    if (argc != 4) return Usage(command, "expects FILE SECTION");
    Target target;
    if (const int bad = ParseTarget(command, argv, false, &target)) return bad;
    if (const int bad = CheckPresent(command, target)) return bad;
    for (const std::string &name : StoredKeyNames(target)) {
        // Names only: a value is never read here.
        char plain[xfer::kNameBufferSize];
        xfer::Decode5Bit(plain, sizeof plain, name.c_str(), static_cast<int>(name.size()));
        const char *word = KeyWord(plain);
        xfer::Print((word != nullptr ? std::string(word) : xfer::Utf8FromAnsi(plain)) + "\n");
    }
    return 0;
}

// TEXT, or with "-" one line of standard input, into text; 0 or the exit code.
int Argument(const char *command, const char *arg, std::vector<char> *text) {
    if (std::strcmp(arg, "-") != 0) {
        std::string ansi;
        const std::string bad = ToAnsi(arg, "the text", &ansi);
        if (!bad.empty()) return Fail(command, bad);
        text->assign(ansi.c_str(), ansi.c_str() + ansi.size() + 1);
        SecureZeroMemory(&ansi[0], ansi.size());
        return 0;
    }
    text->assign(kMaxInputLine + 1, '\0');
    const xfer::LineResult read =
        xfer::ReadSecretLine(sys.GetStdHandle(STD_INPUT_HANDLE), text->data(), static_cast<DWORD>(text->size()));
    if (read == xfer::LineResult::ReadFailed) return Fail(command, "cannot read standard input");
    if (read == xfer::LineResult::TooLong) return Fail(command, "the line on standard input is longer than 65536 bytes");
    return 0;
}

int Encode(int argc, char **argv) {
    if (argc != 3) return Usage("encode", "expects TEXT, or - for standard input");
    std::vector<char> text;
    if (const int bad = Argument("encode", argv[2], &text)) return bad;
    const std::vector<char> out = Encoded(text.data());
    SecureZeroMemory(text.data(), text.size());
    xfer::Print(std::string(out.data()) + "\n");
    return 0;
}

int Decode(int argc, char **argv) {
    if (argc != 3) return Usage("decode", "expects TEXT, or - for standard input");
    std::vector<char> text;
    if (const int bad = Argument("decode", argv[2], &text)) return bad;
    const int count = static_cast<int>(std::strlen(text.data()));
    std::vector<char> out(static_cast<size_t>(count) * 5 / 8 + 1);
    int length = 0;
    bool valid = xfer::IsEncodedText(text.data());
    if (valid) {
        length = xfer::Decode5Bit(out.data(), static_cast<int>(out.size()), text.data(), count);
        // Only what encode writes decodes: the right length for whole bytes
        // and zero spare bits, so that a word taken for a form is refused.
        valid = std::strcmp(Encoded(out.data(), length).data(), text.data()) == 0;
    }
    if (!valid) return Fail("decode", "the text is not a 5-bit form (as encode writes it)");
    std::string shown = xfer::Utf8FromAnsi(std::string(out.data(), static_cast<size_t>(length))) + "\n";
    SecureZeroMemory(out.data(), out.size());
    xfer::Print(shown);
    SecureZeroMemory(&shown[0], shown.size());
    return 0;
}

} // namespace

// Wide: paths and texts come as typed, whatever the code page holds.
int wmain(int wideCount, wchar_t **wideArgs) {
    std::vector<std::string> args = xfer::Utf8Arguments(wideCount, wideArgs);
    std::vector<char *> pointers;
    for (std::string &arg : args) pointers.push_back(&arg[0]);
    pointers.push_back(nullptr);
    const int argc = static_cast<int>(args.size());
    char **argv = pointers.data();
    if (argc < 2) {
        xfer::PrintError("xfercfg: no command given (see xfercfg --help)\n");
        return kUsage;
    }
    const char *command = argv[1];
    if (xfer::SameAsciiName(command, "--help") || xfer::SameAsciiName(command, "-h") || xfer::SameAsciiName(command, "help")) {
        xfer::Print(kHelp);
        return 0;
    }
    if (xfer::SameAsciiName(command, "set")) return Set(argc, argv);
    if (xfer::SameAsciiName(command, "get")) return Get(argc, argv);
    if (xfer::SameAsciiName(command, "unset")) return Unset(argc, argv);
    if (xfer::SameAsciiName(command, "list")) return List(argc, argv);
    if (xfer::SameAsciiName(command, "encode")) return Encode(argc, argv);
    if (xfer::SameAsciiName(command, "decode")) return Decode(argc, argv);
    if (xfer::SameAsciiName(command, "proxy-password")) return RunProxyPasswordCommand(argc - 1, argv + 1);
    xfer::PrintError(std::string("xfercfg: unknown command '") + command + "' (see xfercfg --help)\n");
    return kUsage;
}
