// .reg files: what the reader takes and refuses, and an export carried back
// into an empty registry giving the same export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/emulated/registry/registry_file.h"
#include "platform/emulated/registry/registry_store.h"

namespace {

namespace fs = std::filesystem;
namespace emu = qor::platform::emulated;
using namespace qor::platform;

class RegistryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qor-regfile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    std::string Db(const char* name) const { return (folder_ / name).string(); }

    static void Import(emu::RegistryStore& store, const std::string& text) {
        std::vector<emu::RegFileEntry> entries;
        std::string error;
        ASSERT_TRUE(emu::ParseRegFile(text, entries, error)) << error;
        ASSERT_TRUE(emu::ApplyRegFile(store, entries, error)) << error;
    }

    fs::path folder_;
};

std::string Utf16(const std::string& ansi) {
    std::string out = "\xFF\xFE";
    for (unsigned char c : ansi) {
        unsigned unit = c == 0xE9 ? 0xE9 : c == 0x80 ? 0x20AC : c;  // é, €
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

TEST_F(RegistryFileTest, AnExportCarriedBackGivesTheSameExport) {
    emu::RegistryStore source(Db("a.db"), true);
    Import(source,
           "REGEDIT4\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Co]\r\n"
           "@=\"default\"\r\n"
           "\"Text\"=\"caf\xE9 \\\"quoted\\\" back\\\\slash\"\r\n"
           "\"Number\"=dword:0000002a\r\n"
           "\"Bytes\"=hex:01,02,\\\r\n"
           "  03,ff\r\n"
           "\"Multi\"=hex(7):61,00,00,00\r\n"
           "\r\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Co]\r\n"
           "\"View\"=\"32\"\r\n"
           "[HKCU\\Software\\Co\\Empty]\r\n");
    const std::string exported = source.Export("HKLM\\Software\\Co") + source.Export("HKLM\\Software\\Wow6432Node\\Co") +
                                 source.Export("HKCU\\Software\\Co");
    EXPECT_NE(exported.find("\"Bytes\"=hex:01,02,03,ff\r\n"), std::string::npos) << exported;
    EXPECT_NE(exported.find("[HKEY_CURRENT_USER\\Software\\Co\\Empty]"), std::string::npos) << exported;

    emu::RegistryStore copy(Db("b.db"), true);
    for (const char* key : {"HKLM\\Software\\Co", "HKLM\\Software\\Wow6432Node\\Co", "HKCU\\Software\\Co"})
        Import(copy, source.Export(key));
    EXPECT_EQ(copy.Export("HKLM\\Software\\Co") + copy.Export("HKLM\\Software\\Wow6432Node\\Co") +
                  copy.Export("HKCU\\Software\\Co"),
              exported);
    // The key written under Wow6432Node is the 32-bit view's, as it was.
    HKEY key = 0;
    ASSERT_EQ(copy.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Co", KEY_READ, key), 0);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    EXPECT_EQ(copy.QueryValue(key, "View", type, data), 0);
    copy.CloseKey(key);
}

TEST_F(RegistryFileTest, Version5FilesAreUtf16AndDeletionsTakeKeysAndValues) {
    emu::RegistryStore store(Db("a.db"), false);
    Import(store, "REGEDIT4\n[HKLM\\Software\\Co\\Sub\\Deep]\n\"x\"=\"1\"\n[HKLM\\Software\\Co]\n\"Gone\"=\"1\"\n\"Kept\"=\"1\"\n");
    Import(store, Utf16("Windows Registry Editor Version 5.00\r\n\r\n"
                        "[-HKEY_LOCAL_MACHINE\\Software\\Co\\Sub]\r\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Co]\r\n"
                        "\"Gone\"=-\r\n"
                        "\"NotThere\"=-\r\n"
                        "\"Price\"=\"\x80 5 caf\xE9\"\r\n"
                        "[-HKEY_LOCAL_MACHINE\\Software\\Nothing]\r\n"));
    EXPECT_EQ(store.Export("HKLM\\Software\\Co"),
              "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Co]\r\n\"Kept\"=\"1\"\r\n"
              "\"Price\"=\"\x80 5 caf\xE9\"\r\n\r\n");
}

TEST_F(RegistryFileTest, FilesThatAreNotOfTheFormatAreRefusedWhole) {
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "no header"},
        {"REGEDIT5\r\n", "no header of a registry file"},
        {Utf16("REGEDIT4\r\n"), "REGEDIT4 file, which is ANSI"},
        {"REGEDIT4\r\n\"v\"=\"1\"\r\n", "line 2: a value outside of a key"},
        {"REGEDIT4\r\n[HKLM\\Software\\Co\r\n", "line 2: a key line ends in ']'"},
        {"REGEDIT4\r\n[HKXX\\Software]\r\n", "line 2: unknown root key"},
        {"REGEDIT4\r\n[HKLM\\Software\\Co]\r\n\"v\"=\"open\r\n", "line 3: the data is none of"},
        {"REGEDIT4\r\n[HKLM\\Software\\Co]\r\n\"v\"=dword:123456789\r\n", "line 3:"},
        {"REGEDIT4\r\n[HKLM\\Software\\Co]\r\n\"v\"=hex:1,2\r\n", "line 3:"},
        {"REGEDIT4\r\n[HKLM\\Software\\Co]\r\n\"v\"=hex(zz):00\r\n", "line 3:"},
        {"REGEDIT4\r\n[HKLM\\Software\\Co]\r\nv=1\r\n", "line 3: expected \"name\"=data"},
        {"REGEDIT4\r\n[HKLM\\Software\\Co]\r\n\"v\"\r\n", "line 3: expected '='"},
    };
    for (const Case& c : cases) {
        std::vector<emu::RegFileEntry> entries;
        std::string error;
        EXPECT_FALSE(emu::ParseRegFile(c.text, entries, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_TRUE(entries.empty());
    }
}

}  // namespace

namespace {

// A file refused part-way is one transaction undone: nothing of the lines
// before the refused one stays, and the store takes the next file as usual.
TEST_F(RegistryFileTest, AFileRefusedPartWayKeepsNothingOfIt) {
    struct Case {
        const char* what;
        std::string refused;  // line 5
        const char* message;
    } cases[] = {
        {"a root key deleted", "[-HKEY_CURRENT_USER]", "line 5: a root key is never deleted"},
        {"a key name longer than any", "[HKEY_LOCAL_MACHINE\\" + std::string(300, 'k') + "]", "line 5: cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu::RegistryStore store(Db("refused.db"), false);
        HKEY key = 0;
        const std::string text = std::string("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Imported]\r\n") +
                                 "\"v\"=\"1\"\r\n" + c.refused + "\r\n";
        std::vector<emu::RegFileEntry> entries;
        std::string error;
        ASSERT_TRUE(emu::ParseRegFile(text, entries, error)) << error;
        EXPECT_FALSE(emu::ApplyRegFile(store, entries, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Imported", KEY_READ, key), 2);
        // Another connection sees nothing either.
        emu::RegistryStore other(Db("refused.db"), false);
        EXPECT_EQ(other.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Imported", KEY_READ, key), 2);

        Import(store, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Later]\r\n\"v\"=\"2\"\r\n");
        EXPECT_EQ(other.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Later", KEY_READ, key), 0);
        other.CloseKey(key);
    }
}

}  // namespace

namespace {

bool SameEntry(const emu::RegFileEntry& a, const emu::RegFileEntry& b) {
    return a.kind == b.kind && a.key == b.key && a.name == b.name && a.type == b.type && a.data == b.data &&
           a.line == b.line;
}

// A file read as a stream, in pieces of any size, gives the entries of the
// whole file, each as soon as its line is complete; the encodings and the
// continued hex lists are read across the pieces' ends.
TEST(RegFileReader, PiecesOfAnySizeGiveTheEntriesOfTheWholeFileAsTheyCome) {
    const std::string ansi =
        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Co]\r\n@=\"caf\xE9\"\r\n"
        "\"Bytes\"=hex:01,02,\\\r\n  03,ff\r\n\"Gone\"=-\r\n[-HKEY_CURRENT_USER\\Software\\Old]\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        bool utf8Marked;
    } cases[] = {
        {"ANSI", ansi, false},
        {"UTF-16", Utf16("Windows Registry Editor Version 5.00" + ansi.substr(8)), false},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + std::string(ansi).replace(ansi.find('\xE9'), 1, "\xC3\xA9"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<emu::RegFileEntry> whole;
        std::string error;
        ASSERT_TRUE(emu::ParseRegFile(c.bytes, whole, error)) << error;
        ASSERT_EQ(whole.size(), 5u);
        EXPECT_EQ(std::string(whole[1].data.begin(), whole[1].data.end()), std::string("caf\xE9", 4) + '\0');
        EXPECT_EQ(whole[2].data, (std::vector<uint8_t>{1, 2, 3, 0xff}));
        EXPECT_EQ(whole[3].line, 7);
        for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(7), size_t(4096)}) {
            SCOPED_TRACE(piece);
            emu::RegFileReader reader;
            std::vector<emu::RegFileEntry> got;
            auto take = [&](const emu::RegFileEntry& e) {
                got.push_back(e);
                return true;
            };
            for (size_t at = 0; at < c.bytes.size(); at += piece)
                ASSERT_TRUE(reader.Feed(std::string_view(c.bytes).substr(at, piece), take)) << reader.Error();
            // Every line ended: each entry came as its line did, none waits
            // for the end of the file.
            EXPECT_EQ(got.size(), whole.size());
            ASSERT_TRUE(reader.Finish(take)) << reader.Error();
            EXPECT_EQ(reader.Utf8Marked(), c.utf8Marked);
            ASSERT_EQ(got.size(), whole.size());
            for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(SameEntry(got[i], whole[i])) << i;
        }
    }
}

// An import reads its file a piece at a time and carries each entry out as
// it comes, in one transaction: a read that fails part-way, or a line
// refused after others were carried out, keeps nothing.
TEST_F(RegistryFileTest, AnImportThatCannotReadOnOrIsRefusedLaterKeepsNothing) {
    std::string text = "REGEDIT4\r\n\r\n";
    for (int i = 0; i < 2000; ++i)
        text += "[HKEY_LOCAL_MACHINE\\Software\\Streamed\\K" + std::to_string(i) + "]\r\n\"v\"=dword:00000001\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        bool readFails;
        const char* message;
    } cases[] = {
        {"a read that fails", text, true, "cannot be read"},
        {"a line refused at the end", text + "\"w\"=dword:zz\r\n", false, "line 4003:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu::RegistryStore store(Db("streamed.db"), false);
        size_t at = 0, reads = 0;
        auto read = [&](char* buffer, size_t size) -> long {
            ++reads;
            if (c.readFails && at > c.bytes.size() / 2) return -1;
            const size_t n = std::min({size, c.bytes.size() - at, size_t(4096)});
            std::copy_n(c.bytes.data() + at, n, buffer);
            at += n;
            return long(n);
        };
        size_t entries = 0;
        bool utf8 = true;
        std::string error;
        EXPECT_FALSE(emu::ImportRegFile(store, read, entries, utf8, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_GT(entries, 1000u) << "the entries read before were carried out as they came";
        EXPECT_FALSE(utf8);
        HKEY key = 0;
        EXPECT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Streamed\\K0", KEY_READ, key), 2);
    }
}

}  // namespace
