// The fixed buffers of the data model, and the read block's bounds: shared by
// the settings, the engine and the transfer routes.
#pragma once

#include <windows.h>

namespace xfer {

constexpr int kServerSize = 2058;
constexpr int kUserNameSize = 128;
constexpr int kPasswordSize = 128;
constexpr int kPathSize = 260;
constexpr int kUrlSize = 512;
// The read block: 2048 bytes unless the BlockSize option asks for another
// size within these bounds.
constexpr int kBlockSize = 2048;
constexpr DWORD kMinBlockSize = kBlockSize;
constexpr DWORD kMaxBlockSize = 1048576;
// Storage for a proxy credential text that must outlive every request.
constexpr int kProxyTextSize = 256;

} // namespace xfer
