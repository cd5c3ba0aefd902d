// The tools' texts in and out. Inside, every text is UTF-8; at the edges
// the command line arrives in UTF-16, paths go to the system in UTF-16, and
// what is printed goes to a console as UTF-16 (WriteConsoleW) or to a file
// or pipe as UTF-8 bytes. A name the ANSI code page cannot hold thus
// survives the whole way.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace xfer {

std::string Utf8FromWide(const wchar_t *text);
std::wstring WideFromUtf8(const std::string &text);

// A text in the ANSI code page (a settings value, a system message).
std::string Utf8FromAnsi(const std::string &text);
// The ANSI form of text; false when the code page cannot hold one of its
// characters (a best-fit stand-in would be another text).
bool AnsiFromUtf8(const std::string &text, std::string *out);

// wmain's arguments in UTF-8.
std::vector<std::string> Utf8Arguments(int argc, wchar_t **argv);

// True when the standard handle is a console rather than a file or a pipe.
bool IsConsoleHandle(DWORD stdHandle);

// text (UTF-8) on STD_OUTPUT_HANDLE or STD_ERROR_HANDLE, each "\n" ending
// the line as Windows does, with CR LF. Unbuffered: one write per call.
void WriteText(DWORD stdHandle, const std::string &text);
inline void Print(const std::string &text) { WriteText(STD_OUTPUT_HANDLE, text); }
inline void PrintError(const std::string &text) { WriteText(STD_ERROR_HANDLE, text); }

} // namespace xfer
