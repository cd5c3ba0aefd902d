// xferget --check: a list of files with their SHA-256, in the format that
// sha256sum writes and reads back with -c. One file a line:
//
//   <64 hex digits><space><space or *><name>
//
// (the second character ' ' text mode, '*' binary, which mean the same
// here), the name relative to the server's directory, subfolders with '/'.
// A line that starts with '\' has an escaped name: "\\" is a backslash,
// "\n" a line feed and "\r" a carriage return. The text is UTF-8 (a byte
// order mark at its start is skipped); a line may end in CR LF; blank lines
// and lines that start with '#' are skipped, as sha256sum -c skips them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xferget {

struct CheckEntry {
    std::wstring name;   // the remote name, in UTF-16
    bool hasDigest = true;
    uint8_t sha256[32] = {};
    int line = 0;        // where the list names it (0: the command line)
};

// The entries of the list's text, in order; "" or what is wrong with it, by
// line ("line 3: ..."), in which case *entries holds those before it.
std::string ParseCheckList(const std::string &text, std::vector<CheckEntry> *entries);

// The whole file at path; "" or why it cannot be read.
std::string ReadCheckFile(const std::wstring &path, std::string *text);

} // namespace xferget
