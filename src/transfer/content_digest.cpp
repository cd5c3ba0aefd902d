/*
 * Hashes data piece by piece with SHA-256 and words a mismatch between two digests. One algorithm
 * handle, opened on first need, serves successive digests; Begin makes a hash that Add feeds and
 * Finish uses up. A failed platform call leaves its status in status_, which later successes do
 * not clear.
 */
#include "transfer/content_digest.h"

#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

bool ContentDigest::Succeeded(LONG status) {
    if (status >= 0) return true;
    status_ = status;
    return false;
}

bool ContentDigest::Open() {
    if (algorithm_ != nullptr) return true;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!Succeeded(sys.BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
    algorithm_ = algorithm;
    return true;
}

bool ContentDigest::Begin() {
    DropHash();
    if (!Open()) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // No object buffer: the platform keeps the hash's state itself.
    if (!Succeeded(sys.BCryptCreateHash(algorithm_, &hash, nullptr, 0, nullptr, 0, 0))) return false;
    hash_ = hash;
    return true;
}

bool ContentDigest::Add(const void *data, DWORD size) {
    // Without a Begin this fails with no platform call, so Status() may still be 0.
    if (hash_ == nullptr) return false;
    if (size == 0) return true;
    return Succeeded(sys.BCryptHashData(hash_, static_cast<PUCHAR>(const_cast<void *>(data)), size, 0));
}

bool ContentDigest::Finish(uint8_t (&out)[kDigestBytes]) {
    if (hash_ == nullptr) return false;
    const bool done = Succeeded(sys.BCryptFinishHash(hash_, out, kDigestBytes, 0));
    // Dropped even when finishing failed: another Add or Finish needs a new Begin.
    DropHash();
    return done;
}

void ContentDigest::DropHash() {
    if (hash_ == nullptr) return;
    sys.BCryptDestroyHash(hash_);
    hash_ = nullptr;
}

void ContentDigest::Close() {
    // The hash goes before the provider it was made from.
    DropHash();
    if (algorithm_ == nullptr) return;
    sys.BCryptCloseAlgorithmProvider(algorithm_, 0);
    algorithm_ = nullptr;
}

// The text takes 17 + 64 + 11 + 64 characters and the terminator, 157 of kMismatchTextSize's 160;
// put and hex check no bound.
void DescribeMismatch(const uint8_t (&expected)[kDigestBytes], const uint8_t (&received)[kDigestBytes],
                      char (&out)[kMismatchTextSize]) {
    static const char kHex[] = "0123456789abcdef";
    char *at = out;
    auto put = [&at](const char *text) {
        while (*text != '\0') *at++ = *text++;
    };
    auto hex = [&at](const uint8_t (&digest)[kDigestBytes]) {
        for (uint8_t byte : digest) {
            *at++ = kHex[byte >> 4];
            *at++ = kHex[byte & 0xF];
        }
    };
    put("SHA-256 expected ");
    hex(expected);
    put(", received ");
    hex(received);
    *at = '\0';
}

} // namespace xfer
