// bench_urlmon: URLDownloadToFileA with a progress callback, one call per
// file, as a Windows developer would fetch files without a library.
//
//   bench_urlmon --scheme ftp|http --host H --port N --dir DIR [--list FILE] [NAME...]
//
// For ftp:// the user and password come from XFER_BENCH_USER and
// XFER_BENCH_PASSWORD. The callback asks for the newest version and no cache
// copy, so every round goes to the server.
#include <urlmon.h>

#include "bench_common.h"

namespace {

using bench::Fail;
using bench::Now;

// One object serves every download in turn. It counts progress calls and sets the cache flags, and
// otherwise lets each transfer run its course.
class ProgressCallback : public IBindStatusCallback {
public:
    // Never reset between files, so the result line shows the total for the run.
    long progressCalls = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBindStatusCallback)) {
            *object = static_cast<IBindStatusCallback *>(this);
            // COM expects a reference to be added here, but the counts are constants, so there is
            // nothing to update.
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the stack for the whole run.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    // Never reaches zero and never deletes: main owns the object, which must outlive every
    // download that uses it.
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding *) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPriority(LONG *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG, ULONG, ULONG, LPCWSTR) override {
        ++progressCalls;
        // S_OK lets the download go on; returning E_ABORT here would cancel it.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT, LPCWSTR) override { return S_OK; }
    // The flags are added with OR, so bits already set by the caller are kept. The BINDINFO is
    // left as it came.
    HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD *flags, BINDINFO *) override {
        *flags |= BINDF_GETNEWESTVERSION | BINDF_NOWRITECACHE;
        return S_OK;
    }
    // Nothing to do with the data here, since URLDownloadToFileA writes the file itself.
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC *, STGMEDIUM *) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown *) override { return S_OK; }
};

} // namespace

int main(int argc, char **argv) {
    std::string scheme;
    std::string host = "127.0.0.1";
    // Kept as text because it is only pasted into the URL.
    std::string port;
    std::string directory;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail("%s needs a value", arg.c_str());
            return argv[++i];
        };
        if (arg == "--scheme") scheme = value();
        else if (arg == "--host") host = value();
        else if (arg == "--port") port = value();
        else if (arg == "--dir") directory = value();
        else if (arg == "--list") {
            for (auto &name : bench::ReadList(value().c_str())) names.push_back(name);
        } else if (arg.rfind("--", 0) == 0) Fail("unknown option %s", arg.c_str());
        else names.push_back(arg);
    }
    if (scheme != "ftp" && scheme != "http") Fail("--scheme must be ftp or http");
    // An empty list would otherwise print a successful result for zero files.
    if (port.empty() || directory.empty() || names.empty()) Fail("--port, --dir and names needed");

    std::string authority = host + ":" + port;
    if (scheme == "ftp") {
        // Gives user:password@host:port, the form in which a URL carries a login. Secret ends the
        // program if either variable is unset or empty.
        authority = bench::Secret("XFER_BENCH_USER") + ":" + bench::Secret("XFER_BENCH_PASSWORD") + "@" + authority;
    }
    // Done before the clock starts, so COM start-up is not part of the measured time.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) Fail("CoInitializeEx failed");

    ProgressCallback callback;
    const double start = Now();
    for (const auto &name : names) {
        const std::string url = scheme + "://" + authority + "/" + name;
        const std::string path = bench::JoinPath(directory, name);
        // Returns only when the file is complete or has failed, so files are fetched strictly one
        // after another; the callback is called in the meantime.
        const HRESULT hr = URLDownloadToFileA(nullptr, url.c_str(), path.c_str(), 0, &callback);
        // Ends the program at the first failure. The message has the name and not the URL, which
        // for ftp contains the password.
        if (FAILED(hr)) Fail("URLDownloadToFileA %s: 0x%08lx", name.c_str(), static_cast<unsigned long>(hr));
    }
    const double seconds = Now() - start;
    CoUninitialize();

    // Only the peak is printed, and that covers the whole life of the process, so reading it after
    // CoUninitialize loses nothing.
    const bench::Memory memory = bench::ReadMemory();
    std::printf("RESULT ok=1 seconds=%.4f files=%zu progress=%ld peak_ws_mb=%.2f\n", seconds, names.size(),
                callback.progressCalls, memory.peakMb);
    std::fflush(stdout);
    return 0;
}
