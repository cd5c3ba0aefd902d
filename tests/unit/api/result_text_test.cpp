// Every result code the public header defines has a sentence of its own, and
// a code it does not define gets the one for an unknown code.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "api/result_text.h"

namespace xfer::test {
namespace {

// The codes as xfer.h defines them, read from the header itself so that a
// code added there without a sentence fails here.
std::map<std::string, int> HeaderCodes() {
    std::ifstream header(std::string(XFER_SOURCE_DIR) + "/include/xfer.h");
    std::stringstream text;
    text << header.rdbuf();
    const std::string body = text.str();
    const std::regex define(R"(#define\s+(XFER_(?:OK|E_[A-Z_]+))\s+\(?(-?[0-9]+)\)?)");
    std::map<std::string, int> codes;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), define); it != std::sregex_iterator(); ++it)
        codes[(*it)[1].str()] = std::stoi((*it)[2].str());
    return codes;
}

TEST(ResultText, EveryCodeHasASentenceOfItsOwn) {
    const auto codes = HeaderCodes();
    ASSERT_GE(codes.size(), 25u) << "xfer.h was not read";
    const std::string unknown = ResultText(12345);
    std::set<std::string> seen;
    for (const auto &[name, code] : codes) {
        const char *text = ResultText(code);
        ASSERT_NE(text, nullptr) << name;
        const std::string sentence = text;
        EXPECT_NE(sentence, unknown) << name << " has no sentence";
        EXPECT_TRUE(seen.insert(sentence).second) << name << " shares its sentence: " << sentence;
        EXPECT_TRUE(sentence.size() > 2 && sentence.back() == '.' && sentence[0] >= 'A' && sentence[0] <= 'Z')
            << name << ": " << sentence;
    }
}

TEST(ResultText, AnUnknownCodeHasItsOwnSentence) {
    for (int code : {1, -1, -77, -200, 0x7fffffff, static_cast<int>(0x80000000u)}) {
        ASSERT_NE(ResultText(code), nullptr);
        EXPECT_STREQ(ResultText(code), "Unknown result code.") << code;
    }
}

} // namespace
} // namespace xfer::test
