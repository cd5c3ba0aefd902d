// Every counted platform call failed in turn, in each scenario the library
// must survive: open and close, a batch of three files (asynchronous and
// synchronous), a cancel while data flows, a proxy that asks for
// credentials, a file paced by MaxBytesPerSecond, and files with digests
// that are fetched only when newer.
#include "torture/harness.h"

namespace xfer::test {
namespace {

const std::vector<std::pair<std::string, size_t>> kBatch = {{"a.bin", 3000}, {"b.bin", 5000}, {"c.bin", 0}};
// b.bin is on the local disk already: it must give way to the new one, or
// stay as it was when its job failed before its data or never ran.
const std::map<std::string, std::string> kOlder = {{"b.bin", "an older b.bin"}};

void OpenOnly(Driver &d, bool sync) { d.Open(sync); }

void Batch(Driver &d, bool sync) {
    const int opened = d.Open(sync);
    if (!sync && opened == XFER_OK) d.WaitIdle();
    d.Add("a.bin", 1);
    d.Add("b.bin", 2);
    d.Add("c.bin", 3);
    d.WaitAll();
}

void CancelWhileReceiving(Driver &d) {
    if (d.Open(false) == XFER_OK) d.WaitIdle();
    TransferEngine &engine = d.engine;
    d.window.onMessage = [&engine](const XferMessage &m) {
        if (m.message == XFER_MSG_FILE_PROGRESS) engine.Cancel();
    };
    d.Add("big.bin", 1);
    d.WaitAll();
}

Scenario OpenClose(Mode mode, bool sync) {
    return Scenario{std::string("open-close/") + ModeName(mode) + (sync ? "-sync" : ""),
                    mode,
                    sync,
                    false,
                    {},
                    {},
                    [sync](Driver &d) { OpenOnly(d, sync); },
                    false};
}

Scenario ThreeFiles(Mode mode, bool sync) {
    return Scenario{std::string("batch/") + ModeName(mode) + (sync ? "-sync" : ""),
                    mode,
                    sync,
                    false,
                    kBatch,
                    kOlder,
                    [sync](Driver &d) { Batch(d, sync); },
                    true};
}

// The batch with a connection option on.
Scenario WithOption(Scenario s, const char *label, const char *option) {
    s.name = std::string(label) + "/" + ModeName(s.mode);
    s.options = {{option, 1}};
    return s;
}

// Resume over HTTP: a cancel while the data flows keeps the part, and the
// next open asks for the rest (the served file again, under another tag).
// A message per block, so that the cancel comes while the data flows.
// after: the total the first run is cancelled at (in FTP mode, beyond the
// bytes that a restart asks for again).
void CutAndGoOn(Driver &d, LPARAM after = 0) {
    d.site.Retag("big.bin", 1);
    if (d.Open(false) == XFER_OK) d.WaitIdle();
    TransferEngine &engine = d.engine;
    d.window.onMessage = [&engine, after](const XferMessage &m) {
        if (m.message == XFER_MSG_FILE_PROGRESS && m.wParam == 1 && m.lParam >= after) engine.Cancel();
    };
    d.Add("big.bin", 1);
    bool arrived = d.WaitAll() == XFER_OK;
    d.engine.Close();
    d.window.onMessage = nullptr;
    // Whole before the cancel came (its message may still be on its way):
    // nothing is left to go on from.
    d.window.Pump(30);
    for (const XferMessage &m : d.window.messages()) {
        if (m.message == XFER_MSG_FILE_DONE && m.lParam == 1) arrived = true;
    }
    if (arrived) return;
    d.site.Retag("big.bin", 2);
    if (d.Open(false) == XFER_OK) d.WaitIdle();
    d.Add("big.bin", 2);
    d.WaitAll();
}

// The batch with Retries 2: a failed call that a retry heals must leave the
// file fetched; one that it does not, the failure of the last try. In FTP
// mode each retry connects again.
// The time limits set in code: the session's connect time-out, the requests'
// receive time-out and the stall watch ride on every call of the batch.
Scenario TimeLimitsInCode(Mode mode) {
    Scenario s = ThreeFiles(mode, false);
    s.name = std::string("limits-in-code/") + ModeName(mode);
    s.codeOptions = {{"ConnectTimeout", 60000}, {"ReceiveTimeout", 60000}, {"StallTimeout", 30000}};
    return s;
}

Scenario Retried(Mode mode) {
    Scenario s = ThreeFiles(mode, false);
    s.name = std::string("retry/") + ModeName(mode);
    s.options = {{XFER_VALUE_RETRIES, 2}, {XFER_VALUE_RETRY_DELAY, 10}};
    return s;
}

// A server that cuts every transfer: each file is tried three times, so the
// waits and the new connections of the retries are among the calls failed.
Scenario RetriedAgainstACut() {
    Scenario s{"retry/ftp-cut", Mode::Ftp, false, false, {{"a.bin", 6000}}, {},
               [](Driver &d) {
                   if (d.Open(false) == XFER_OK) d.WaitIdle();
                   d.Add("a.bin", 1);
                   d.WaitAll();
               },
               false, true};
    s.options = {{XFER_VALUE_RETRIES, 2}, {XFER_VALUE_RETRY_DELAY, 10}};
    s.fault = "cut";
    return s;
}

// The batch through XferAddFileEx: each file with its digest (hashed as it
// arrives, so through the temporary file), the server's time kept, and
// fetched only when newer (in the second mode the older b.bin, written as
// the run begins, is newer than the server's and stays).
Scenario Verified(Mode mode) {
    Scenario s = ThreeFiles(mode, false);
    s.name = std::string("verified/") + ModeName(mode);
    s.verified = true;
    s.fileFlags = XFER_FILE_IF_NEWER | XFER_FILE_KEEP_SERVER_TIME;
    return s;
}

// The same runs through the wide entry points: the local side in UTF-16.
Scenario Widened(Scenario s) {
    s.name = "wide-" + s.name;
    s.wide = true;
    return s;
}

// FTP mode with a name beyond ASCII, which goes in UTF-8 once the server
// agrees to it: the asking is among the calls failed.
Scenario Utf8Names() {
    Scenario s{"wide-utf8/ftp", Mode::Ftp, false, false, {{"caf\xe9.bin", 3000}, {"a.bin", 2000}}, {},
               [](Driver &d) {
                   if (d.Open(false) == XFER_OK) d.WaitIdle();
                   d.Add("caf\xe9.bin", 1);
                   d.Add("a.bin", 2);
                   d.WaitAll();
               },
               true};
    s.wide = true;
    s.serverOptions = "--utf8-opts";
    return s;
}

class Torture : public testing::TestWithParam<Scenario> {};

TEST_P(Torture, EveryCallFailsInTurn) { test::Torture(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Scenarios, Torture,
    testing::Values(OpenClose(Mode::Ftp, false), OpenClose(Mode::Ftp, true), OpenClose(Mode::Url, false),
                    OpenClose(Mode::Http, false), ThreeFiles(Mode::Ftp, false), ThreeFiles(Mode::Url, false),
                    ThreeFiles(Mode::Http, false), ThreeFiles(Mode::Ftp, true), ThreeFiles(Mode::Url, true),
                    ThreeFiles(Mode::Http, true),
                    Scenario{"cancel/ftp", Mode::Ftp, false, false, {{"big.bin", 300000}}, {},
                             [](Driver &d) { CancelWhileReceiving(d); }, false},
                    Scenario{"proxy/http", Mode::Http, false, true, {{"a.bin", 3000}}, {},
                             [](Driver &d) {
                                 if (d.Open(false) == XFER_OK) d.WaitIdle();
                                 d.Add("a.bin", 1);
                                 d.WaitAll();
                             },
                             true},
                    TimeLimitsInCode(Mode::Ftp), TimeLimitsInCode(Mode::Http),
                    WithOption(ThreeFiles(Mode::Ftp, false), "replace", "ReplaceWhenDone"),
                    WithOption(ThreeFiles(Mode::Http, false), "replace", "ReplaceWhenDone"),
                    WithOption(ThreeFiles(Mode::Http, false), "resume", "Resume"),
                    WithOption(ThreeFiles(Mode::Ftp, false), "resume", "Resume"),
                    Scenario{"resume-cut/http", Mode::Http, false, false, {{"big.bin", 300000}}, {},
                             [](Driver &d) { CutAndGoOn(d); }, false, false, {{"Resume", 1}, {"ProgressInterval", 0}}},
                    Scenario{"resume-cut/ftp", Mode::Ftp, false, false, {{"big.bin", 300000}}, {},
                             [](Driver &d) { CutAndGoOn(d, 150000); }, false, false,
                             {{"Resume", 1}, {"ProgressInterval", 0}}},
                    // Paced: three reads of 2000 bytes, each followed by a wait on the cancel event.
                    Scenario{"rate/ftp", Mode::Ftp, false, false, {{"a.bin", 6000}}, {},
                             [](Driver &d) {
                                 if (d.Open(false) == XFER_OK) d.WaitIdle();
                                 d.Add("a.bin", 1);
                                 d.WaitAll();
                             },
                             true, false, {{"MaxBytesPerSecond", 20000}}},
                    Retried(Mode::Http), Retried(Mode::Ftp), RetriedAgainstACut(),
                    Verified(Mode::Ftp), Verified(Mode::Http), Verified(Mode::Url),
                    Widened(ThreeFiles(Mode::Ftp, false)), Utf8Names(),
                    Widened(WithOption(ThreeFiles(Mode::Http, false), "resume", "Resume"))),
    [](const testing::TestParamInfo<Scenario> &info) {
        std::string name = info.param.name;
        for (char &c : name) {
            if (c == '/' || c == '-') c = '_';
        }
        return name;
    });

} // namespace
} // namespace xfer::test
