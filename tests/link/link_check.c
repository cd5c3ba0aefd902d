/* A host written in C that links the import library the usual way: every
 * function of xfer.h must resolve, and the engine must answer as a closed
 * one does, with no failure detail. */
#include <stdio.h>
#include <string.h>

#include "xfer.h"

int main(void) {
    int failures = 0;
    if (XferGetState() != XFER_STATE_CLOSED) { puts("state before open is not 0"); ++failures; }
    if (XferWaitAll() != XFER_OK) { puts("wait on a closed engine is not 0"); ++failures; }
    if (XferAddFile("a.bin", 1, NULL) != XFER_E_NOT_READY) { puts("add on a closed engine is not -104"); ++failures; }
    if (XferAddFileW(L"a.bin", 1, NULL) != XFER_E_NOT_READY) { puts("wide add on a closed engine is not -104"); ++failures; }
    {
        /* The per-file request: its arguments are checked before the engine's state. */
        static const BYTE digest[32] = {0};
        XFER_FILE file;
        memset(&file, 0, sizeof file);
        file.cbSize = sizeof file;
        file.remoteName = L"a.bin";
        file.tag = 1;
        file.sha256 = digest;
        file.flags = XFER_FILE_IF_NEWER | XFER_FILE_KEEP_SERVER_TIME;
        if (XferAddFileEx(&file) != XFER_E_NOT_READY) { puts("per-file add on a closed engine is not -104"); ++failures; }
        file.flags = 4;
        if (XferAddFileEx(&file) != XFER_E_BAD_ARGUMENT) { puts("an unknown flag is not -112"); ++failures; }
        file.flags = 0;
        file.cbSize = sizeof file - 1;
        if (XferAddFileEx(&file) != XFER_E_BAD_ARGUMENT) { puts("a short cbSize is not -112"); ++failures; }
        if (XferAddFileEx(NULL) != XFER_E_BAD_ARGUMENT) { puts("a null file is not -112"); ++failures; }
        if (XferAddFileEx == 0 || XFER_E_CHECKSUM != -114 || XFER_MSG_FILE_UNCHANGED != WM_USER + 3008) ++failures;
    }
    XferCancel();
    if (XferWaitAll() != XFER_E_CANCELLED) { puts("wait after cancel is not -101"); ++failures; }
    XferClose();
    if (XferGetState() != XFER_STATE_CLOSED) { puts("state after close is not 0"); ++failures; }
    {
        /* Nothing has failed yet: no detail, an empty reply, bounded copies. */
        char reply[8] = "x";
        if (XferGetLastError() != 0) { puts("detail before any failure is not 0"); ++failures; }
        if (XferGetLastResponse(reply, sizeof reply) != 0 || reply[0] != '\0') { puts("reply is not empty"); ++failures; }
        if (XferGetLastResponse(NULL, 0) != 0) { puts("reply length is not 0"); ++failures; }
        {
            wchar_t wide[8] = L"x";
            if (XferGetLastResponseW(wide, 8) != 0 || wide[0] != L'\0') { puts("wide reply is not empty"); ++failures; }
            if (XferGetLastResponseW(NULL, 0) != 0) { puts("wide reply length is not 0"); ++failures; }
        }
        if (XferResultText(XFER_E_CANCELLED) == NULL || XferResultText(-12345) == NULL) {
            puts("a result code has no text");
            ++failures;
        }
    }
    /* The DLL is the one this header describes, and the number agrees with
     * its parts. */
    if (XferGetVersion() != XFER_VERSION) { printf("DLL version %lu, header %d\n", (unsigned long)XferGetVersion(), XFER_VERSION); ++failures; }
    if (XFER_VERSION != XFER_VERSION_MAJOR * 10000 + XFER_VERSION_MINOR * 100 + XFER_VERSION_PATCH) { puts("version number and parts disagree"); ++failures; }
    {
        char parts[32];
        sprintf(parts, "%d.%d.%d", XFER_VERSION_MAJOR, XFER_VERSION_MINOR, XFER_VERSION_PATCH);
        if (strcmp(parts, XFER_VERSION_STRING) != 0) { puts("version string and parts disagree"); ++failures; }
    }
    {
        /* No file known on a closed engine; a null or too small struct is refused. */
        XFER_FILE_INFO info;
        memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        if (sizeof info != 40) { printf("XFER_FILE_INFO is %u bytes, not 40\n", (unsigned)sizeof info); ++failures; }
        if (XferGetFileInfo(1, &info) != XFER_E_NOT_READY) { puts("info of an unknown tag is not -104"); ++failures; }
        if (XferGetFileInfo(1, NULL) != XFER_E_BAD_ARGUMENT) { puts("info into null is not -112"); ++failures; }
        info.cbSize = sizeof info - 1;
        if (XferGetFileInfo(1, &info) != XFER_E_BAD_ARGUMENT) { puts("info with a short cbSize is not -112"); ++failures; }
    }
    {
        /* Options in code: taken while closed, refused by name, kind or value. */
        if (XferSetOption(XFER_VALUE_FTP_PORT, 2121) != XFER_OK) { puts("FtpPort 2121 is not taken"); ++failures; }
        if (XferSetOption("NoSuchOption", 1) != XFER_E_BAD_ARGUMENT) { puts("an unknown option is not -112"); ++failures; }
        if (XferSetOption(XFER_VALUE_PROXY_SERVER, 1) != XFER_E_BAD_ARGUMENT) { puts("a number for a text is not -112"); ++failures; }
        if (XferSetOptionText(XFER_VALUE_PROXY_SERVER, "proxy:3128") != XFER_OK) { puts("ProxyServer is not taken"); ++failures; }
        if (XferSetOptionText(XFER_VALUE_FTP_PORT, NULL) != XFER_OK || XferSetOptionText(XFER_VALUE_PROXY_SERVER, NULL) != XFER_OK) {
            puts("a value is not forgotten");
            ++failures;
        }
    }
    if (XferOpen == 0 || XferOpenW == 0) ++failures; /* referenced, so the imports resolve */
    return failures;
}
