// xfercfg: the administrator's side of the settings that xfer.dll only reads.
//
//   xfercfg set FILE SECTION KEY VALUE   (VALUE "-": one line from standard input)
//   xfercfg get FILE SECTION KEY
//   xfercfg encode TEXT | decode TEXT
//   xfercfg proxy-password               (one line from standard input)
//
// The settings file holds section names, key names and values in the 5-bit
// form, written with the platform's profile writer and read back through the
// library's own SettingsRecord.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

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
    "                              line from standard input\n"
    "  get FILE SECTION KEY        print a stored value\n"
    "  encode TEXT                 print the 5-bit form of TEXT\n"
    "  decode TEXT                 print the text of a 5-bit form\n"
    "  proxy-password              store the proxy password, protected, from one line\n"
    "                              of standard input\n"
    "  --help                      show this list\n"
    "The 5-bit form hides the texts from a casual look; it is not encryption.\n";

// Every value is stored between double quotes, which reading removes, so
// that a value's own quotes at either end come back too.
constexpr int kMaxValueLength = xfer::kPlainValueSize - 1 - 2;

int Fail(const char *command, const char *message) {
    std::fprintf(stderr, "xfercfg %s: %s\n", command, message);
    return 1;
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
        if (std::strcmp(key.word, word) == 0) return key.stored;
    return nullptr;
}

// The profile functions look for a bare file name in the Windows directory;
// an administrator means the current one.
bool FullPath(const char *file, char *out, DWORD size) {
    const DWORD length = GetFullPathNameA(file, size, out, nullptr);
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

int CheckSection(const char *command, const char *section) {
    if (section[0] == '\0') return Fail(command, "the section name must not be empty");
    if (std::strlen(section) > static_cast<size_t>(xfer::kMaxNameLength))
        return Fail(command, "the section name is longer than 639 bytes");
    return 0;
}

// FILE SECTION KEY of set and get (argv[2..4]): the stored key's name in
// *key and the file's full path in path (MAX_PATH bytes).
int CheckTarget(const char *command, char **argv, const char **key, char *path) {
    *key = StoredKey(argv[4]);
    if (*key == nullptr) return Fail(command, "KEY must be one of server, user, password, number");
    if (const int bad = CheckSection(command, argv[3])) return bad;
    if (!FullPath(argv[2], path, MAX_PATH)) return Fail(command, "the file name is not a usable path");
    return 0;
}

int Set(int argc, char **argv) {
    const char *command = "set";
    if (argc != 6) return Fail(command, "expects FILE SECTION KEY VALUE (see xfercfg --help)");
    const char *section = argv[3];
    const char *key = nullptr;
    char path[MAX_PATH];
    if (const int bad = CheckTarget(command, argv, &key, path)) return bad;

    // Room for a line that is too long to be detected as such.
    char value[kMaxValueLength + 2];
    if (std::strcmp(argv[5], "-") == 0) {
        const xfer::LineResult read = xfer::ReadSecretLine(sys.GetStdHandle(STD_INPUT_HANDLE), value, sizeof value);
        if (read == xfer::LineResult::ReadFailed) return Fail(command, "cannot read standard input");
        if (read == xfer::LineResult::TooLong) return Fail(command, "the value is longer than 317 bytes");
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

    const std::vector<char> encodedSection = Encoded(section, static_cast<int>(std::strlen(section)));
    const std::vector<char> encodedKey = Encoded(key, static_cast<int>(std::strlen(key)));
    std::vector<char> encodedValue = Encoded(quoted, valueLength + 2);
    SecureZeroMemory(quoted, sizeof quoted);

    const BOOL written =
        sys.WritePrivateProfileStringA(encodedSection.data(), encodedKey.data(), encodedValue.data(), path);
    const DWORD error = written ? 0 : sys.GetLastError();
    // Make sure the file on disk holds the value before the tool exits.
    sys.WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
    if (!written) {
        char message[96];
        std::snprintf(message, sizeof message, "cannot write the settings file (error %lu)",
                      static_cast<unsigned long>(error));
        return Fail(command, message);
    }
    return 0;
}

int Get(int argc, char **argv) {
    const char *command = "get";
    if (argc != 5) return Fail(command, "expects FILE SECTION KEY (see xfercfg --help)");
    const char *section = argv[3];
    const char *key = nullptr;
    char path[MAX_PATH];
    if (const int bad = CheckTarget(command, argv, &key, path)) return bad;
    // The library cannot tell a missing file from an empty value; the tool can.
    const DWORD attributes = sys.GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Fail(command, "the settings file does not exist");

    xfer::SettingsRecord record(path, section);
    if (key == xfer::kKeyNumber) {
        std::printf("%d\n", record.number);
        return 0;
    }
    const char *value = key == xfer::kKeyServer ? record.server
                        : key == xfer::kKeyUser ? record.userName
                                                : record.password;
    if (value == nullptr) return Fail(command, "out of memory");
    std::printf("%s\n", value);
    return 0;
}

int Encode(int argc, char **argv) {
    if (argc != 3) return Fail("encode", "expects TEXT");
    const std::vector<char> out = Encoded(argv[2], static_cast<int>(std::strlen(argv[2])));
    std::printf("%s\n", out.data());
    return 0;
}

int Decode(int argc, char **argv) {
    if (argc != 3) return Fail("decode", "expects TEXT");
    const char *text = argv[2];
    if (!xfer::IsEncodedText(text)) return Fail("decode", "TEXT is not a 5-bit form");
    const int count = static_cast<int>(std::strlen(text));
    std::vector<char> out(static_cast<size_t>(count) * 5 / 8 + 1);
    const int length = xfer::Decode5Bit(out.data(), static_cast<int>(out.size()), text, count);
    std::fwrite(out.data(), 1, static_cast<size_t>(length), stdout);
    std::fputc('\n', stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("xfercfg: no command given (see xfercfg --help)\n", stderr);
        return 2;
    }
    const char *command = argv[1];
    if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0 || std::strcmp(command, "help") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (std::strcmp(command, "set") == 0) return Set(argc, argv);
    if (std::strcmp(command, "get") == 0) return Get(argc, argv);
    if (std::strcmp(command, "encode") == 0) return Encode(argc, argv);
    if (std::strcmp(command, "decode") == 0) return Decode(argc, argv);
    if (std::strcmp(command, "proxy-password") == 0) return RunProxyPasswordCommand(argc - 1, argv + 1);
    std::fprintf(stderr, "xfercfg: unknown command '%s' (see xfercfg --help)\n", command);
    return 2;
}
