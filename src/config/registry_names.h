// The registry names as the library's and the tools' C++ code spells them.
// The texts themselves are public (xfer.h): installers, hosts and the tools
// write what the library reads.
#pragma once

#include "xfer.h"

namespace xfer {

// Under HKEY_LOCAL_MACHINE.
inline constexpr char kInstallSubKey[] = XFER_INSTALL_KEY;
inline constexpr char kInstallValueName[] = XFER_VALUE_INSTALL_DIR;  // tried first
inline constexpr char kInstallValueFallback[] = XFER_VALUE_INSTALL_PATH;
// Every connection option lives here.
inline constexpr char kConnectionSubKey[] = XFER_CONNECTION_KEY;

// The settings file in the install directory, read when the host names none.
inline constexpr char kDefaultSettingsFile[] = "xfer.ini";
inline constexpr wchar_t kDefaultSettingsFileW[] = L"xfer.ini";

} // namespace xfer
