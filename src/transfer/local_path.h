// Where a downloaded file may be written.
#pragma once

namespace xfer {

// Non-zero when directory exists as a directory; zero for anything else.
int CheckLocalDirectory(const char *directory);

// False for a remote name that, joined to a local directory, would land
// outside it: absolute, drive- or UNC-qualified, or with a ".." segment.
bool RemoteNameStaysInside(const char *remoteName);

} // namespace xfer
