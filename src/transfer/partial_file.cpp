#include "transfer/partial_file.h"

#include "platform/owned.h"
#include "platform/sys_calls.h"
#include "platform/wide_path.h"

namespace xfer {

using platform::sys;

namespace {

// What stands at a name, as far as can be seen (a link that leads nowhere
// is not seen; a creation with CREATE_NEW still refuses it).
enum class Name { Free, Taken, Unknown };

Name Look(const platform::WideText &path) {
    if (platform::LocalAttributes(path.get()) != INVALID_FILE_ATTRIBUTES) return Name::Taken;
    const DWORD error = sys.GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Name::Free : Name::Unknown;
}

// Worth a look (a part to find, a file to remove) unless surely free.
bool Exists(const platform::WideText &path) { return Look(path) != Name::Free; }

bool TakenName(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

// The slots are tried in *paths itself; a search that finds none leaves it
// naming slot 0 again, the one a later discard or creation starts from.
void BackToFirstSlot(const wchar_t *target, PartialPaths *paths) {
    if (paths->slot != 0) MakePartialPaths(target, 0, paths);
}

} // namespace

bool FindKeptPart(const wchar_t *target, PartialPaths *paths, PartialRecord *record, uint64_t *offset) {
    for (int slot = 0; slot < kPartialSlots; ++slot) {
        if (!MakePartialPaths(target, slot, paths)) break;
        // Parts take the first free slot: past one, there is none of the
        // library's to find (short of a leftover removed since).
        if (!Exists(paths->record)) {
            if (!Exists(paths->data)) break;
            continue;
        }
        const PartState state = LoadPartial(*paths, record, offset);
        if (state == PartState::Resumable) return true;
        if (state == PartState::Spent) DiscardPartial(*paths);
    }
    BackToFirstSlot(target, paths);
    return false;
}

HANDLE CreatePart(const wchar_t *target, PartialPaths *paths, FileIdentity *identity) {
    DWORD error = ERROR_FILE_EXISTS;
    for (int slot = 0; slot < kPartialSlots; ++slot) {
        if (!MakePartialPaths(target, slot, paths)) {
            error = ERROR_FILENAME_EXCED_RANGE;
            break;
        }
        // A record already there would be taken for this part's. One that
        // cannot be seen is tried: the record is made with CREATE_NEW too.
        if (Look(paths->record) == Name::Taken) continue;
        // CREATE_NEW: whatever stands at the name, a link that leads
        // elsewhere too, makes the creation fail instead of being opened.
        HANDLE file =
            platform::CreateLocalFile(paths->data.get(), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
        if (file == INVALID_HANDLE_VALUE) {
            error = sys.GetLastError();
            if (TakenName(error)) continue;
            break;
        }
        bool onlyName = false;
        uint64_t size = 0;
        if (!IdentityOf(file, identity, &onlyName, &size)) *identity = FileIdentity{};
        return file;
    }
    BackToFirstSlot(target, paths);
    sys.SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

bool SaveRecord(const PartialPaths &paths, const PartialRecord &record) {
    char text[kRecordTextSize];
    const int length = FormatRecord(record, text, sizeof text);
    if (length == 0 || record.file.index == 0) return false;
    platform::Owned<platform::FilePolicy> file(
        platform::CreateLocalFile(paths.record.get(), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN));
    if (!file) return false;
    DWORD written = 0;
    const bool ok = sys.WriteFile(file.get(), text, static_cast<DWORD>(length), &written, nullptr) &&
                    written == static_cast<DWORD>(length);
    file.reset();
    // Created just now, so it is the library's own to remove.
    if (!ok) platform::DeleteLocalFile(paths.record.get());
    return ok;
}

void DiscardPartial(const PartialPaths &paths) {
    if (Exists(paths.data)) platform::DeleteLocalFile(paths.data.get());
    if (Exists(paths.record)) platform::DeleteLocalFile(paths.record.get());
}

} // namespace xfer
