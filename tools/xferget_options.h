// xferget --verbose: the connection options the run uses, each line naming
// where its values came from (the per-user key, the machine-wide one, or
// the default).
#pragma once

#include <string>
#include <vector>

#include "config/connection_options.h"

namespace xferget {

// "per-user", "machine" or "default".
const char *SourceName(xfer::OptionSource source);

// The mode, the port and the way to the server, one line each
// ("port     2121  [FtpPort: per-user]"); modeDetail follows the mode's name
// (", asynchronous", say). Never a password: only whether one is stored.
std::vector<std::string> ConnectionLines(const xfer::ConnectionOptions &options, const std::string &modeDetail);

} // namespace xferget
