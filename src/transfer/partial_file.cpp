#include "transfer/partial_file.h"

#include "platform/owned.h"
#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

namespace {

// What stands at a name, as far as can be seen (a link that leads nowhere
// is not seen; a creation with CREATE_NEW still refuses it).
enum class Name { Free, Taken, Unknown };

Name Look(const char *path) {
    if (sys.GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return Name::Taken;
    const DWORD error = sys.GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Name::Free : Name::Unknown;
}

// Worth a look (a part to find, a file to remove) unless surely free.
bool Exists(const char *path) { return Look(path) != Name::Free; }

bool TakenName(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

} // namespace

bool FindKeptPart(const char *target, PartialPaths *paths, PartialRecord *record, uint64_t *offset) {
    for (int slot = 0; slot < kPartialSlots; ++slot) {
        PartialPaths here;
        if (!MakePartialPaths(target, slot, &here)) return false;
        // Parts take the first free slot: past one, there is none of the
        // library's to find (short of a leftover removed since).
        if (!Exists(here.record)) {
            if (!Exists(here.data)) return false;
            continue;
        }
        const PartState state = LoadPartial(here, record, offset);
        if (state == PartState::Resumable) {
            *paths = here;
            return true;
        }
        if (state == PartState::Spent) DiscardPartial(here);
    }
    return false;
}

HANDLE CreatePart(const char *target, PartialPaths *paths, FileIdentity *identity) {
    DWORD error = ERROR_FILE_EXISTS;
    for (int slot = 0; slot < kPartialSlots; ++slot) {
        PartialPaths here;
        if (!MakePartialPaths(target, slot, &here)) {
            error = ERROR_FILENAME_EXCED_RANGE;
            break;
        }
        // A record already there would be taken for this part's. One that
        // cannot be seen is tried: the record is made with CREATE_NEW too.
        if (Look(here.record) == Name::Taken) continue;
        // CREATE_NEW: whatever stands at the name, a link that leads
        // elsewhere too, makes the creation fail instead of being opened.
        HANDLE file = sys.CreateFileA(here.data, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = sys.GetLastError();
            if (TakenName(error)) continue;
            break;
        }
        bool onlyName = false;
        uint64_t size = 0;
        if (!IdentityOf(file, identity, &onlyName, &size)) *identity = FileIdentity{};
        *paths = here;
        return file;
    }
    sys.SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

bool SaveRecord(const PartialPaths &paths, const PartialRecord &record) {
    char text[kRecordTextSize];
    const int length = FormatRecord(record, text, sizeof text);
    if (length == 0 || record.file.index == 0) return false;
    platform::Owned<platform::FilePolicy> file(
        sys.CreateFileA(paths.record, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!file) return false;
    DWORD written = 0;
    const bool ok = sys.WriteFile(file.get(), text, static_cast<DWORD>(length), &written, nullptr) &&
                    written == static_cast<DWORD>(length);
    file.reset();
    // Created just now, so it is the library's own to remove.
    if (!ok) sys.DeleteFileA(paths.record);
    return ok;
}

void DiscardPartial(const PartialPaths &paths) {
    if (Exists(paths.data)) sys.DeleteFileA(paths.data);
    if (Exists(paths.record)) sys.DeleteFileA(paths.record);
}

} // namespace xfer
