// xferget's connection options: --option NAME=VALUE as given, and what
// --verbose shows of the options the run uses, each line naming where its
// values came from (code, the per-user key, the machine-wide one, or the
// default).
#pragma once

#include <string>
#include <vector>

#include "config/connection_options.h"

namespace xferget {

// "code", "per-user", "machine" or "default".
const char *SourceName(xfer::OptionSource source);

// One --option NAME=VALUE, split at its first '='.
struct CodeOption {
    std::string name;
    std::string value;
};
// "" with *out filled, or what is wrong with the text.
std::string SplitCodeOption(const std::string &text, CodeOption *out);
// Whether the library takes VALUE as a number for this option: a number
// option given a decimal that fits 32 bits (into *number). A text option,
// or any other value, goes as a text.
bool AsNumber(const CodeOption &option, DWORD *number);
// What an option takes, in words, for a refusal ("FtpPort takes a number
// from 0 to 65535"); for an unknown name, that there is none of that name.
std::string WhatItTakes(const std::string &name);

// The mode, the port and the way to the server, one line each
// ("port     2121  [FtpPort: per-user]"); modeDetail follows the mode's name
// (", asynchronous", say). Never a password: only whether one is stored.
std::vector<std::string> ConnectionLines(const xfer::ConnectionOptions &options, const std::string &modeDetail);

} // namespace xferget
