// xfercfg proxy-password: stores the proxy password, protected, where the
// library reads it.
#pragma once

#include <windows.h>

#include <string>

// argv may start at the program name, at "proxy-password" or after it; the
// command takes one further word at most, --user (the per-user key). Returns
// the process exit code.
int RunProxyPasswordCommand(int argc, char **argv);

// "the system's text (error N)" for a platform error code, on one line.
std::string ErrorText(DWORD error);
