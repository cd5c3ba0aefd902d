/*
 * version_check.c - a host that needs no C runtime, so that it links with
 * the MSVC-style import library (xfer.lib) and lld-link alone, where no MSVC
 * runtime libraries are at hand:
 *
 *   lld-link /entry:start /subsystem:console /nodefaultlib version_check.obj x86/lib/xfer.lib
 *
 * The exit status is 0 when the xfer.dll that was loaded is the version this
 * header describes and answers as a closed engine, 1 otherwise.
 */
#include "xfer.h"

int start(void) {
    if (XferGetVersion() != XFER_VERSION) return 1;
    if (XferGetState() != XFER_STATE_CLOSED) return 1;
    return 0;
}
