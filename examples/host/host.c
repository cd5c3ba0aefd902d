/*
 * host.c - the smallest window host of xfer.dll.
 *
 *   host [--headless] [--settings FILE] [--section NAME] REMOTE [LOCALDIR]
 *
 * Opens the engine with a window of its own, queues REMOTE (tag 1) into
 * LOCALDIR (the current folder when left out) and shows every notification
 * the library posts to that window: in a list box in the window, and on
 * standard output. The window stays open after the outcome until it is
 * closed. --headless uses a message-only window instead (no display needed)
 * and ends as soon as the outcome has arrived. The exit status is 0 when the
 * file arrived, 1 when it did not, 2 on a usage error.
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "xfer.h"

#define HOST_TAG 1
#define ID_LIST 100

static HWND g_window;
static HWND g_list;        /* the list box, or NULL when headless */
static int g_headless;
static int g_outcome = -1; /* -1 while the file is under way, then 0 or 1 */
static int g_closed;       /* the window has been destroyed */

static void Show(const char *text) {
    printf("%s\n", text);
    fflush(stdout);
    if (g_list != NULL) {
        LRESULT at = SendMessageA(g_list, LB_ADDSTRING, 0, (LPARAM)text);
        SendMessageA(g_list, LB_SETTOPINDEX, (WPARAM)at, 0);
    }
}

static void Finish(int outcome) {
    if (g_outcome >= 0) return;
    g_outcome = outcome;
    if (g_headless) PostMessageA(g_window, WM_NULL, 0, 0); /* wakes GetMessage */
    else Show(outcome == 0 ? "-- the file arrived; close the window to end" : "-- the file did not arrive; close the window to end");
}

static LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    char line[128];
    /* Result codes and tags are 32-bit ints. In a 64-bit host they arrive
     * sign-extended in wParam and lParam, so cast to int before comparing
     * or printing them; sizes and byte counts are non-negative. */
    switch (message) {
    case XFER_MSG_OPENED:
        snprintf(line, sizeof line, "opened: code %d", (int)wParam);
        Show(line);
        return 0;
    case XFER_MSG_FAILED:
        snprintf(line, sizeof line, "failed: code %d", (int)wParam);
        Show(line);
        Finish(1);
        return 0;
    case XFER_MSG_FILE_STARTED:
        snprintf(line, sizeof line, "file started: tag %d, %lu bytes expected", (int)wParam, (unsigned long)lParam);
        Show(line);
        return 0;
    case XFER_MSG_FILE_PROGRESS:
        snprintf(line, sizeof line, "file progress: tag %d, %lu bytes so far", (int)wParam, (unsigned long)lParam);
        Show(line);
        return 0;
    case XFER_MSG_FILE_DONE:
        snprintf(line, sizeof line, "file done: tag %d", (int)lParam);
        Show(line);
        if ((int)lParam == HOST_TAG) Finish(0);
        return 0;
    case XFER_MSG_FILE_FAILED:
        snprintf(line, sizeof line, "file failed: code %d, tag %d", (int)wParam, (int)lParam);
        Show(line);
        Finish(1);
        return 0;
    case WM_SIZE:
        if (g_list != NULL) MoveWindow(g_list, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    case WM_DESTROY:
        g_closed = 1;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int main(int argc, char **argv) {
    const char *settings = NULL, *section = "main", *remote = NULL, *localDir = NULL;
    HINSTANCE instance = GetModuleHandleA(NULL);
    WNDCLASSA windowClass;
    HWND window;
    MSG message;
    char settingsPath[MAX_PATH];
    int i, code, usage = 0;

    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--headless") == 0) g_headless = 1;
        else if (strcmp(argv[i], "--settings") == 0 && i + 1 < argc) settings = argv[++i];
        else if (strcmp(argv[i], "--section") == 0 && i + 1 < argc) section = argv[++i];
        else if (argv[i][0] == '-') usage = 1;
        else if (remote == NULL) remote = argv[i];
        else if (localDir == NULL) localDir = argv[i];
        else usage = 1;
    }
    if (usage || remote == NULL) {
        fprintf(stderr, "usage: host [--headless] [--settings FILE] [--section NAME] REMOTE [LOCALDIR]\n");
        return 2;
    }

    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = HostProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    windowClass.lpszClassName = "XferHostExample";
    RegisterClassA(&windowClass);
    if (g_headless) {
        window = CreateWindowExA(0, windowClass.lpszClassName, "Xfer host", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                                 instance, NULL);
    } else {
        window = CreateWindowExA(0, windowClass.lpszClassName, "Xfer host", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                 CW_USEDEFAULT, 560, 320, NULL, NULL, instance, NULL);
        if (window != NULL) {
            RECT client;
            GetClientRect(window, &client);
            g_list = CreateWindowExA(WS_EX_CLIENTEDGE, "LISTBOX", NULL, WS_CHILD | WS_VISIBLE | WS_VSCROLL,
                                     0, 0, client.right, client.bottom, window, (HMENU)ID_LIST, instance, NULL);
            ShowWindow(window, SW_SHOWDEFAULT);
        }
    }
    g_window = window;
    if (window == NULL) {
        fprintf(stderr, "host: no window (error %lu)%s\n", GetLastError(),
                g_headless ? "" : "; without a display, use --headless");
        return 1;
    }

    /* Asynchronous mode: XferAddFile returns at once and the outcome
     * arrives as a message. XferOpen returns once the Internet session is
     * up; in FTP mode the worker then connects, and it takes files only once
     * it is idle, so XferWaitAll first. Both calls pump this thread's
     * messages while they wait, so notifications are shown meanwhile. */
    if (settings != NULL) {
        /* The settings file is read with the profile functions, which look
         * for a bare or relative name in the Windows folder. */
        DWORD length = GetFullPathNameA(settings, sizeof settingsPath, settingsPath, NULL);
        if (length > 0 && length < sizeof settingsPath) settings = settingsPath;
    }
    code = XferOpen(window, section, 0, settings);
    if (code == XFER_OK) code = XferWaitAll();
    if (code == XFER_OK) code = XferAddFile(remote, HOST_TAG, localDir);
    if (code != XFER_OK) {
        char line[64];
        snprintf(line, sizeof line, "gave up: code %d", code);
        Show(line);
        Finish(1);
    }

    /* The library's waits dispatch this thread's messages, WM_QUIT among
     * them, so the loop ends on the flags rather than on WM_QUIT alone. */
    while (!g_closed && !(g_headless && g_outcome >= 0) && GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    XferClose();
    return g_outcome == 0 ? 0 : 1;
}
