#include "platform/wide_path.h"

#include <cstring>

#include "platform/heap.h"
#include "platform/sys_calls.h"

namespace xfer::platform {

namespace {

// "\\?\UNC\": the longest prefix a full path is given.
constexpr std::size_t kPrefixRoom = 8;

bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

bool StartsWith(const wchar_t *text, const wchar_t *head) {
    for (; *head != L'\0'; ++head, ++text) {
        if (*text != *head) return false;
    }
    return true;
}

// Where the part of a full path that segments may be dropped from begins:
// after "X:\", or after "\\server\share\".
std::size_t RootLength(const wchar_t *path) {
    if (path[0] != L'\0' && path[1] == L':') return IsSlash(path[2]) ? 3 : 2;
    if (!IsSlash(path[0]) || !IsSlash(path[1])) return IsSlash(path[0]) ? 1 : 0;
    std::size_t at = 2;
    for (int segment = 0; segment < 2 && path[at] != L'\0'; ++segment) {
        while (path[at] != L'\0' && !IsSlash(path[at])) ++at;
        if (path[at] != L'\0') ++at;
    }
    return at;
}

bool IsDots(const wchar_t *begin, std::size_t length, std::size_t dots) {
    if (length != dots) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (begin[i] != L'.') return false;
    }
    return true;
}

// '/' as '\', and no "." or ".." segment: a "\\?\" path is taken literally.
void Normalize(wchar_t *path) {
    for (wchar_t *c = path; *c != L'\0'; ++c) {
        if (*c == L'/') *c = L'\\';
    }
    const std::size_t root = RootLength(path);
    std::size_t out = root;
    for (std::size_t at = root; path[at] != L'\0';) {
        std::size_t end = at;
        while (path[end] != L'\0' && path[end] != L'\\') ++end;
        const std::size_t length = end - at;
        const bool last = path[end] == L'\0';
        if (length == 0 || IsDots(path + at, length, 1)) {
            // nothing to keep
        } else if (IsDots(path + at, length, 2)) {
            // Back to the start of the segment before, never past the root.
            if (out > root) --out;
            while (out > root && path[out - 1] != L'\\') --out;
        } else {
            std::memmove(path + out, path + at, length * sizeof(wchar_t));
            out += length;
            if (!last) path[out++] = L'\\';
        }
        at = last ? end : end + 1;
    }
    path[out] = L'\0';
}

} // namespace

WideText::~WideText() { HeapDelete(heap_); }

bool WideText::Reserve(std::size_t chars) {
    if (chars <= capacity_) return true;
    auto *block = static_cast<wchar_t *>(HeapNew((chars + 1) * sizeof(wchar_t)));
    if (block == nullptr) return false;
    const wchar_t *old = get();
    std::memcpy(block, old, (WideLength(old) + 1) * sizeof(wchar_t));
    HeapDelete(heap_);
    heap_ = block;
    capacity_ = chars;
    return true;
}

bool WideText::Assign(const wchar_t *text) {
    const std::size_t length = WideLength(text);
    if (!Reserve(length)) return false;
    std::memcpy(data(), text != nullptr ? text : L"", length * sizeof(wchar_t));
    data()[length] = L'\0';
    return true;
}

std::size_t WideLength(const wchar_t *text) {
    std::size_t length = 0;
    if (text != nullptr) {
        while (text[length] != L'\0') ++length;
    }
    return length;
}

bool FullPathOf(const wchar_t *path, WideText &out, bool longForm) {
    const DWORD needed = sys.GetFullPathNameW(path, 0, nullptr, nullptr);
    if (needed == 0) return false;
    if (!out.Reserve(needed + kPrefixRoom)) {
        sys.SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    wchar_t *buffer = out.data();
    const std::size_t at = longForm ? kPrefixRoom : 0;
    const DWORD got = sys.GetFullPathNameW(path, needed, buffer + at, nullptr);
    if (got == 0 || got >= needed) {
        if (got != 0) sys.SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    wchar_t *full = buffer + at;
    const bool device = StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\");
    if (!device) Normalize(full);
    if (!longForm) return true;
    const std::size_t length = WideLength(full);
    if (device) {
        std::memmove(buffer, full, (length + 1) * sizeof(wchar_t));
    } else if (IsSlash(full[0]) && IsSlash(full[1])) {
        // "\\server\share\x" is "\\?\UNC\server\share\x".
        std::memmove(buffer + kPrefixRoom, full + 2, (length - 1) * sizeof(wchar_t));
        std::memcpy(buffer, L"\\\\?\\UNC\\", kPrefixRoom * sizeof(wchar_t));
    } else {
        std::memmove(buffer + 4, full, (length + 1) * sizeof(wchar_t));
        std::memcpy(buffer, L"\\\\?\\", 4 * sizeof(wchar_t));
    }
    return true;
}

SystemPath::SystemPath(const wchar_t *path) {
    if (path == nullptr || WideLength(path) < static_cast<std::size_t>(kLongPathFrom) ||
        StartsWith(path, L"\\\\?\\")) {
        path_ = path;
        return;
    }
    if (FullPathOf(path, form_, true)) path_ = form_.get();
}

HANDLE CreateLocalFile(const wchar_t *path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    SystemPath form(path);
    if (form.get() == nullptr) return INVALID_HANDLE_VALUE;
    return sys.CreateFileW(form.get(), access, share, nullptr, disposition, flags, nullptr);
}

BOOL DeleteLocalFile(const wchar_t *path) {
    SystemPath form(path);
    return form.get() != nullptr && sys.DeleteFileW(form.get());
}

DWORD LocalAttributes(const wchar_t *path) {
    SystemPath form(path);
    return form.get() != nullptr ? sys.GetFileAttributesW(form.get()) : INVALID_FILE_ATTRIBUTES;
}

BOOL LocalAttributesEx(const wchar_t *path, WIN32_FILE_ATTRIBUTE_DATA *data) {
    SystemPath form(path);
    return form.get() != nullptr && sys.GetFileAttributesExW(form.get(), GetFileExInfoStandard, data);
}

BOOL SetLocalAttributes(const wchar_t *path, DWORD attributes) {
    SystemPath form(path);
    return form.get() != nullptr && sys.SetFileAttributesW(form.get(), attributes);
}

BOOL MoveLocalFile(const wchar_t *from, const wchar_t *to, DWORD flags) {
    SystemPath fromForm(from);
    SystemPath toForm(to);
    return fromForm.get() != nullptr && toForm.get() != nullptr && sys.MoveFileExW(fromForm.get(), toForm.get(), flags);
}

bool WidenText(const char *text, WideText &out) {
    if (text == nullptr) text = "";
    const int needed = sys.MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (needed <= 0 || !out.Reserve(static_cast<std::size_t>(needed))) return false;
    return sys.MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), needed) == needed;
}

int ToCodePage(const wchar_t *text, char *out, int bytes, bool *exact) {
    BOOL defaulted = FALSE;
    int n = sys.WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, out, bytes, nullptr, &defaulted);
    if (n == 0 && sys.GetLastError() == ERROR_INVALID_PARAMETER) {
        defaulted = FALSE;
        n = sys.WideCharToMultiByte(CP_ACP, 0, text, -1, out, bytes, nullptr, nullptr);
    }
    *exact = defaulted == FALSE;
    return n;
}

} // namespace xfer::platform
