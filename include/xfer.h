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

/* The version of this header. XFER_VERSION is major * 10000 + minor * 100 +
 * patch (1.0.0 is 10000), so versions compare as numbers; XferGetVersion
 * returns the DLL's, for a host that checks it was given the one it was
 * built against. The build checks these against the project's VERSION file. */
#define XFER_VERSION_MAJOR   1
#define XFER_VERSION_MINOR   0
#define XFER_VERSION_PATCH   0
#define XFER_VERSION_STRING  "1.0.0"
#define XFER_VERSION \
    (XFER_VERSION_MAJOR * 10000 + XFER_VERSION_MINOR * 100 + XFER_VERSION_PATCH)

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
#define XFER_E_BAD_ARGUMENT     (-112) /* a null pointer, a struct's cbSize too small, unknown flag bits, or an option refused */
#define XFER_E_CHECKSUM         (-114) /* the data is not the file the SHA-256 of XferAddFileEx names */

/* Notifications to the host window (wParam, lParam). */
#define XFER_MSG_OPENED        (WM_USER + 3001) /* result code, 0 */
#define XFER_MSG_FAILED        (WM_USER + 3002) /* result code, 0 */
#define XFER_MSG_FILE_STARTED  (WM_USER + 3003) /* tag, expected size in bytes */
#define XFER_MSG_FILE_PROGRESS (WM_USER + 3004) /* tag, bytes written so far */
#define XFER_MSG_FILE_DONE     (WM_USER + 3005) /* 0, tag */
#define XFER_MSG_FILE_FAILED   (WM_USER + 3007) /* result code, tag (0 from XferWaitAll) */
#define XFER_MSG_FILE_UNCHANGED (WM_USER + 3008) /* 0, tag: an XferAddFileEx file that XFER_FILE_IF_NEWER left as it was */

/* Engine states, as XferGetState returns them. */
#define XFER_STATE_CLOSED     0
#define XFER_STATE_OPENING    1
#define XFER_STATE_ONLINE     2
#define XFER_STATE_CONNECTED  3
#define XFER_STATE_IDLE       7
#define XFER_STATE_WOKEN      8
#define XFER_STATE_JOB        9
#define XFER_STATE_RECEIVING 10

/* Registry names, under HKEY_LOCAL_MACHINE, in the registry view of the
 * DLL's own architecture. An installer names the install directory, whose
 * xfer.ini is the default settings file; the connection options are read
 * when the library loads, each value from XFER_CONNECTION_KEY under
 * HKEY_CURRENT_USER when it is there (one key for 32- and 64-bit DLLs),
 * else from the same key under HKEY_LOCAL_MACHINE, else its default; a
 * value set with XferSetOption (below) comes before both. */
#define XFER_INSTALL_KEY           "SOFTWARE\\Xfer"
#define XFER_VALUE_INSTALL_DIR     "InstallDir"   /* REG_SZ or REG_EXPAND_SZ, tried first */
#define XFER_VALUE_INSTALL_PATH    "Path"         /* the same, when InstallDir is missing */

#define XFER_CONNECTION_KEY        "SOFTWARE\\Xfer\\Connection"
#define XFER_VALUE_FTP_MODE        "FtpMode"          /* DWORD, non-zero: FTP mode (default 1) */
#define XFER_VALUE_FTP_PORT        "FtpPort"          /* DWORD (default 21) */
#define XFER_VALUE_PASSIVE_FTP     "PassiveFtp"       /* DWORD, non-zero: passive (default 1) */
#define XFER_VALUE_HTTP_MODE       "HttpMode"         /* DWORD, non-zero: HTTP, over FtpMode (default 0) */
#define XFER_VALUE_HTTP_PORT       "HttpPort"         /* DWORD (default 80) */
#define XFER_VALUE_HTTP_TLS        "HttpTls"          /* DWORD, non-zero: HTTPS (default 1 on 443) */
#define XFER_VALUE_ACCESS_TYPE     "AccessType"       /* DWORD, 1 direct, 3 named proxy, 0 system settings, 4 the same without autoproxy (default 1) */
#define XFER_VALUE_PROXY_SERVER    "ProxyServer"      /* REG_SZ, proxy list */
#define XFER_VALUE_PROXY_BYPASS    "ProxyBypass"      /* REG_SZ, bypass list */
#define XFER_VALUE_PROXY_USER      "ProxyUser"        /* REG_SZ */
#define XFER_VALUE_PROXY_PASSWORD  "ProxyPassword"    /* REG_BINARY, DPAPI blob: write it with xfercfg (--user: HKCU); or the text with XferSetOptionText, kept in memory only */
#define XFER_VALUE_EXTRA_HEADER    "ExtraHeader"      /* REG_SZ, one extra header of URL requests */
#define XFER_VALUE_PROGRESS_INTERVAL "ProgressInterval" /* DWORD, ms between progress messages (default 50) */
#define XFER_VALUE_BLOCK_SIZE      "BlockSize"        /* DWORD, bytes per read, 2048..1048576 (default 2048) */
/* Options for flaky links, each off when missing. */
#define XFER_VALUE_REPLACE_WHEN_DONE "ReplaceWhenDone"  /* DWORD, 1: data goes to a hidden temporary file first */
#define XFER_VALUE_RETRIES         "Retries"          /* DWORD, tries after a transient failure, at most 10 (default 0) */
#define XFER_VALUE_RETRY_DELAY     "RetryDelay"       /* DWORD, ms before the first retry, doubling (default 1000) */
#define XFER_VALUE_RESUME          "Resume"           /* DWORD, 1: a cut transfer goes on from its partial data */
#define XFER_VALUE_MAX_BYTES_PER_SECOND "MaxBytesPerSecond" /* DWORD, receive cap in bytes per second (default 0: none) */
#define XFER_VALUE_COOKIES         "Cookies"          /* DWORD, 1: the second mode uses the system's cookie store (default 0: no cookies) */
/* For updaters: XFER_FILE_IF_NEWER and XFER_FILE_KEEP_SERVER_TIME (below) for every file of a run. */
#define XFER_VALUE_IF_NEWER        "IfNewer"          /* DWORD, 1: a local file the server's is not newer than stays as it is (default 0) */
#define XFER_VALUE_KEEP_SERVER_TIME "KeepServerTime"  /* DWORD, 1: a fetched file gets the server's time as its last-write time (default 0) */
/* Time limits, in milliseconds, 1000..3600000 (the registry: nearer values count as the bound). */
#define XFER_VALUE_RECEIVE_TIMEOUT "ReceiveTimeout"   /* DWORD, the platform's receive and send time-outs of a request (default 180000) */
#define XFER_VALUE_CONNECT_TIMEOUT "ConnectTimeout"   /* DWORD, the platform's connect time-out (default: the platform's own) */
#define XFER_VALUE_STALL_TIMEOUT   "StallTimeout"     /* DWORD, a file that receives no byte for this long fails with XFER_E_READ (default 0: off) */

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

/* What lay behind the failure that ended the last run (the code XferWaitAll,
 * XFER_MSG_FAILED, XFER_MSG_FILE_FAILED or XFER_MSG_OPENED reported; not a
 * refusal of one call). XferOpen clears it; it is kept after XferClose. Any
 * thread may call these three at any time, before XferOpen and after
 * XferClose. What XferGetLastError gives for each code:
 *
 *   XFER_E_INTERNET_OPEN  (-75)  the platform error of InternetOpen
 *   XFER_E_CONNECT        (-76)  FTP mode: the platform error of the connection
 *                                (its reply, "530 ...", from XferGetLastResponse);
 *                                second mode: the platform error (a certificate
 *                                error such as 12045), or 407 from a proxy
 *   XFER_E_NO_CONNECTION  (-78)  the platform error (12007, 12029, 12002, 12030,
 *                                12031, ...)
 *   XFER_E_READ           (-80)  the platform error of the read; 38 when the data
 *                                ended short of the announced size; 12003 when
 *                                the server's final reply refuted the transfer
 *   XFER_E_WRITE          (-82)  the platform error of the write
 *   XFER_E_LOCAL_CREATE   (-17)  the platform error of the file's creation
 *   XFER_E_REMOTE_FILE    (-84)  second mode: the HTTP status (404, ...) or the
 *                                platform error; FTP mode: 12003 when the server
 *                                refused the name (its reply, "550 ...", from
 *                                XferGetLastResponse), else the listing's platform
 *                                error; URL mode: the platform error
 *   XFER_E_LOGIN          (-89)  the platform error or HTTP status (401) of a
 *                                refused login; 0 for a request refused before
 *                                anything was sent
 *   XFER_E_CHECKSUM      (-114)  0 when the data had another SHA-256 (the
 *                                response is the library's own text "SHA-256
 *                                expected <64 hex>, received <64 hex>"); the
 *                                platform's NTSTATUS when it could not hash
 *   any other code, a cancel, or no failure: 0
 *
 * The values below 12000 are Windows error codes, 12000 to 12999 are
 * WinINet's (ERROR_INTERNET_...), and an HTTP status comes with the status
 * line as the response text ("HTTP/1.1 404 Not Found"). */
XFER_API DWORD WINAPI XferGetLastError(void);

/* The server's last reply behind that failure: the FTP reply lines, or the
 * HTTP status line; "" when there is none. Any password of the settings or
 * the proxy reads as "****". Returns the reply's full length and copies at
 * most size - 1 characters, always terminated when size > 0 (as snprintf);
 * a null buffer with size 0 asks the length. */
XFER_API int WINAPI XferGetLastResponse(char *buffer, int size);

/* A static English sentence for a result code, and one for a code that is
 * not listed above; never null. */
XFER_API const char *WINAPI XferResultText(int code);

/* The DLL's XFER_VERSION number (see above). Any thread may call it at any
 * time. */
XFER_API DWORD WINAPI XferGetVersion(void);

/* What the library knows of one file, in full 64-bit sizes (the messages
 * carry only the low 32 bits). The caller sets cbSize to sizeof
 * (XFER_FILE_INFO); the struct only ever grows at its end. */
typedef struct XFER_FILE_INFO {
    DWORD cbSize;
    int tag;
    ULONGLONG received;    /* bytes of the file written so far (a resumed file counts its kept part) */
    ULONGLONG expected;    /* the size XFER_MSG_FILE_STARTED announced */
    BOOL expectedKnown;    /* FALSE where expected is only a placeholder (URL mode, no Content-Length) */
    DWORD reserved;
    ULONGLONG resumedFrom; /* the bytes of a kept part this file went on from; 0 when it started at 0 */
} XFER_FILE_INFO;

/* The file under way, or the last one that ended, for tag (a tag queued
 * twice means its latest file), until the next XferOpen. Any thread may call
 * it at any time. 0, XFER_E_NOT_READY for a tag it does not know, or
 * XFER_E_BAD_ARGUMENT for a null info or a cbSize smaller than the first
 * version's. */
XFER_API int WINAPI XferGetFileInfo(int tag, XFER_FILE_INFO *info);

/* The same three in UTF-16, for local directories and names that the code
 * page cannot hold. The narrow functions above take texts in the ANSI code
 * page, bounded as they are described; these take a local directory and a
 * name of up to 32,000 characters in all (the whole path, the temporary
 * names of ReplaceWhenDone and Resume included; XFER_E_PATH_TOO_LONG
 * beyond). The remote name is sent as the code page spells it (in the second
 * mode: in UTF-8, percent-encoded): a name it cannot hold fails with
 * XFER_E_LOCAL_DIR before anything is sent. A section
 * name the code page cannot hold names no section (XFER_E_NO_SERVER).
 * XferGetLastResponseW gives the reply as XferGetLastResponse does, its
 * bytes read as UTF-8 when they are valid UTF-8, else in the code page; its
 * length and bound count UTF-16 units. */
XFER_API int WINAPI XferOpenW(HWND hostWindow, const wchar_t *section, int synchronous, const wchar_t *settingsPath);
XFER_API int WINAPI XferAddFileW(const wchar_t *remoteName, int tag, const wchar_t *localDirectory);
XFER_API int WINAPI XferGetLastResponseW(wchar_t *buffer, int size);

/* One file with what an updater asks of it. The caller sets cbSize to
 * sizeof (XFER_FILE); the struct only ever grows at its end. remoteName,
 * tag and localDirectory are those of XferAddFileW. sha256 (32 bytes, or
 * null): the data is hashed as it arrives and must have this SHA-256, else
 * the file fails with XFER_E_CHECKSUM and the older copy stays as it was
 * (a file with a digest always goes through the temporary file of
 * ReplaceWhenDone). flags: XFER_FILE_ flags below. XferAddFileEx queues as
 * XferAddFileW does, with its refusals and its synchronous rule; a null
 * file or remoteName, a cbSize smaller than this first version's, or an
 * unknown flag bit gives XFER_E_BAD_ARGUMENT at once, nothing queued and
 * nothing posted. */
#define XFER_FILE_IF_NEWER          0x1 /* a local file the server's is not newer than stays: XFER_MSG_FILE_UNCHANGED */
#define XFER_FILE_KEEP_SERVER_TIME  0x2 /* the server's time becomes the local file's last-write time before FILE_DONE */
typedef struct XFER_FILE {
    DWORD cbSize;
    const wchar_t *remoteName;
    int tag;
    const wchar_t *localDirectory;
    const BYTE *sha256;
    DWORD flags;
} XFER_FILE;
XFER_API int WINAPI XferAddFileEx(const XFER_FILE *file);

/* Sets a connection option for this process, by the name of its registry
 * value (XFER_VALUE_..., in any case): a value set here comes before the
 * per-user and the machine-wide key's, from the next XferOpen on. Only while
 * the engine is closed (else XFER_E_NOT_READY). XferSetOption takes the
 * REG_DWORD options, XferSetOptionText the texts (and ProxyPassword, which
 * is kept in memory only, never written anywhere, and wiped when replaced
 * or forgotten); a null text forgets a value of either kind. An unknown
 * name, the other kind's function, or a value the option cannot have gives
 * XFER_E_BAD_ARGUMENT and changes nothing; 0 when the value was taken. */
XFER_API int WINAPI XferSetOption(const char *name, DWORD value);
XFER_API int WINAPI XferSetOptionText(const char *name, const char *value);

/* Pointer types of the exports, for a host that loads xfer.dll with
 * LoadLibrary and finds them with GetProcAddress under their plain names
 * ("XferOpen", ...): each is the function's name followed by Fn. */
typedef int (WINAPI *XferOpenFn)(HWND hostWindow, const char *section, int synchronous, const char *settingsPath);
typedef int (WINAPI *XferAddFileFn)(const char *remoteName, int tag, const char *localDirectory);
typedef int (WINAPI *XferWaitAllFn)(void);
typedef void (WINAPI *XferCancelFn)(void);
typedef void (WINAPI *XferCloseFn)(void);
typedef int (WINAPI *XferGetStateFn)(void);
typedef DWORD (WINAPI *XferGetLastErrorFn)(void);
typedef int (WINAPI *XferGetLastResponseFn)(char *buffer, int size);
typedef const char *(WINAPI *XferResultTextFn)(int code);
typedef DWORD (WINAPI *XferGetVersionFn)(void);
typedef int (WINAPI *XferGetFileInfoFn)(int tag, XFER_FILE_INFO *info);
typedef int (WINAPI *XferOpenWFn)(HWND hostWindow, const wchar_t *section, int synchronous, const wchar_t *settingsPath);
typedef int (WINAPI *XferAddFileWFn)(const wchar_t *remoteName, int tag, const wchar_t *localDirectory);
typedef int (WINAPI *XferGetLastResponseWFn)(wchar_t *buffer, int size);
typedef int (WINAPI *XferAddFileExFn)(const XFER_FILE *file);
typedef int (WINAPI *XferSetOptionFn)(const char *name, DWORD value);
typedef int (WINAPI *XferSetOptionTextFn)(const char *name, const char *value);

#ifdef __cplusplus
}
#endif

#endif /* XFER_H */
