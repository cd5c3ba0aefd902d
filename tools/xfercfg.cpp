// xfercfg: the administrator's side of the settings that xfer.dll only reads.
//
// The settings file holds section names, key names and values in the 5-bit
// form, written with the platform's profile writer and read back through the
// library's own SettingsRecord. kHelp lists the commands and the exit codes.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/ascii_name.h"
#include "config/scrambled_codec.h"
#include "config/settings_record.h"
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
    std::fprintf(stderr, "xfercfg %s: %s\n", command, message.c_str());
    return kFailed;
}

int Usage(const char *command, const char *message) {
    std::fprintf(stderr, "xfercfg %s: %s (see xfercfg --help)\n", command, message);
    return kUsage;
}

// "what PATH: the system's text (error N)", on one line.
int FailSystem(const char *command, const char *what, const char *path, DWORD error) {
    return Fail(command, std::string(what) + " " + path + ": " + ErrorText(error));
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
bool FullPath(const char *file, char *out, DWORD size) {
    const DWORD length = sys.GetFullPathNameA(file, size, out, nullptr);
    return length != 0 && length < size;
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
    char path[MAX_PATH] = {};
    const char *section = nullptr;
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
    target->section = argv[3];
    if (target->section[0] == '\0') return Fail(command, "the section name must not be empty");
    if (std::strlen(target->section) > static_cast<size_t>(xfer::kMaxNameLength))
        return Fail(command, "the section name is longer than 639 bytes");
    if (!FullPath(argv[2], target->path, MAX_PATH))
        return Fail(command, std::string("the file name is not a usable path: ") + argv[2]);
    return 0;
}

int CheckFileExists(const char *command, const char *path) {
    const DWORD attributes = sys.GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FailSystem(command, "cannot read", path, sys.GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Fail(command, std::string("cannot read ") + path + ": it is a folder");
    return 0;
}

// The encoded key names of a section, each zero terminated; empty when the
// section is not there (or holds nothing).
std::vector<std::string> StoredKeyNames(const Target &target) {
    const std::vector<char> section = Encoded(target.section);
    std::vector<char> names(65536);
    const DWORD length = sys.GetPrivateProfileStringA(section.data(), nullptr, "", names.data(),
                                                      static_cast<DWORD>(names.size()), target.path);
    std::vector<std::string> keys;
    for (DWORD i = 0; i < length && names[i] != '\0';) {
        keys.emplace_back(names.data() + i);
        i += static_cast<DWORD>(keys.back().size()) + 1;
    }
    return keys;
}

// The file and section must exist and, with a key, the key in it: a missing
// key is told from an empty value by the section's list of names.
int CheckPresent(const char *command, const Target &target) {
    if (const int bad = CheckFileExists(command, target.path)) return bad;
    const std::vector<std::string> keys = StoredKeyNames(target);
    if (keys.empty())
        return Fail(command, std::string("there is no section '") + target.section + "' in " + target.path);
    if (target.key == nullptr) return 0;
    const std::vector<char> key = Encoded(target.key);
    for (const std::string &name : keys)
        if (xfer::SameAsciiName(name.c_str(), key.data())) return 0;
    return Fail(command, std::string(target.word) + " is not set in section '" + target.section + "' of " +
                             target.path);
}

// Makes sure the file on disk holds the change before the tool exits.
void Flush(const char *path) { sys.WritePrivateProfileStringA(nullptr, nullptr, nullptr, path); }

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
        if (std::strlen(argv[5]) > static_cast<size_t>(kMaxValueLength))
            return Fail(command, "the value is longer than 317 bytes");
        std::strcpy(value, argv[5]);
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

    const std::vector<char> encodedSection = Encoded(target.section);
    const std::vector<char> encodedKey = Encoded(key);
    std::vector<char> encodedValue = Encoded(quoted, valueLength + 2);
    SecureZeroMemory(quoted, sizeof quoted);

    const BOOL written =
        sys.WritePrivateProfileStringA(encodedSection.data(), encodedKey.data(), encodedValue.data(), target.path);
    const DWORD error = written ? 0 : sys.GetLastError();
    Flush(target.path);
    if (!written) return FailSystem(command, "cannot write", target.path, error);
    return 0;
}

int Get(int argc, char **argv) {
    const char *command = "get";
    if (argc != 5) return Usage(command, "expects FILE SECTION KEY");
    Target target;
    if (const int bad = ParseTarget(command, argv, true, &target)) return bad;
    if (const int bad = CheckPresent(command, target)) return bad;

    xfer::platform::WideText path;
    if (!xfer::platform::WidenText(target.path, path)) path.data()[0] = L'\0';
    xfer::SettingsRecord record(path.get(), target.section);
    if (target.key == xfer::kKeyNumber) {
        std::printf("%d\n", record.number);
        return 0;
    }
    const char *value = target.key == xfer::kKeyServer ? record.server
                        : target.key == xfer::kKeyUser ? record.userName
                                                       : record.password;
    if (value == nullptr) return Fail(command, "out of memory");
    std::printf("%s\n", value);
    return 0;
}

int Unset(int argc, char **argv) {
    const char *command = "unset";
    if (argc != 5) return Usage(command, "expects FILE SECTION KEY");
    Target target;
    if (const int bad = ParseTarget(command, argv, true, &target)) return bad;
    if (const int bad = CheckPresent(command, target)) return bad;

    const std::vector<char> encodedSection = Encoded(target.section);
    const std::vector<char> encodedKey = Encoded(target.key);
    BOOL written = sys.WritePrivateProfileStringA(encodedSection.data(), encodedKey.data(), nullptr, target.path);
    DWORD error = written ? 0 : sys.GetLastError();
    // A section left without keys would still be listed as there.
    if (written && StoredKeyNames(target).empty()) {
        written = sys.WritePrivateProfileStringA(encodedSection.data(), nullptr, nullptr, target.path);
        error = written ? 0 : sys.GetLastError();
    }
    Flush(target.path);
    if (!written) return FailSystem(command, "cannot write", target.path, error);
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
        std::printf("%s\n", word != nullptr ? word : plain);
    }
    return 0;
}

// TEXT, or with "-" one line of standard input, into text; 0 or the exit code.
int Argument(const char *command, const char *arg, std::vector<char> *text) {
    if (std::strcmp(arg, "-") != 0) {
        text->assign(arg, arg + std::strlen(arg) + 1);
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
    std::printf("%s\n", out.data());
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
    std::fwrite(out.data(), 1, static_cast<size_t>(length), stdout);
    std::fputc('\n', stdout);
    SecureZeroMemory(out.data(), out.size());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("xfercfg: no command given (see xfercfg --help)\n", stderr);
        return kUsage;
    }
    const char *command = argv[1];
    if (xfer::SameAsciiName(command, "--help") || xfer::SameAsciiName(command, "-h") || xfer::SameAsciiName(command, "help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (xfer::SameAsciiName(command, "set")) return Set(argc, argv);
    if (xfer::SameAsciiName(command, "get")) return Get(argc, argv);
    if (xfer::SameAsciiName(command, "unset")) return Unset(argc, argv);
    if (xfer::SameAsciiName(command, "list")) return List(argc, argv);
    if (xfer::SameAsciiName(command, "encode")) return Encode(argc, argv);
    if (xfer::SameAsciiName(command, "decode")) return Decode(argc, argv);
    if (xfer::SameAsciiName(command, "proxy-password")) return RunProxyPasswordCommand(argc - 1, argv + 1);
    std::fprintf(stderr, "xfercfg: unknown command '%s' (see xfercfg --help)\n", command);
    return kUsage;
}
