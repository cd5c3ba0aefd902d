#include "integration/engine_test.h"

namespace xfer::test {

void EngineTest::SetUp() {
    ASSERT_TRUE(MakeDirectories(WindowsPath(servedUnix)));
    ASSERT_TRUE(MakeDirectories(localWin));
    connection_options::Reset();
}

void EngineTest::TearDown() {
    // Unloading closes an engine that a failed test left open.
    library.reset();
    // A handle closed twice by the library can take the process's cached
    // HKEY_LOCAL_MACHINE with it; every later test would then read no options.
    HKEY software = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &software);
    if (status == ERROR_SUCCESS) RegCloseKey(software);
    else ADD_FAILURE() << "HKEY_LOCAL_MACHINE is unusable after this test (error " << status
                       << "): a handle of the process was closed under it";
    connection_options::Reset();
}

std::set<std::string> EngineTest::LocalNames() const {
    std::set<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((localWin + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.insert(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

std::string EngineTest::Serve(const std::string &name, size_t size, unsigned seed) {
    std::string content = PatternBytes(size, seed);
    EXPECT_TRUE(WriteBytes(WindowsPath(servedUnix + "/" + name), content)) << name;
    return content;
}

std::string EngineTest::UseRoute(Route route, unsigned short port, const std::string &host, bool passive) {
    switch (route) {
    case Route::Ftp:
        connection_options::SetNumber("HttpMode", 0);
        connection_options::SetNumber("FtpMode", 1);
        connection_options::SetNumber("FtpPort", port);
        connection_options::SetNumber("PassiveFtp", passive ? 1 : 0);
        return host;
    case Route::Url:
        connection_options::SetNumber("HttpMode", 0);
        connection_options::SetNumber("FtpMode", 0);
        connection_options::SetNumber("PassiveFtp", passive ? 1 : 0);
        return host + ":" + std::to_string(port);
    case Route::Second:
        connection_options::SetNumber("HttpMode", 1);
        connection_options::SetNumber("HttpPort", port);
        connection_options::SetNumber("HttpTls", 0);
        return host;
    }
    ADD_FAILURE() << "no such route";
    return host;
}

std::string RouteName(const testing::TestParamInfo<Route> &info) {
    switch (info.param) {
    case Route::Ftp: return "FtpMode";
    case Route::Url: return "UrlMode";
    case Route::Second: return "SecondMode";
    }
    return "?";
}

ServerKind PlainServer(Route route) { return route == Route::Second ? ServerKind::Http : ServerKind::Ftp; }

void EngineTest::Load(const std::string &server, const std::string &user, const std::string &password) {
    std::string error;
    ASSERT_TRUE(WriteSettingsFile(settingsWin, kSection, server, user, password, &error)) << error;
    library = std::make_unique<XferLibrary>();
    ASSERT_TRUE(library->ok()) << library->error();
}

void EngineTest::LoadStallingServer(Route route, StallingServer &server) {
    if (route == Route::Second) {
        server.http = std::make_unique<TestServer>(ServerKind::OddHttp, servedUnix);
        ASSERT_TRUE(server.http->ok()) << server.http->error();
        ASSERT_NO_FATAL_FAILURE(LoadRoute(route, server.http->port(), "ann", "pw", "/stall"));
        return;
    }
    server.ftp = std::make_unique<FaultServer>("stall-data", servedUnix);
    ASSERT_TRUE(server.ftp->ok()) << server.ftp->error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(route, server.ftp->port(), FaultServer::kUser, FaultServer::kPassword));
}

void EngineTest::OpenAndWaitIdle() {
    ASSERT_EQ(Open(false), XFER_OK) << Describe(window.messages());
    ASSERT_TRUE(WaitUntilIdle()) << "state " << State() << "; " << Describe(window.messages())
                                 << "; options: " << connection_options::Dump();
    window.Pump(20);
    ASSERT_EQ(window.messages(), (std::vector<XferMessage>{{XFER_MSG_OPENED, 0, 0}})) << Describe(window.messages());
    window.Clear();
}

void ExpectBatch(const std::vector<XferMessage> &messages, const std::vector<ExpectedFile> &files) {
    SCOPED_TRACE(Describe(messages));
    size_t at = 0;
    for (const ExpectedFile &file : files) {
        SCOPED_TRACE("file with tag " + std::to_string(file.tag));
        ASSERT_LT(at, messages.size());
        ASSERT_EQ(messages[at], (XferMessage{XFER_MSG_FILE_STARTED, file.tag, file.startedSize}));
        ++at;
        size_t total = 0;
        while (at < messages.size() && messages[at].message == XFER_MSG_FILE_PROGRESS) {
            ASSERT_EQ(messages[at].wParam, file.tag);
            size_t next = static_cast<unsigned>(messages[at].lParam);
            ASSERT_GT(next, total) << "progress must grow with every message";
            total = next;
            ++at;
        }
        EXPECT_EQ(total, file.size) << "the last progress message carries the file's size";
        ASSERT_LT(at, messages.size());
        ASSERT_EQ(messages[at], (XferMessage{XFER_MSG_FILE_DONE, 0, file.tag}));
        ++at;
    }
    EXPECT_EQ(at, messages.size()) << "messages after the batch";
}

std::string WaitName(const testing::TestParamInfo<Wait> &info) {
    switch (info.param) {
    case Wait::Open: return "XferOpen";
    case Wait::AddFile: return "XferAddFile";
    case Wait::WaitAll: return "XferWaitAll";
    }
    return "?";
}

std::vector<XferMessage> Only(const std::vector<XferMessage> &messages, UINT message) {
    std::vector<XferMessage> out;
    for (const XferMessage &m : messages) {
        if (m.message == message) out.push_back(m);
    }
    return out;
}

std::vector<XferMessage> WithoutProgress(const std::vector<XferMessage> &messages) {
    std::vector<XferMessage> out;
    for (const XferMessage &m : messages) {
        if (m.message != XFER_MSG_FILE_PROGRESS) out.push_back(m);
    }
    return out;
}

int EngineTest::FetchAsAnn(const std::string &server) {
    Load(server, "ann", "pw");
    if (HasFatalFailure()) return 1;
    OpenAndWaitIdle();
    if (HasFatalFailure()) return 1;
    EXPECT_EQ(library->AddFile("a.bin", 7, localWin.c_str()), XFER_OK);
    return library->WaitAll();
}

size_t Occurrences(const std::string &text, const std::string &what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

} // namespace xfer::test
