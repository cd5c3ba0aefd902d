#include "xferget_options.h"

#include <initializer_list>

#include "config/option_table.h"
#include "xfer.h"

namespace xferget {

namespace {

// "  [HttpMode: default, FtpMode: per-user]" for the values named.
std::string Sources(const xfer::ConnectionOptions &options, std::initializer_list<const char *> names) {
    std::string text = "  [";
    const char *separator = "";
    for (const char *name : names) {
        text += std::string(separator) + name + ": " + SourceName(options.sources.Of(name));
        separator = ", ";
    }
    return text + "]";
}

std::string ModeLine(const xfer::ConnectionOptions &options, const std::string &modeDetail) {
    switch (options.mode) {
    case xfer::ConnectionMode::Ftp:
        return "mode     FTP mode (one connection for the run)" + modeDetail +
               Sources(options, {XFER_VALUE_HTTP_MODE, XFER_VALUE_FTP_MODE});
    case xfer::ConnectionMode::Url:
        return "mode     URL mode (one request per file)" + modeDetail +
               Sources(options, {XFER_VALUE_HTTP_MODE, XFER_VALUE_FTP_MODE});
    case xfer::ConnectionMode::Second:
        break;
    }
    // FtpMode is not even read in the second mode.
    return "mode     second mode (one HTTP GET per file)" + modeDetail + Sources(options, {XFER_VALUE_HTTP_MODE});
}

std::string PortLine(const xfer::ConnectionOptions &options) {
    switch (options.mode) {
    case xfer::ConnectionMode::Ftp:
        return "port     " + std::to_string(options.ftpPort) + Sources(options, {XFER_VALUE_FTP_PORT});
    case xfer::ConnectionMode::Url:
        return "port     the server text's, 21 when it names none";
    case xfer::ConnectionMode::Second:
        break;
    }
    return "port     " + std::to_string(options.httpPort) + (options.httpTls ? ", HTTPS" : ", plain HTTP") +
           Sources(options, {XFER_VALUE_HTTP_PORT, XFER_VALUE_HTTP_TLS});
}

std::string AccessLine(const xfer::ConnectionOptions &options) {
    switch (options.accessType) {
    case INTERNET_OPEN_TYPE_PROXY:
        return "access   the proxy " + std::string(options.proxyList.get()) +
               (options.proxyBypass ? ", not for " + std::string(options.proxyBypass.get()) : std::string()) +
               Sources(options, {XFER_VALUE_ACCESS_TYPE, XFER_VALUE_PROXY_SERVER, XFER_VALUE_PROXY_BYPASS});
    case INTERNET_OPEN_TYPE_PRECONFIG:
        return "access   the system's Internet settings" + Sources(options, {XFER_VALUE_ACCESS_TYPE});
    case INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY:
        return "access   the system's Internet settings, without automatic configuration" +
               Sources(options, {XFER_VALUE_ACCESS_TYPE});
    default:
        break;
    }
    return "access   direct" + Sources(options, {XFER_VALUE_ACCESS_TYPE});
}

// What a proxy that asks is given: the user's name and whether a password
// is stored, never the password.
std::string CredentialsLine(const xfer::ConnectionOptions &options) {
    const char *user = options.ProxyUserName();
    return std::string("proxy    ") + (user != nullptr ? "user " + std::string(user) : std::string("no user")) +
           (options.proxyPasswordInCode  ? ", a password given in code"
            : options.proxyPasswordBlob ? ", a password stored"
                                        : ", no password stored") +
           Sources(options, {XFER_VALUE_PROXY_USER, XFER_VALUE_PROXY_PASSWORD});
}

} // namespace

std::string SplitCodeOption(const std::string &text, CodeOption *out) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) return "--option takes NAME=VALUE, not \"" + text + "\"";
    out->name = text.substr(0, equals);
    out->value = text.substr(equals + 1);
    return "";
}

bool AsNumber(const CodeOption &option, DWORD *number) {
    const xfer::OptionRule *rule = xfer::FindOption(option.name.c_str());
    if ((rule != nullptr && rule->kind != xfer::OptionKind::Number) || option.value.empty() ||
        option.value.size() > 10)
        return false;
    unsigned long long value = 0;
    for (const char c : option.value) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xFFFFFFFFull) return false;
    *number = static_cast<DWORD>(value);
    return true;
}

std::string WhatItTakes(const std::string &name) {
    const xfer::OptionRule *rule = xfer::FindOption(name.c_str());
    if (rule == nullptr) return "no connection option is called " + name + " (xferget --help lists them)";
    const std::string own = rule->name;
    if (rule->kind != xfer::OptionKind::Number) {
        return own + " takes a text of at most " + std::to_string(rule->high) + " characters" +
               (own == XFER_VALUE_EXTRA_HEADER ? ", without a line break" : "");
    }
    std::string range = "a number from " + std::to_string(rule->low) + " to " + std::to_string(rule->high);
    if (rule->high == 0xFFFFFFFF) range = "a decimal number";
    if (rule->low == 0 && rule->high == 1) range = "0 or 1";
    if (rule->gapLow <= rule->gapHigh) {
        range += rule->gapLow == rule->gapHigh ? ", not " + std::to_string(rule->gapLow)
                                               : ", not " + std::to_string(rule->gapLow) + " to " +
                                                     std::to_string(rule->gapHigh);
    }
    return own + " takes " + range;
}

const char *SourceName(xfer::OptionSource source) {
    switch (source) {
    case xfer::OptionSource::Code: return "code";
    case xfer::OptionSource::User: return "per-user";
    case xfer::OptionSource::Machine: return "machine";
    case xfer::OptionSource::Default: break;
    }
    return "default";
}

std::vector<std::string> ConnectionLines(const xfer::ConnectionOptions &options, const std::string &modeDetail) {
    std::vector<std::string> lines = {ModeLine(options, modeDetail), PortLine(options), AccessLine(options)};
    if (options.accessType != INTERNET_OPEN_TYPE_DIRECT) lines.push_back(CredentialsLine(options));
    return lines;
}

} // namespace xferget
