/*
 * xfer.h - public interface of xfer.dll.
 *
 * The library fetches named files from one configured server into a local
 * directory on a worker thread of its own, and reports to a window of the
 * host's choosing with the XFER_MSG_ messages below. Every function works on
 * the one engine of the process; all are called from the host's thread.
 */
#ifndef XFER_H
#define XFER_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef XFER_BUILDING_DLL
#define XFER_API __declspec(dllexport)
#else
#define XFER_API __declspec(dllimport)
#endif

/* Result codes: 0 for success, negative for a failure. */
#define XFER_OK                  0
#define XFER_E_QUEUE_MEMORY     (-8)
#define XFER_E_SETTINGS_MEMORY  (-9)
#define XFER_E_WORKER_LOST      (-12)
#define XFER_E_THREAD           (-14)
#define XFER_E_EVENT            (-16)
#define XFER_E_LOCAL_CREATE     (-17)
#define XFER_E_PATH_TOO_LONG    (-18)
#define XFER_E_INTERNET_OPEN    (-75)
#define XFER_E_CONNECT          (-76)
#define XFER_E_NO_CONNECTION    (-78)
#define XFER_E_READ             (-80)
#define XFER_E_WRITE            (-82)
#define XFER_E_REMOTE_FILE      (-84)
#define XFER_E_LOGIN            (-89)
#define XFER_E_CURRENT_DIR      (-91)
#define XFER_E_NO_DRIVE         (-92)
#define XFER_E_FREE_SPACE       (-93)
#define XFER_E_DISK_FULL        (-94)
#define XFER_E_CANCELLED        (-101)
#define XFER_E_ALREADY_OPEN     (-102)
#define XFER_E_NOT_READY        (-104)
#define XFER_E_BUSY             (-106)
#define XFER_E_LOCAL_DIR        (-108)
#define XFER_E_NO_SERVER        (-110) /* the settings name no server */

/* Notifications to the host window (wParam, lParam). */
#define XFER_MSG_OPENED        (WM_USER + 3001) /* result code, 0 */
#define XFER_MSG_FAILED        (WM_USER + 3002) /* result code, 0 */
#define XFER_MSG_FILE_STARTED  (WM_USER + 3003) /* tag, expected size in bytes */
#define XFER_MSG_FILE_PROGRESS (WM_USER + 3004) /* tag, bytes written so far */
#define XFER_MSG_FILE_DONE     (WM_USER + 3005) /* 0, tag */
#define XFER_MSG_FILE_FAILED   (WM_USER + 3007) /* result code, tag (0 from XferWaitAll) */

/* Engine states, as XferGetState returns them. */
#define XFER_STATE_CLOSED     0
#define XFER_STATE_OPENING    1
#define XFER_STATE_ONLINE     2
#define XFER_STATE_CONNECTED  3
#define XFER_STATE_IDLE       7
#define XFER_STATE_WOKEN      8
#define XFER_STATE_JOB        9
#define XFER_STATE_RECEIVING 10

/* Opens the engine: reads the settings file (settingsPath, or the default
 * file in the install directory when null or empty), starts the worker and
 * waits for it, pumping the calling thread's messages. synchronous non-zero
 * makes XferAddFile wait for each file. */
XFER_API int WINAPI XferOpen(HWND hostWindow, const char *section, int synchronous, const char *settingsPath);

/* Queues one file; localDirectory null or empty stores it under remoteName
 * relative to the current directory. */
XFER_API int WINAPI XferAddFile(const char *remoteName, int tag, const char *localDirectory);

/* Waits until the worker has drained the queue. */
XFER_API int WINAPI XferWaitAll(void);

/* Asks the worker to stop; later XferAddFile and XferWaitAll calls return
 * XFER_E_CANCELLED until the engine is closed and opened again. */
XFER_API void WINAPI XferCancel(void);

/* Stops the worker and frees every handle; the state is 0 afterwards. */
XFER_API void WINAPI XferClose(void);

/* The engine's current state number. */
XFER_API int WINAPI XferGetState(void);

#ifdef __cplusplus
}
#endif

#endif /* XFER_H */
