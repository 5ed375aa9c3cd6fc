#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "inf/inf_file.h"
#include "inf/inf_queries.h"
#include "script/text_encoding.h"
#include "script/text_file.h"
#include "test_machine.h"

namespace qor {
namespace {

constexpr uint32_t WIN_XP = 0x900;
constexpr uint32_t WIN_AMD64 = 0x4100;
constexpr uint32_t WIN_IA64 = 0x10100;

// Where a test's files go; the fixtures are copied in under their own names.
const std::string DRV = "C:\\drv\\";

std::string FixtureBytes(const std::string& name) {
    std::ifstream in(std::string(QOR_SOURCE_DIR) + "/tests/fixtures/inf/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

// An INF for a case: a fixture file by name, or inline lines.
struct Inf {
    std::string fixture;
    std::vector<std::string> lines = {};
};

class InfTest : public ::testing::Test {
protected:
    qortest::TestMachine tm;
    int inlineCount = 0;

    std::string Put(const Inf& inf) {
        if (!inf.fixture.empty()) {
            tm.WriteFile(DRV + inf.fixture, FixtureBytes(inf.fixture));
            return DRV + inf.fixture;
        }
        std::string path = DRV + "inline" + std::to_string(inlineCount++) + ".inf";
        tm.WriteFile(path, Crlf(inf.lines));
        return path;
    }
};

std::string Describe(const Inf& inf, const std::string& id) {
    std::string name = !inf.fixture.empty() ? inf.fixture
                       : inf.lines.size() > 1 ? "inline " + inf.lines[1]
                                              : "inline";
    return name + " / " + id;
}

// Both queries must agree on which device line is the adapter's: every model
// section here is named the same way by both.
TEST_F(InfTest, BothQueriesFindTheAdaptersDeviceLine) {
    struct Case {
        Inf inf;
        std::string hardwareId;
        std::string installSection;  // empty: no match, result 0
    };
    const Case cases[] = {
        // The first matching line wins; the revision is cut off the identifier.
        {{"x86.inf"}, "PCI\\VEN_1234&DEV_0020&SUBSYS_12345678&REV_01", "QOR_Inst20"},
        {{"x86.inf"}, "pci\\ven_1234&dev_0020", ""},
        // A comment after the identifier, or a second identifier, is part of its text.
        {{"x86.inf"}, "PCI\\VEN_1234&DEV_0021", ""},
        {{"x86.inf"}, "PCI\\VEN_1234&DEV_0022", ""},
        {{"x86.inf"}, "PCI\\VEN_1234&DEV_0023", ""},
        // A value without "," is never the adapter's line; the search goes on.
        {{"x86.inf"}, "PCI\\VEN_1234&DEV_0024&SUBSYS_00000000", "QOR_Inst24"},
        // The device line's own "&REV_" is not cut, the identifier's is.
        {{"x86.inf"}, "PCI\\VEN_1234&DEV_0025&REV_02", ""},
        {{"x86.inf"}, "ISA\\PNP0900", "QOR_InstIsa"},
        // "ACPI\" does not hold "PCI\" (its letters run C, P, I): the whole
        // ACPI\PNP0A03 is the identifier text.
        {{"x86.inf"}, "ACPI\\PNP0A03", "QOR_InstAcpi"},
        {{"x86.inf"}, "ROOT\\PNP0A03", ""},
        // "VPCI\" does: the text after its "PCI\" is the identifier text.
        {{"x86.inf"}, "VPCI\\VEN_5678&DEV_0001", "QOR_InstVpci"},
        {{"x86.inf"}, "ROOT\\VEN_5678&DEV_0001", "QOR_InstVpci"},
        // A matching line with an empty install section is no success.
        {{"x86.inf"}, "PCI\\VEN_1234&DEV_0029", ""},
        // No device line: the section ends at a header, or at the end of the file.
        {{"x86.inf"}, "PCI\\VEN_9999&DEV_0001", ""},
        {{"minimal.inf"}, "PCI\\VEN_9999&DEV_0001", ""},
        // An earlier line without "PCI\" does not match every adapter.
        {{"minimal.inf"}, "PCI\\VEN_1234&DEV_0020&REV_01", "QOR_Inst20"},
        // Nothing after the comma: the empty identifier text matches any adapter.
        {{"catchall.inf"}, "PCI\\VEN_1234&DEV_0020", "QOR_Inst20"},
        {{"catchall.inf"}, "USB\\VID_0001", "QOR_Any"},
        // The manufacturer line may lie in a later section.
        {{"late_mfg.inf"}, "PCI\\VEN_1234&DEV_0020", "QOR_Inst20"},
        // The blank before the comma stays in the model section name.
        {{"", {"[Manufacturer]", "%Mfg%=QOR , NT", "[QOR.NT]", "%D% = Wrong, PCI\\VEN_1",
               "[QOR .NT]", "%D% = Inst, PCI\\VEN_1"}},
         "PCI\\VEN_1",
         "Inst"},
        // The header is found by what it contains, blanks around it included.
        {{"", {"  [Manufacturer] ", "%Mfg%=QOR", "\t[QOR]", "%D% = Inst, PCI\\VEN_1"}},
         "PCI\\VEN_1",
         "Inst"},
        {{"", {"[MANUFACTURER]", "%Mfg%=QOR", "[QOR]", "%D% = Inst, PCI\\VEN_1"}}, "PCI\\VEN_1",
         ""},
        {{"", {"[Manufacturer]", "; nothing but a comment", ""}}, "PCI\\VEN_1", ""},
        {{"", {"[Manufacturer]", "%Mfg%=QOR,NTx86", "[QOR]", "%D% = Inst, PCI\\VEN_1"}},
         "PCI\\VEN_1",
         ""},
        // A missing file.
        {{"missing.inf"}, "PCI\\VEN_1234&DEV_0020", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.inf, c.hardwareId));
        std::string path = c.inf.fixture == "missing.inf" ? DRV + "missing.inf" : Put(c.inf);
        std::string answer = "stale";
        int result = FindInstallSection(path, c.hardwareId, answer);
        EXPECT_EQ(answer, c.installSection);
        EXPECT_EQ(result, c.installSection.empty() ? 0 : 1);

        answer = "stale";
        QueryInfData(path, c.hardwareId.c_str(), "InstallSection", answer, WIN_XP);
        EXPECT_EQ(answer, c.installSection);
    }
    // The file is only read: a missing one is not created.
    EXPECT_FALSE(tm.Exists(DRV + "missing.inf"));
}

TEST_F(InfTest, AnswersTheDataQueriesOfTheExample) {
    const std::string path = Put({"example.inf"});
    const char* id = "PCI\\VEN_1234&DEV_0020&SUBSYS_00000000&REV_01";
    struct Case {
        const char* hardwareId;
        std::string query;
        std::string answer;
    };
    const Case cases[] = {
        {id, "Manufacturer", "Maker"},
        {id, "InstallSection", "QOR_Inst20"},
        {id, "Services", "dispvid"},
        {id, "DeviceDesc", "Display Adapter 20"},
        {id, "Version", ""},
        {id, "manufacturer", ""},
        // Without an identifier the query is a key of the whole file.
        {nullptr, "Mfg", "Maker"},
        {"", "Dev20", "Display Adapter 20"},
        {nullptr, "Signature", "$Windows NT$"},
        {nullptr, "Class", "Display"},
        {nullptr, "mfg", ""},
        {nullptr, "Manufacturer", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hardwareId ? c.hardwareId : "(none)") + " / " + c.query);
        std::string answer = "stale";
        int result = QueryInfData(path, c.hardwareId, c.query, answer, WIN_XP);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(result, c.answer.empty() ? 0 : 1);
    }
}

TEST_F(InfTest, FlagWordChoosesTheDecoration) {
    const std::string example = Put({"example.inf"});
    const std::string several = Put({"decorations.inf"});
    const char* id = "PCI\\VEN_1234&DEV_0020";
    struct Case {
        std::string path;
        uint32_t flags;
        std::string installSection;
        std::string service;
    };
    const Case cases[] = {
        // QOR,NT,NTamd64: "nt" fits every NT system; otherwise the last is taken.
        {example, WIN_XP, "QOR_Inst20", "dispvid"},
        {example, WIN_AMD64, "QOR_Inst20", "dispvid"},
        {example, 0x10000, "QOR_Inst20_64", "dispvid64"},
        {example, 0, "QOR_Inst20_64", "dispvid64"},
        // QOR, NTAMD64, ntIA64, NTx86: names compared ignoring case; "ntamd64"
        // goes with the bit 0x10000 and "ntia64" with 0x4000, as installed
        // packages expect.
        {several, WIN_AMD64, "QOR_Inst_ia64", ""},
        {several, 0x4000, "QOR_Inst_ia64", ""},
        {several, WIN_IA64, "QOR_Inst_amd64", ""},
        {several, WIN_XP, "QOR_Inst_x86", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " / flags " + std::to_string(c.flags));
        std::string answer;
        QueryInfData(c.path, id, "InstallSection", answer, c.flags);
        EXPECT_EQ(answer, c.installSection);
        QueryInfData(c.path, id, "Services", answer, c.flags);
        EXPECT_EQ(answer, c.service);
        QueryInfData(c.path, id, "DeviceDesc", answer, c.flags);
        EXPECT_EQ(answer, "Display Adapter 20");
    }
    // The install-section lookup keeps all decorations in one name, which no
    // header of these files holds.
    std::string answer;
    EXPECT_EQ(FindInstallSection(several, id, answer), 0);
    EXPECT_EQ(FindInstallSection(example, id, answer), 0);
}

TEST_F(InfTest, ResolvesNamesThroughStrings) {
    struct Case {
        Inf inf;
        std::string hardwareId;
        std::string query;
        std::string answer;
    };
    const std::vector<std::string> strings = {"[Strings]", "Mfg = \"Maker\""};
    auto withStrings = [&](std::vector<std::string> lines) {
        lines.insert(lines.end(), strings.begin(), strings.end());
        return lines;
    };
    const Case cases[] = {
        {{"x86.inf"}, "PCI\\VEN_1234&DEV_0026", "DeviceDesc", "Display Adapter"},
        // Three percent signs are removed, and that is no lookup.
        {{"x86.inf"}, "PCI\\VEN_1234&DEV_0027", "DeviceDesc", "ab"},
        // The [Strings] key is compared with its letter case.
        {{"x86.inf"}, "PCI\\VEN_1234&DEV_0028", "DeviceDesc", ""},
        {{"x86.inf"}, "PCI\\VEN_1234&DEV_0020", "DeviceDesc", "Display Adapter 20"},
        {{"", withStrings({"[Manufacturer]", "QOR=QOR,NT"})}, "PCI\\VEN_1", "Manufacturer",
         "QOR=QOR,NT"},
        {{"", withStrings({"[Manufacturer]", "%Mfg=QOR"})}, "PCI\\VEN_1", "Manufacturer",
         "Mfg=QOR"},
        {{"", withStrings({"[Manufacturer]", "%mfg%=QOR"})}, "PCI\\VEN_1", "Manufacturer", ""},
        {{"", withStrings({"[Manufacturer]", "%Mfg%=QOR"})}, "PCI\\VEN_1", "Manufacturer",
         "Maker"},
        {{"late_mfg.inf"}, "PCI\\VEN_1", "Manufacturer", "Mfg=Maker"},
        {{"", {"[MANUFACTURER]", "%Mfg%=QOR", "[Strings]", "Mfg=Maker"}}, "PCI\\VEN_1",
         "Manufacturer", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.inf, c.hardwareId) + " / " + c.query);
        std::string answer = "stale";
        QueryInfData(Put(c.inf), c.hardwareId.c_str(), c.query, answer, WIN_XP);
        EXPECT_EQ(answer, c.answer);
    }
}

TEST_F(InfTest, ServicesLookupRunsPastItsSectionBeforeTheDecoratedOne) {
    const std::string path = Put({"services.inf"});
    struct Case {
        std::string hardwareId;
        std::string service;
    };
    const Case cases[] = {
        // No [QOR_Inst20.Services] at all: the decorated section answers.
        {"PCI\\VEN_1234&DEV_0020", "dispvid20_nt"},
        // An empty [QOR_Inst30.Services]: a later section's line answers.
        {"PCI\\VEN_1234&DEV_0030", "other"},
        // No AddService after [QOR_Inst40.Services]: the decorated section answers.
        {"PCI\\VEN_1234&DEV_0040", "dispvid40_nt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hardwareId);
        std::string answer;
        QueryInfData(path, c.hardwareId.c_str(), "Services", answer, WIN_XP);
        EXPECT_EQ(answer, c.service);
    }
    // Without decorations there is no decorated section to try.
    std::string answer;
    QueryInfData(Put({"", {"[Manufacturer]", "%Mfg%=QOR", "[QOR]", "%D% = Inst, PCI\\VEN_1",
                           "[Inst..Services]", "AddService = wrong, 2"}}),
                 "PCI\\VEN_1", "Services", answer, WIN_XP);
    EXPECT_EQ(answer, "");
}

TEST(LookupInfKey, FindsTheFirstLineOfTheKeyAfterTheSectionText) {
    struct Case {
        std::vector<std::string> lines;
        std::string section;
        std::string key;
        std::string answer;
    };
    const Case cases[] = {
        {{"[Strings]", "Dev20 = \"Display Adapter 20\""}, "[Strings]", "Dev20",
         "Display Adapter 20"},
        {{"[S]", "AddService = dispvid, 0x00000002, dispvid_Service"}, "[S]", "AddService",
         "dispvid"},
        {{"[Strings]", "Mfg = Maker"}, "[Strings]", "mfg", ""},
        // A comment naming the section does not open it; one after it is read.
        {{"; see [Strings]", "Mfg = Early", "[Strings]", "; Mfg = Comment", "Mfg = Maker"},
         "[Strings]", "Mfg", "Maker"},
        // Later headers do not stop the search.
        {{"[Strings]", "[Other]", "Mfg = \"Maker\""}, "[Strings]", "Mfg", "Maker"},
        // The section text is searched anywhere in a line.
        {{"x=[Strings]", "Mfg = Maker"}, "[Strings]", "Mfg", "Maker"},
        {{"Mfg = Maker", "[Strings]"}, "[Strings]", "Mfg", ""},
        {{"Mfg = Maker"}, "[Strings]", "Mfg", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines[0] + " / " + c.key);
        EXPECT_EQ(LookupInfKey(c.lines, c.section, c.key), c.answer);
    }
}

TEST_F(InfTest, Utf16FileAnswersAsItsAnsiText) {
    const std::string path = Put({"utf16le.inf"});
    const char* id = "PCI\\VEN_1234&DEV_0020&REV_01";
    std::string answer;
    EXPECT_EQ(FindInstallSection(path, id, answer), 1);
    EXPECT_EQ(answer, "QOR_Inst20");
    QueryInfData(path, id, "Services", answer, WIN_XP);
    EXPECT_EQ(answer, "dispvid");
    // Characters of the code page keep their meaning; others become "?".
    QueryInfData(path, id, "Manufacturer", answer, WIN_XP);
    EXPECT_EQ(answer, "M\xE4ker \x80");
    QueryInfData(path, id, "DeviceDesc", answer, WIN_XP);
    EXPECT_EQ(answer, "Display Adapter 20 \x96 ??");
    QueryInfData(path, nullptr, "Class", answer, WIN_XP);
    EXPECT_EQ(answer, "Display");
}

TEST(AnsiFromUtf16, MapsToWindows1252) {
    struct Case {
        std::string bytes;
        bool bigEndian;
        std::string ansi;
    };
    const Case cases[] = {
        {std::string("A\0\xE9\0\xAC\x20", 6), false, "A\xE9\x80"},
        {std::string("\0A\0\xE9\x20\xAC", 6), true, "A\xE9\x80"},
        // Undefined bytes of the code page come back as themselves, other
        // control characters of that range do not exist in it.
        {std::string("\x81\0\x80\0", 4), false, "\x81?"},
        // A surrogate pair is one character; a lone surrogate is one too.
        {std::string("\x3D\xD8\xA5\xDD!\0", 6), false, "?!"},
        {std::string("\x3D\xD8!\0", 4), false, "?!"},
        {std::string("\xA5\xDD", 2), false, "?"},
        // An odd last byte is dropped.
        {std::string("a\0b", 3), false, "a"},
        {std::string("\0\0", 2), false, std::string("\0", 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(AnsiFromUtf16(c.bytes, c.bigEndian), c.ansi);
}

// A UTF-16 file splits into the lines its ANSI twin gives the TextFile reader.
TEST_F(InfTest, Utf16LinesEndLikeAnsiLines) {
    const std::string texts[] = {
        "a\r\nb\r\n", "a\nb", "a\rxb\n", "a\r\r\nb", "\n\n", "x\r", "\r\n\rz", "", "one",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        std::string utf16 = "\xFF\xFE";
        for (char c : text) utf16 += std::string{c, '\0'};
        tm.WriteFile(DRV + "ansi.inf", text);
        tm.WriteFile(DRV + "wide.inf", utf16);
        std::vector<std::string> ansiLines, wideLines, readerLines;
        ASSERT_TRUE(TextFile::ReadAllLines(DRV + "ansi.inf", readerLines));
        ASSERT_TRUE(ReadInfLines(DRV + "ansi.inf", ansiLines));
        ASSERT_TRUE(ReadInfLines(DRV + "wide.inf", wideLines));
        EXPECT_EQ(ansiLines, readerLines);
        EXPECT_EQ(wideLines, readerLines);
    }
}

TEST_F(InfTest, ExportsGiveTheAnswersLength) {
    const std::string path = Put({"example.inf"});
    const std::string x86 = Put({"x86.inf"});
    qortest::Library lib;
    char id[] = "PCI\\VEN_1234&DEV_0020&SUBSYS_00000000&REV_01";
    struct Case {
        std::string query;
        std::string answer;
    };
    const Case cases[] = {
        {"Manufacturer", "Maker"},
        {"InstallSection", "QOR_Inst20"},
        {"Services", "dispvid"},
        {"DeviceDesc", "Display Adapter 20"},
        {"Version", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        char buffer[256] = "stale";
        std::string p = path, q = c.query;
        EXPECT_EQ(lib.GetINFData(p.data(), id, q.data(), buffer), int(c.answer.size()));
        EXPECT_EQ(std::string(buffer), c.answer);
    }
    char buffer[256] = "stale";
    std::string p = x86;
    EXPECT_EQ(lib.GetINFInstallSection(p.data(), id, buffer), 1);
    EXPECT_EQ(std::string(buffer), "QOR_Inst20");
    p = path;
    EXPECT_EQ(lib.GetINFInstallSection(p.data(), id, buffer), 0);
    EXPECT_EQ(std::string(buffer), "");
}

}  // namespace
}  // namespace qor
