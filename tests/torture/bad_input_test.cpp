// Bad input: a seeded stream of random and mutated texts for the codec, the
// text helpers and the settings reader, each buffer ending right at a page
// that cannot be touched (a read or write past it stops the program with the
// input named); and the engine's entry points with null, empty, over-long and
// double-byte texts and tags of every sign.
#include "torture/harness.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "config/install_path.h"
#include "config/scrambled_codec.h"
#include "config/settings_record.h"
#include "platform/heap.h"
#include "support/wide_text.h"
#include "platform/owned.h"
#include "transfer/url_parts.h"

namespace xfer::test {
namespace {

// VirtualProtect works on whole pages, so the fence arithmetic below needs this to be the real
// page size, as it is on x86 and x64.
constexpr size_t kPage = 4096;

// n bytes that end where a no-access page begins.
class Fenced {
public:
    // Rounds n up to whole pages and adds one for the fence. For n = 5000 that is 3 pages: the
    // fence starts at 8192, the data at 3192, and the canary fills 0 to 3191. For n = 0 there is
    // only the fence page, so touching even one byte faults. The data bytes start as zero, as
    // fresh pages do.
    explicit Fenced(size_t n) : size_(n) {
        pages_ = (n + kPage - 1) / kPage + 1;
        base_ = static_cast<char *>(VirtualAlloc(nullptr, pages_ * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(base_ + (pages_ - 1) * kPage, kPage, PAGE_NOACCESS, &old);
        data_ = base_ + (pages_ - 1) * kPage - n;
        std::memset(base_, 0x5A, data_ - base_); // a canary before the buffer
    }
    // MEM_RELEASE requires the address VirtualAlloc returned and a size of 0; data_ would not do.
    ~Fenced() { VirtualFree(base_, 0, MEM_RELEASE); }
    Fenced(const Fenced &) = delete;
    Fenced &operator=(const Fenced &) = delete;
    char *data() { return data_; }
    size_t size() const { return size_; }
    // The fence stops an overrun at once, but a write before the buffer shows only when this is
    // called. When n is a multiple of the page size there are no canary bytes and it returns true.
    bool CanaryIntact() const {
        for (const char *p = base_; p < data_; ++p) {
            if (*p != 0x5A) return false;
        }
        return true;
    }

private:
    size_t size_;
    size_t pages_;
    char *base_;
    char *data_;
};

// A text of exactly `length` characters and its terminator, fenced.
std::unique_ptr<Fenced> FencedText(const std::string &text) {
    // The terminator is the last byte that can be read, so a scan that steps over it faults at the
    // next one.
    auto f = std::make_unique<Fenced>(text.size() + 1);
    std::memcpy(f->data(), text.c_str(), text.size() + 1);
    return f;
}

// Draws every input from one seeded generator, so a run can be repeated. Adding, removing or
// reordering a draw changes all the inputs after it, and a round number from an earlier failure
// then names a different input.
class Stream {
public:
    explicit Stream(unsigned seed) : rng_(seed) {}
    // Gives 0 to n - 1. Zero is answered without a draw, which avoids dividing by it.
    unsigned Below(unsigned n) { return n == 0 ? 0 : rng_() % n; }
    // Lengths around the bounds that matter, or anything up to 1100.
    int Length() {
        static const int kEdges[] = {0,   1,   2,   5,   8,   127, 128, 259, 260, 261,  319,
                                     320, 321, 511, 512, 513, 638, 639, 640, 1023, 1024, 1025};
        // One call in three gives a length from 0 to 1099. The others take an edge and move it by
        // -1, 0 or +1, so 260 gives 259, 260 or 261; below zero becomes 0.
        if (Below(3) == 0) return static_cast<int>(Below(1100));
        const int edge = kEdges[Below(sizeof kEdges / sizeof kEdges[0])] + static_cast<int>(Below(3)) - 1;
        return edge < 0 ? 0 : edge;
    }
    // Bytes of every value, or printable ones, with quotes and double-byte
    // lead bytes put in; a zero byte only where allowed.
    std::string Bytes(int length, bool zeroAllowed) {
        std::string out(static_cast<size_t>(length), 'a');
        // One text in four uses every byte value, the rest only 32 to 126. The later replacements
        // override the earlier ones, and the length stays exactly as asked.
        const unsigned flavour = Below(4);
        for (char &c : out) {
            unsigned v = flavour == 0 ? Below(256) : 32 + Below(95);
            if (Below(20) == 0) v = '"';
            if (Below(30) == 0) v = 0x81 + Below(0x1F); // a lead byte in code page 932
            if (!zeroAllowed && v == 0) v = 'z';
            c = static_cast<char>(v);
        }
        // Code that steps over double-byte characters in pairs would take the terminator for the
        // second half of this one and run on into the fence.
        if (length > 0 && Below(4) == 0) out.back() = static_cast<char>(0x82); // lead byte last
        return out;
    }
    // With no zero byte inside, strlen of the text equals the length asked for, which the size
    // checks below depend on.
    std::string Text(int length) { return Bytes(length, false); }

private:
    std::mt19937 rng_;
};

// The quick run divides by ten and so covers the first tenth of the same rounds, since the seed
// does not change.
long Iterations(long full) { return TheOptions().quick ? full / 10 : full; }

// A separate model of what ParseDecimal must return: leading white space, at most one sign, then
// digits up to the first other character. "12ab" gives 12, "+-5" gives 0, and values out of range
// stop at INT_MIN or INT_MAX.
int ReferenceDecimal(const std::string &text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    // Steps past either sign but sets `negative` only for a minus.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamped after each digit, so a long row of digits cannot overflow the long long. The
        // limit is one above INT_MAX because INT_MIN needs it: "-99999999999" gives -2147483648,
        // while the same digits without the sign give INT_MAX.
        if (value > 2147483648LL) value = 2147483648LL;
    }
    if (!negative && value > INT_MAX) value = INT_MAX;
    return static_cast<int>(negative ? -value : value);
}

// Each round puts the same random bytes and capacity through independent blocks, so a new check
// can go in its own block. Most results are held to a rule that can be worked out here, such as
// the length, the round trip or the reference parser; the rest only to a terminator within bounds
// and a documented code.
TEST(BadInput, CodecAndTextHelpersSurviveASeededStream) {
    BeginRun(0);
    Stream in(20261220);
    const long rounds = Iterations(200000);
    long inputs = 0;
    const ScrambleCodec codec(kProfileCodecKey);
    for (long round = 0; round < rounds; ++round) {
        // Set before the round's first call, since a fault on a fence ends the program with no
        // chance to report the input later.
        SetCurrentRun("bad input round " + std::to_string(round));
        const int length = in.Length();
        const std::string bytes = in.Bytes(length, true);
        // Half the capacities are EncodedLength plus 0, 1 or 2: one byte short, exact with the
        // terminator, and one to spare. The others are 1 to 1400. The maximum keeps room for at
        // least the terminator.
        const int capacity = std::max(1, in.Below(2) ? EncodedLength(length) + static_cast<int>(in.Below(3))
                                                     : static_cast<int>(in.Below(1400)) + 1);
        {
            // Encode: all of it, or the empty text when it does not fit.
            Fenced source(bytes.size());
            // The source has no terminator, so the encoder must go by `length` alone.
            std::memcpy(source.data(), bytes.data(), bytes.size());
            Fenced dest(static_cast<size_t>(capacity));
            Encode5Bit(dest.data(), capacity, source.data(), length);
            const bool fits = EncodedLength(length) + 1 <= capacity;
            // Bounded by the capacity: a missing terminator gives got == capacity and fails the
            // next check instead of faulting in the test itself.
            const int got = static_cast<int>(strnlen(dest.data(), static_cast<size_t>(capacity)));
            ASSERT_LT(got, capacity);
            ASSERT_EQ(got, fits ? EncodedLength(length) : 0) << "length " << length << " capacity " << capacity;
            // Also checked when the text did not fit, so the empty text has to count as encoded.
            ASSERT_TRUE(IsEncodedText(dest.data()));
            ASSERT_TRUE(dest.CanaryIntact());
            // And back, into exactly enough room.
            if (fits && length > 0) {
                std::string encoded(dest.data());
                auto text = FencedText(encoded);
                Fenced back(static_cast<size_t>(length) + 1);
                const int n = Decode5Bit(back.data(), length + 1, text->data(), static_cast<int>(encoded.size()));
                ASSERT_EQ(n, length);
                // Compared with memcmp because the bytes may include zeros, where a string
                // comparison would stop.
                ASSERT_EQ(std::memcmp(back.data(), bytes.data(), bytes.size()), 0);
                ASSERT_TRUE(back.CanaryIntact());
            }
        }
        {
            // Decode anything, with any count, into any room.
            const std::string text = in.Text(in.Length());
            auto source = FencedText(text);
            // From -10 to 1489, often more than the text holds. With 5 characters and a count of
            // 1489 only 6 bytes can be read, so the decoder has to stop at the terminator.
            const int count = static_cast<int>(in.Below(1500)) - 10;
            Fenced dest(static_cast<size_t>(capacity));
            const int n = Decode5Bit(dest.data(), capacity, source->data(), count);
            ASSERT_GE(n, 0);
            ASSERT_LT(n, capacity);
            ASSERT_EQ(dest.data()[n], '\0');
            ASSERT_TRUE(dest.CanaryIntact());
            Fenced keyed(static_cast<size_t>(capacity));
            codec.Decode(keyed.data(), capacity, source->data(), count);
            ASSERT_LT(strnlen(keyed.data(), static_cast<size_t>(capacity)), static_cast<size_t>(capacity));
        }
        {
            // The keyed codec round trip, when there is room.
            const int need = EncodedLength(length) + 1;
            // Exactly enough room both ways: need - 1 characters and a terminator, then `length`
            // bytes and a terminator.
            Fenced dest(static_cast<size_t>(need));
            codec.Encode(dest.data(), need, bytes.data(), length);
            Fenced back(static_cast<size_t>(length) + 1);
            codec.Decode(back.data(), length + 1, dest.data(), need - 1);
            ASSERT_EQ(std::memcmp(back.data(), bytes.data(), bytes.size()), 0);
        }
        {
            const std::string text = in.Text(static_cast<int>(in.Below(40)));
            // Half the texts get a prefix cut from 0 to 5 characters in. From 2 it starts "-+",
            // two signs, which parses as 0. From 3 it is "+0123456789", and random digits after it
            // can push the value past INT_MAX.
            auto fenced = FencedText(in.Below(2) ? text : std::string(" \t-+0123456789").substr(in.Below(6)) + text);
            ASSERT_EQ(ParseDecimal(fenced->data()), ReferenceDecimal(fenced->data())) << fenced->data();
        }
        {
            const std::string text = in.Text(in.Length());
            auto fenced = FencedText(text);
            StripQuotes(fenced->data());
            const size_t after = std::strlen(fenced->data());
            // The subtraction is unsigned, so a text that grew would wrap to a huge number and
            // fail as well.
            ASSERT_LE(text.size() - after, 2u);
        }
        {
            // Joining a path: never past its buffer; all of it or nothing.
            const int size = static_cast<int>(in.Below(2) ? MAX_PATH : in.Below(600) + 1);
            // At most size - 1 characters, so the folder and its terminator fit before anything is
            // joined.
            const std::string dir = in.Text(static_cast<int>(in.Below(static_cast<unsigned>(size))));
            const std::string name = in.Text(in.Length() % 400);
            Fenced buffer(static_cast<size_t>(size));
            std::memcpy(buffer.data(), dir.c_str(), dir.size() + 1);
            auto fencedName = FencedText(name);
            AppendPathPart(buffer.data(), fencedName->data(), size);
            const size_t got = strnlen(buffer.data(), static_cast<size_t>(size));
            ASSERT_LT(got, static_cast<size_t>(size));
            // Either the buffer was emptied or the folder is still there in full; a result shorter
            // than the folder would be a cut path.
            ASSERT_TRUE(got == 0 || got >= dir.size());
        }
        {
            // The URL: refused exactly when it cannot fit into its bound.
            const std::string url = in.Text(static_cast<int>(in.Below(511)));
            const std::string name = in.Text(in.Length() % 600);
            Fenced buffer(kUrlSize);
            std::memcpy(buffer.data(), url.c_str(), url.size() + 1);
            auto fencedName = FencedText(name);
            char *result = AppendUrlPart(buffer.data(), fencedName->data(), kUrlSize);
            // The two texts need 2 bytes more, the terminator among them: 300 and 200 characters
            // need 502.
            const bool fits = url.size() + name.size() + 2 <= static_cast<size_t>(kUrlSize);
            ASSERT_EQ(result != nullptr, fits);
            if (!fits) {
                // A refused URL part must leave the buffer as it was, unlike AppendPathPart above,
                // which may empty it.
                ASSERT_EQ(std::string(buffer.data()), url);
            }
            Fenced whole(kUrlSize);
            auto user = FencedText(in.Text(in.Length() % 300));
            auto password = FencedText(in.Text(in.Length() % 300));
            auto server = FencedText(in.Text(in.Length() % 600));
            // The texts can be too long together, so a refusal is as good as success here; in both
            // cases the buffer must hold a terminated text.
            const int built = BuildFileUrl(user->data(), password->data(), server->data(), fencedName->data(), whole.data());
            ASSERT_TRUE(built == XFER_OK || built == XFER_E_LOGIN);
            ASSERT_LT(strnlen(whole.data(), kUrlSize), static_cast<size_t>(kUrlSize));
            // With a port for the host, as FTP mode's fallback builds it.
            const int atPort = BuildFileUrl(user->data(), password->data(), server->data(), fencedName->data(),
                                            whole.data(), static_cast<unsigned>(in.Below(65536)));
            ASSERT_TRUE(atPort == XFER_OK || atPort == XFER_E_LOGIN);
            ASSERT_LT(strnlen(whole.data(), kUrlSize), static_cast<size_t>(kUrlSize));
            const int path = BuildRequestPath(server->data(), fencedName->data(), user->data(), whole.data());
            ASSERT_TRUE(path == XFER_OK || path == XFER_E_LOGIN);
            ASSERT_LT(strnlen(whole.data(), kUrlSize), static_cast<size_t>(kUrlSize));
        }
        // A fixed figure for the report: a round counts as nine whichever branches it took, so
        // 200000 rounds give 1800000.
        inputs += 9;
    }
    SetCurrentRun("");
    EXPECT_TRUE(StillOpen().empty());
    EXPECT_TRUE(Misuse().empty());
    AddFigure("bad input: codec and text helpers", std::to_string(inputs) + " inputs");
}

TEST(BadInput, TheSettingsReaderSurvivesRandomAndMutatedFiles) {
    BeginRun(0);
    test::TempDir dir;
    Stream in(7);
    const bool keepFiles = std::getenv("XFER_TORTURE_KEEP") != nullptr;
    const long files = Iterations(3000);
    long kept = 0;
    for (long i = 0; i < files; ++i) {
        SetCurrentRun("settings file " + std::to_string(i));
        // A valid section with the four keys, then mutations of it.
        const std::string section = in.Below(3) == 0 ? in.Text(in.Length()) : "site";
        const std::string value = in.Text(in.Length() % 700);
        auto encode = [](const std::string &plain) {
            std::string out(static_cast<size_t>(EncodedLength(static_cast<int>(plain.size()))) + 1, '\0');
            Encode5Bit(&out[0], static_cast<int>(out.size()), plain.data(), static_cast<int>(plain.size()));
            out.resize(std::strlen(out.c_str()));
            return out;
        };
        std::string file = "[" + encode(section) + "]\r\n" + encode(kKeyServer) + "=" + encode(value) + "\r\n" +
                           encode(kKeyUser) + "=\"" + encode(in.Text(static_cast<int>(in.Below(300)))) + "\"\r\n" +
                           encode(kKeyPassword) + "=" + in.Text(in.Length()) + "\r\n" + encode(kKeyNumber) + "=" +
                           encode(std::to_string(static_cast<int>(in.Below(1u << 31)) - (1 << 30))) + "\r\n";
        const unsigned mutations = in.Below(6);
        for (unsigned m = 0; m < mutations; ++m) {
            const size_t at = file.empty() ? 0 : in.Below(static_cast<unsigned>(file.size()));
            switch (in.Below(4)) {
            case 0: file.erase(at, in.Below(40)); break;
            case 1: file.insert(at, in.Bytes(in.Length() % 200, true)); break;
            case 2: if (!file.empty()) file[at] = static_cast<char>(in.Below(256)); break;
            default: file.insert(at, std::string(in.Below(2000), static_cast<char>('A' + in.Below(26)))); break;
            }
        }
        // A new name each time: the profile reader may keep a file it read.
        const std::string path = dir.Win("settings" + std::to_string(i) + ".ini");
        ASSERT_TRUE(test::WriteBytes(path, file));
        auto fencedSection = FencedText(section);
        const bool nullSection = in.Below(20) == 0;
        auto record = platform::MakeOnHeap<SettingsRecord>(test::Wide(path).c_str(), nullSection ? nullptr : fencedSection->data());
        ASSERT_TRUE(record);
        for (const char *text : {record->server, record->userName, record->password}) {
            if (text != nullptr) {
                ASSERT_LT(std::strlen(text), static_cast<size_t>(kPlainValueSize));
            }
        }
        // Untouched, the server value comes back as written, cut to what a
        // value may hold (and without one pair of quotes).
        if (mutations == 0 && !nullSection && !section.empty() &&
            section.size() <= static_cast<size_t>(kMaxNameLength) && record->server != nullptr) {
            ++kept;
            std::string expected = value.substr(0, std::min<size_t>(value.size(), kPlainValueSize - 1));
            if (!expected.empty() && expected.front() == '"') expected.erase(0, 1);
            if (!expected.empty() && expected.back() == '"') expected.pop_back();
            ASSERT_EQ(std::string(record->server), expected)
                << "file " << i << " (" << path << "): value of " << value.size() << " bytes, section of "
                << section.size();
        }
        record.reset();
        if (!keepFiles) DeleteFileA(path.c_str());
    }
    SetCurrentRun("");
    EXPECT_TRUE(StillOpen().empty()) << StillOpen().front();
    EXPECT_GT(kept, 0);
    AddFigure("bad input: settings files", std::to_string(files) + " files, " + std::to_string(kept) +
                                               " read back exactly");
}

std::string Shown(const char *text) { return text != nullptr ? std::string(text).substr(0, 20) : "(null)"; }
std::string Shown(const wchar_t *text) { return text != nullptr ? Utf8(std::wstring(text).substr(0, 20)) : "(null)"; }

// Each text as the remote name with each as the local directory (the third
// standing for the site's folder), through the narrow or the wide entry
// point; the jobs made.
template <typename Char, size_t N>
long QueueEveryPair(Site &site, HostWindow &window, const Char *const (&texts)[N], const int (&tags)[5]) {
    long calls = 0;
    int round = 0;
    for (const Char *name : texts) {
        for (const Char *local : texts) {
            Scenario s{"entry points", Mode::Url, false, false, {}, {},
                       [&](Driver &d) {
                           if (d.Open(false) == XFER_OK) d.WaitIdle();
                           const int tag = tags[round++ % 5];
                           d.site.Retag("a.bin", tag);
                           std::basic_string<Char> folder;
                           if constexpr (sizeof(Char) == 1) {
                               folder = d.site.localDir();
                           } else {
                               folder = Wide(d.site.localDir());
                           }
                           const Char *dir = local == texts[2] ? folder.c_str() : local;
                           const int added = d.engine.AddFile(name, tag, dir);
                           d.ops.push_back({Op::AddFile, added, false});
                           d.WaitAll();
                           for (const XferMessage &m : d.window.messages()) {
                               if (m.message == XFER_MSG_FILE_STARTED || m.message == XFER_MSG_FILE_PROGRESS) {
                                   EXPECT_EQ(m.wParam, tag);
                               }
                               if ((m.message == XFER_MSG_FILE_DONE || m.message == XFER_MSG_FILE_FAILED) &&
                                   m.lParam != 0) {
                                   EXPECT_EQ(m.lParam, tag);
                               }
                           }
                       },
                       false};
            const Outcome o = RunOnce(s, site, window, 0);
            for (const std::string &b : o.breaks) ADD_FAILURE() << Shown(name) << " / " << Shown(local) << ": " << b;
            ++calls;
        }
    }
    return calls;
}

// The engine's entry points with texts of every awkward kind and tags of
// every sign: documented codes only, each tag echoed as given.
TEST(BadInput, EntryPointsTakeNullEmptyLongAndDoubleByteTexts) {
    Site site(Mode::Url, false);
    ASSERT_TRUE(site.ok()) << site.error();
    site.Serve("a.bin", 100, 5);
    const std::string longText(5000, 'n');
    const std::string dbcs = "\x82\xa0\x82\xa2\\\x83\x5c";
    const char *texts[] = {nullptr, "", "a.bin", longText.c_str(), dbcs.c_str(), "..\\escape.bin", "C:\\x.bin"};
    const int tags[] = {INT_MIN, -1, 0, 1, INT_MAX};
    HostWindow window;
    long calls = 0;
    // Without a local directory the file lands in the current one.
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, previous);
    SetCurrentDirectoryA(site.localDir().c_str());
    for (const char *section : {static_cast<const char *>(nullptr), "", longText.c_str(), dbcs.c_str()}) {
        for (const char *settings : {static_cast<const char *>(nullptr), "", longText.c_str(), dbcs.c_str()}) {
            JobQueue queue;
            TransferEngine engine(queue);
            const int r = engine.Open(nullptr, section, 0, settings);
            // A settings path that names no file gives no server.
            EXPECT_TRUE(r == XFER_OK || r == XFER_E_CONNECT || r == XFER_E_INTERNET_OPEN || r == XFER_E_NO_SERVER) << r;
            engine.Close();
            ++calls;
        }
    }
    // The setters with every awkward name and value: -112 or accepted, and an
    // engine that opens afterwards with whatever was accepted.
    for (const char *name : {texts[0], texts[1], texts[2], texts[3], texts[4], "ExtraHeader", "proxyuser", "FtpPort"}) {
        JobQueue queue;
        TransferEngine engine(queue);
        for (const char *value : texts) {
            const int r = engine.SetOptionText(name, value);
            EXPECT_TRUE(r == XFER_OK || r == XFER_E_BAD_ARGUMENT) << r;
            ++calls;
        }
        for (DWORD value : {DWORD{0}, DWORD{1}, DWORD{21}, DWORD{65536}, DWORD{0xFFFFFFFF}}) {
            const int r = engine.SetOption(name, value);
            EXPECT_TRUE(r == XFER_OK || r == XFER_E_BAD_ARGUMENT) << r;
            ++calls;
        }
        const int r = engine.Open(nullptr, kSection, 0, site.settingsPath().c_str());
        EXPECT_TRUE(r == XFER_OK || r == XFER_E_CONNECT) << r;
        EXPECT_EQ(XFER_E_NOT_READY, engine.SetOption("Retries", 1));
        engine.Close();
    }
    calls += QueueEveryPair(site, window, texts, tags);
    // The wide entry points: past the wide bound, a lone surrogate, a name no
    // code page holds.
    const std::wstring longWide(40000, L'n');
    const wchar_t *wideTexts[] = {nullptr, L"", L"a.bin", longWide.c_str(), L"\xd800.bin", L"..\\escape.bin",
                                  L"\u65e5\u672c\\\u03b1.bin"};
    calls += QueueEveryPair(site, window, wideTexts, tags);
    SetCurrentDirectoryA(previous);
    AddFigure("bad input: entry point calls", std::to_string(calls) + " opens, jobs and option calls");
}

} // namespace
} // namespace xfer::test
