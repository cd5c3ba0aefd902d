// The SHA-256 of a file's data as it arrives, with the platform's own
// hashing (CNG) through the call table, and the text a mismatch is
// reported with.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <cstdint>

namespace xfer {

constexpr int kDigestBytes = 32;
// "SHA-256 expected <64 hex>, received <64 hex>" and its terminator.
constexpr int kMismatchTextSize = 160;

class ContentDigest {
public:
    ContentDigest() = default;
    ~ContentDigest() { Close(); }
    ContentDigest(const ContentDigest &) = delete;
    ContentDigest &operator=(const ContentDigest &) = delete;

    // The algorithm, before anything is asked of the server: false when the
    // platform cannot hash, its status in Status().
    bool Open();
    // A new digest from the first byte (one begun before is dropped).
    bool Begin();
    bool Add(const void *data, DWORD size);
    // The digest of everything added; the digest is then done with.
    bool Finish(uint8_t (&out)[kDigestBytes]);
    // The NTSTATUS of the call that failed; 0 when none has.
    LONG Status() const { return status_; }

private:
    void DropHash();
    void Close();
    bool Succeeded(LONG status);

    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    LONG status_ = 0;
};

// The mismatch as the failure's detail words it, in lower-case hex as
// sha256sum prints a digest.
void DescribeMismatch(const uint8_t (&expected)[kDigestBytes], const uint8_t (&received)[kDigestBytes],
                      char (&out)[kMismatchTextSize]);

} // namespace xfer
