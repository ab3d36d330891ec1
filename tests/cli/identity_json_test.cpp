// The object of -IDENTIFY --json as a script reads it: taken by a strict
// parser (Python's, with the bytes decoded as UTF-8 and no leniency), also
// when the language file is Latin-1 and the panel gives no bootloader
// version or date.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/string_table.h"
#include "cli/identity_json.h"
#include "support/nb0_builder.h"
#include "transfer/identify.h"

namespace tarnwick::testing {
namespace {

constexpr char kPython[] = "/usr/bin/python3";

// The object parsed strictly and written back with sorted keys and every
// character outside ASCII escaped; empty when the parser refused it.
std::string StrictlyParsed(const std::string& json) {
    TempFolder dir;
    const std::string in = dir.File("in.json"), out = dir.File("out.json");
    std::ofstream(in, std::ios::binary) << json;
    const std::string command = std::string(kPython) +
                                " -c 'import sys, json; "
                                "v = json.loads(open(sys.argv[1], \"rb\").read().decode(\"utf-8\")); "
                                "print(json.dumps(v, sort_keys=True))' '" +
                                in + "' > '" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream file(out);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

PanelIdentity APanel() {
    PanelIdentity id;
    id.hardwareType = 0x40;
    id.typeName = "KV40";
    id.bootloaderVersion = 105;
    id.bootloaderDate = 0x15032004;
    PanelImageEntry image;
    image.headerAddress = 0xBFC20000;
    image.record.ImageType = 0x80000000;  // the pair 0x40/0x80
    image.record.CeImageVersion = 0x01020304;
    image.record.AppVersion = 0x81000002;
    image.checksumMatches = true;
    id.images.push_back(image);
    return id;
}

class IdentityJsonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kPython, X_OK) != 0) GTEST_SKIP() << "no python3 to parse with";
    }
    void TearDown() override { UnloadLanguageFile(); }
};

TEST_F(IdentityJsonTest, DatesAsIsoVersionsAsNumbersAndEachImageWithItsId) {
    const std::string parsed = StrictlyParsed(IdentityJson(APanel()));
    ASSERT_FALSE(parsed.empty()) << IdentityJson(APanel());
    for (const char* member : {"\"bootloader_date\": \"2004-03-15\"", "\"bootloader_date_text\": \"15.03.2004\"",
                               "\"bootloader_version\": 105", "\"bootloader_version_text\": \"1.05\"",
                               "\"id\": 64", "\"ce_image_version_text\": \"V 1.2.3.4\""})
        EXPECT_NE(parsed.find(member), std::string::npos) << member << "\n" << parsed;
}

TEST_F(IdentityJsonTest, LatinOneLanguageFileAndAPanelWithoutVersionAndDate) {
    TempFolder dir;
    // The prefixes of the version words and a panel type name in Latin-1.
    const std::string file = dir.File("TarnwickRes409.DLL");
    std::ofstream(file, std::ios::binary) << "11014\tB\xe4\n11015\tV\xe9\n";
    ASSERT_TRUE(LoadLanguageFile(file));
    PanelIdentity id = APanel();
    id.typeName = "KV\xb5" "40";
    id.bootloaderVersion = 0xFFFF;
    id.bootloaderDate = 0xFFFFFFFF;
    const std::string json = IdentityJson(id);
    const std::string parsed = StrictlyParsed(json);
    ASSERT_FALSE(parsed.empty()) << json;
    for (const char* member : {"\"panel_type\": \"KV\\ufffd40\"", "\"bootloader_version\": null",
                               "\"bootloader_version_text\": null", "\"bootloader_date\": null",
                               "\"bootloader_date_text\": null", "\"ce_image_version_text\": \"V\\ufffd 1.2.3.4\"",
                               "\"app_version_text\": \"B\\ufffd 1.0.0.2\""})
        EXPECT_NE(parsed.find(member), std::string::npos) << member << "\n" << parsed;
}

TEST_F(IdentityJsonTest, WhatIsNotADateIsNull) {
    const std::pair<std::uint32_t, const char*> dates[] = {
        {0x24121999, "\"1999-12-24\""},
        {0x01022005, "\"2005-02-01\""},
        {0xFFFFFFFF, "null"},  // not given
        {0x00000001, "null"},  // the value of a date that could not be read
        {0x32011999, "null"},  // day 32
        {0x0113199A, "null"},  // not a decimal digit
    };
    for (const auto& [date, iso] : dates) {
        PanelIdentity id = APanel();
        id.bootloaderDate = date;
        const std::string parsed = StrictlyParsed(IdentityJson(id));
        EXPECT_NE(parsed.find(std::string("\"bootloader_date\": ") + iso), std::string::npos) << parsed;
    }
}

TEST_F(IdentityJsonTest, BrokenSequencesAreReplacedWholeOnesKept) {
    PanelIdentity id = APanel();
    // Kept: ä, €, an emoji. Replaced: a lone continuation byte, a cut-off
    // sequence (as one character, the way decoders count it), an overlong
    // slash, a surrogate.
    id.typeName = "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80|\x80|\xe2\x82|\xc0\xaf|\xed\xa0\x80";
    const std::string parsed = StrictlyParsed(IdentityJson(id));
    EXPECT_NE(parsed.find("\"panel_type\": \"\\u00e4\\u20ac\\ud83d\\ude00|\\ufffd|\\ufffd|"
                          "\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd\""),
              std::string::npos)
        << parsed;
}

}  // namespace
}  // namespace tarnwick::testing
