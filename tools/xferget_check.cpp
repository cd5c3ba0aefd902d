/*
 * Loads a checksum list from disk and turns its text into entries that hold a UTF-16 name, the
 * digest as 32 bytes and the line number. ReadCheckFile brings in the bytes under a size cap;
 * ParseCheckList walks them line by line and passes the name through Unescape, if the line is
 * marked as escaped, and then through FromUtf8. Both return an empty string for success and a
 * reason otherwise, and parsing stops at the first bad line.
 */
#include "xferget_check.h"

#include <windows.h>

namespace xferget {

namespace {

// Larger lists than this are no list of files to fetch.
constexpr DWORD kLargestList = 64u << 20;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "\\", "\n" and "\r" as sha256sum escapes them; false for any other escape.
bool Unescape(const std::string &escaped, std::string *out) {
    out->clear();
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            *out += escaped[i];
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the name has none
        // and fails.
        if (++i == escaped.size()) return false;
        switch (escaped[i]) {
        case '\\': *out += '\\'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

// Strict UTF-8 to UTF-16; false for bytes that are not UTF-8.
bool FromUtf8(const std::string &text, std::wstring *out) {
    out->clear();
    // MultiByteToWideChar fails on a length of zero, so without this an empty text would count as
    // bad UTF-8.
    if (text.empty()) return true;
    // The first call only counts the UTF-16 units, so that the string has its size before the
    // second call fills it.
    const int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0);
    if (chars <= 0) return false;
    out->resize(static_cast<size_t>(chars));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &(*out)[0],
                               chars) == chars;
}

std::string LineError(int line, const std::string &what) { return "line " + std::to_string(line) + ": " + what; }

} // namespace

std::string ParseCheckList(const std::string &text, std::vector<CheckEntry> *entries) {
    size_t at = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
    // The count takes in blank lines and comments too, so the number in a message is the one an
    // editor shows.
    for (int number = 1; at < text.size(); ++number) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // Done before the blank test, so that a line of CR LF alone counts as blank.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;

        const bool escaped = line[0] == '\\';
        const std::string body = escaped ? line.substr(1) : line;
        if (body.compare(0, 7, "SHA256 ") == 0 || body.compare(0, 7, "SHA256(") == 0)
            return LineError(number, "a BSD-style line (sha256sum --tag); write the list with plain sha256sum");
        CheckEntry entry;
        entry.line = number;
        for (int i = 0; i < 64; ++i) {
            // A body that ends early gives -1 as well, so short lines and bad digits share one
            // error.
            const int high = i < static_cast<int>(body.size()) ? HexValue(body[static_cast<size_t>(i)]) : -1;
            if (high < 0) return LineError(number, "no SHA-256 of 64 hex digits at its start");
            // An even position sets the high half of a byte, an odd one adds the low half: "a7"
            // gives 0xA0, then 0xA7.
            entry.sha256[i / 2] = static_cast<uint8_t>(i % 2 == 0 ? high << 4 : entry.sha256[i / 2] | high);
        }
        // 67 is 64 digits, two separators and at least one character of name; testing it first
        // keeps the indexes in range.
        if (body.size() < 67 || body[64] != ' ' || (body[65] != ' ' && body[65] != '*'))
            return LineError(number, "the digest is not followed by two spaces, or a space and '*', and a name");
        std::string name = body.substr(66);
        if (escaped && !Unescape(body.substr(66), &name))
            return LineError(number, "an escape other than \\\\, \\n or \\r in the name");
        if (!FromUtf8(name, &entry.name)) return LineError(number, "the name is not UTF-8");
        entries->push_back(entry);
    }
    return "";
}

std::string ReadCheckFile(const std::wstring &path, std::string *text) {
    text->clear();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "cannot open it (error " + std::to_string(GetLastError()) + ")";
    LARGE_INTEGER size;
    std::string why;
    if (!GetFileSizeEx(file, &size)) {
        why = "cannot read its size (error " + std::to_string(GetLastError()) + ")";
    } else if (size.QuadPart > kLargestList) {
        why = "it is larger than a list of files can be (" + std::to_string(kLargestList >> 20) + " MiB)";
    } else {
        // The cap checked above makes the size fit the DWORD that ReadFile takes.
        text->resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        if (!text->empty() && (!ReadFile(file, &(*text)[0], static_cast<DWORD>(text->size()), &got, nullptr) ||
                               got != text->size())) {
            why = "cannot read it (error " + std::to_string(GetLastError()) + ")";
        }
    }
    // Failures after the open also come through here instead of returning early, so the handle is
    // closed.
    CloseHandle(file);
    if (!why.empty()) text->clear();
    return why;
}

} // namespace xferget
