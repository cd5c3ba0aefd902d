// Local paths in UTF-16, as the library keeps them, and the form in which
// they are handed to the system: any path of kLongPathFrom characters or
// more goes as "\\?\C:\..." (or "\\?\UNC\server\share\..."), made from its
// full path, so that no length below the system's own limit fails a call.
#pragma once

#include <windows.h>

#include <cstddef>

namespace xfer::platform {

// The longest local path the library makes for a file: its directory, its
// name and a temporary suffix, in characters. The system's limit (32,767)
// leaves room for the "\\?\UNC\" prefix.
constexpr int kWidePathLimit = 32000;
// Paths from this length on go to the system in their "\\?\" form.
constexpr int kLongPathFrom = MAX_PATH;

// A wide text buffer with room for a short path inline; longer ones take a
// heap block. Its text is always terminated.
class WideText {
public:
    static constexpr std::size_t kInline = MAX_PATH + 16;
    WideText() { inline_[0] = L'\0'; }
    ~WideText();
    WideText(const WideText &) = delete;
    WideText &operator=(const WideText &) = delete;

    // Room for `chars` characters and the terminator; the text so far is
    // kept. False when the heap refuses.
    bool Reserve(std::size_t chars);
    // Replaces the text; false (text unchanged) when it does not fit and the
    // heap refuses.
    bool Assign(const wchar_t *text);
    wchar_t *data() { return heap_ != nullptr ? heap_ : inline_; }
    const wchar_t *get() const { return heap_ != nullptr ? heap_ : inline_; }
    std::size_t capacity() const { return capacity_; }

private:
    wchar_t inline_[kInline];
    wchar_t *heap_ = nullptr;
    std::size_t capacity_ = kInline - 1;
};

std::size_t WideLength(const wchar_t *text);

// path as the system is to be given it: itself while shorter than
// kLongPathFrom, else its "\\?\" form. get() is nullptr, with the last error
// set, when that form cannot be made.
class SystemPath {
public:
    explicit SystemPath(const wchar_t *path);
    SystemPath(const SystemPath &) = delete;
    SystemPath &operator=(const SystemPath &) = delete;
    const wchar_t *get() const { return path_; }

private:
    WideText form_;
    const wchar_t *path_ = nullptr;
};

// The full path of path into out, in its "\\?\" form when long is set:
// GetFullPathNameW's answer with '/' as '\' and no "." or ".." segment left.
// False, with the last error set, when the platform cannot make it.
bool FullPathOf(const wchar_t *path, WideText &out, bool longForm);

// The local file calls of the library, each path in its system form.
HANDLE CreateLocalFile(const wchar_t *path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
BOOL DeleteLocalFile(const wchar_t *path);
DWORD LocalAttributes(const wchar_t *path);
BOOL LocalAttributesEx(const wchar_t *path, WIN32_FILE_ATTRIBUTE_DATA *data);
BOOL SetLocalAttributes(const wchar_t *path, DWORD attributes);
BOOL MoveLocalFile(const wchar_t *from, const wchar_t *to, DWORD flags);

// A code-page text as UTF-16 (CP_ACP), into out; false when it cannot be
// converted or the heap refuses.
bool WidenText(const char *text, WideText &out);
// A UTF-16 text in the code page, CP_ACP (out null: the bytes it takes);
// the bytes written with the terminator, 0 when it does not fit. *exact is
// false when a character had no equal there (a code page that takes no such
// question, UTF-8, holds every character).
int ToCodePage(const wchar_t *text, char *out, int bytes, bool *exact);

} // namespace xfer::platform
