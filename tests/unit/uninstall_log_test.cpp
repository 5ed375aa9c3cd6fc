// The uninstall log: the section-list toolkit, the record that a parse opens,
// adding entries, and writing the log back.
#include <gtest/gtest.h>

#include "forwarding_services.h"
#include "frame/parser.h"
#include "script/section_list.h"
#include "test_machine.h"
#include "script/text_file.h"
#include "uninstall/uninstall_journal.h"
#include "uninstall/uninstall_log.h"

namespace {

using qor::CSetupINIParser;
using qor::ListSection;
using qor::SectionList;
using qortest::Crlf;
using qortest::TestMachine;

using Lines = std::vector<std::string>;

SectionList ListOf(const Lines& lines) {
    SectionList list;
    qor::ReadSectionListFromLines(list, lines);
    return list;
}

Lines LinesOf(SectionList& list, const std::string& name) {
    ListSection* s = qor::FindListSection(&list, name);
    return s ? Lines(s->begin(), s->end()) : Lines{"<missing " + name + ">"};
}

TEST(UninstallToolkit, BracketedPartAndEnsureQuoted) {
    struct Bracket {
        const char* line;
        const char* part;
    } brackets[] = {
        {"DeleteFile=[QOR_0.DeleteFile]", "[QOR_0.DeleteFile]"},
        {"\"C:\\a[1]\\b[2].dll\"", "[1]"},
        {"x]y[z]", "[z]"},
        {"[open", ""},
        {"close]", ""},
        {"", ""},
    };
    for (const auto& c : brackets) EXPECT_EQ(qor::BracketedPart(c.line), c.part) << c.line;

    struct Quote {
        const char* text;
        const char* quoted;
    } quotes[] = {
        {"C:\\a.dll", "\"C:\\a.dll\""},
        {"  C:\\a.dll\t", "\"C:\\a.dll\""},
        {"\"C:\\a.dll\"", "\"C:\\a.dll\""},
        {"\"a\",\"b\"", "\"a\",\"b\""},
        {"\"a", "\"\"a\""},
        {"a\"", "\"a\"\""},
        {"", "\"\""},
        {"\"", "\""},
    };
    for (const auto& c : quotes) EXPECT_EQ(qor::EnsureQuoted(c.text), c.quoted) << c.text;
}

TEST(UninstallToolkit, ClearListSectionFollowsNamedSectionsAndStopsAtCircles) {
    SectionList list = ListOf({"[Start]", "\"[R]\"", "; [Keep]", "[R]", "A=[R.A]", "B=[R.B]",
                               "[R.A]", "a1", "back=[R]", "[R.B]", "b1", "[Keep]", "k1", "[Other]", "o1"});
    qor::ClearListSection(list, "[start]");
    EXPECT_EQ(LinesOf(list, "[Start]"), Lines{"[Start]"});
    EXPECT_EQ(LinesOf(list, "[R]"), Lines{"[R]"});
    EXPECT_EQ(LinesOf(list, "[R.A]"), Lines{"[R.A]"});
    EXPECT_EQ(LinesOf(list, "[R.B]"), Lines{"[R.B]"});
    // A comment is not followed; an unnamed section is left alone.
    EXPECT_EQ(LinesOf(list, "[Keep]"), (Lines{"[Keep]", "k1"}));
    EXPECT_EQ(LinesOf(list, "[Other]"), (Lines{"[Other]", "o1"}));
    EXPECT_EQ(list.Count(), 6u);
    // A cleared section no longer holds its old lines for the duplicate test.
    EXPECT_EQ(qor::ListContainsLine(*list.Find("[R.A]"), "a1"), 0);
}

TEST(UninstallToolkit, ClearListSectionCopesWithAVeryLongChain) {
    Lines lines;
    const int depth = 100000;
    for (int i = 0; i < depth; ++i) {
        lines.push_back("[S" + std::to_string(i) + "]");
        lines.push_back("next=[S" + std::to_string(i + 1) + "]");
    }
    SectionList list = ListOf(lines);
    qor::ClearListSection(list, "[S0]");
    EXPECT_EQ(LinesOf(list, "[S0]"), Lines{"[S0]"});
    EXPECT_EQ(LinesOf(list, "[S" + std::to_string(depth - 1) + "]"),
              Lines{"[S" + std::to_string(depth - 1) + "]"});
}

// The whole-file reader keeps lines as pieces of the file's text; it must
// split them exactly as the line reader does, carriage returns included.
TEST(UninstallToolkit, ReadSectionListSplitsLinesAsTheLineReaderDoes) {
    const std::string longLine(200000, 'x');
    const std::string texts[] = {
        "",
        "[A]",
        "[A]\r\na=1\r\n\r\n  a=1 \r\na=2",
        "[A]\na\rb\nc\r\r\nd\r",   // a CR keeps the byte after it unless that is a LF
        "[A]\r\rb\r\n[B]\r[C]",
        "before\n[A]\n\n \n;c\n[a]\nx\n[A]\ny",
        "[A]\n" + longLine + "\n" + longLine + "z\r" + longLine + "\n[B]\n" + longLine,
    };
    TestMachine tm;
    const std::string path = "C:\\Logs\\read.ini";
    tm.MakeDirectory("C:\\Logs");
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        ASSERT_TRUE(tm.WriteFile(path, text));
        SectionList read;
        ASSERT_TRUE(qor::ReadSectionList(read, path));
        Lines lines;
        ASSERT_TRUE(qor::TextFile::ReadAllLines(path, lines));
        SectionList expected = ListOf(lines);
        ASSERT_EQ(read.Count(), expected.Count());
        for (size_t i = 0; i < read.Count(); ++i) {
            const ListSection& a = read.Sections()[i];
            const ListSection& b = expected.Sections()[i];
            EXPECT_EQ(Lines(a.begin(), a.end()), Lines(b.begin(), b.end())) << "section " << i;
        }
    }
    // A section the reader has passed still finds its lines, however many.
    std::string many = "[A]\r\n";
    for (int i = 0; i < 40; ++i) many += "e" + std::to_string(i) + "\r\n";
    ASSERT_TRUE(tm.WriteFile(path, many + "[B]\r\n"));
    SectionList read;
    ASSERT_TRUE(qor::ReadSectionList(read, path));
    ListSection& a = *read.Find("[A]");
    EXPECT_TRUE(a.Contains(" e39\t"));
    EXPECT_FALSE(a.AppendIfNew("e0  "));
    EXPECT_TRUE(a.AppendIfNew("e40"));
    EXPECT_FALSE(a.AppendIfNew("e40"));
    EXPECT_TRUE(a.Contains("[A]"));
    EXPECT_FALSE(a.Contains("e41"));
    // A missing file is created empty.
    SectionList none;
    EXPECT_TRUE(qor::ReadSectionList(none, "C:\\Logs\\new.ini"));
    EXPECT_EQ(none.Count(), 0u);
    EXPECT_EQ(tm.ReadFile("C:\\Logs\\new.ini"), std::string());
}

// Lines that lie in shared text are kept as references to it; any other line
// is copied, and the sections are the same as from copies.
TEST(UninstallToolkit, BuilderRefersIntoSharedText) {
    const std::string text = "[A]a=1a=1 [B]x";
    const std::string_view all(text);
    const std::string outside = "y=2";
    SectionList list;
    qor::SectionListBuilder builder(list);
    builder.ShareText(all);
    for (std::string_view line : {all.substr(0, 3), all.substr(3, 3), all.substr(6, 4), std::string_view(outside),
                                  all.substr(10, 3), all.substr(13, 1)})
        builder.Add(line);
    ASSERT_EQ(list.Count(), 2u);
    const ListSection& a = list.Sections()[0];
    EXPECT_EQ(Lines(a.begin(), a.end()), (Lines{"[A]", "a=1", "y=2"}));
    EXPECT_EQ(a[1].data(), text.data() + 3);
    EXPECT_NE(a[2].data(), outside.data());
    const ListSection& b = list.Sections()[1];
    EXPECT_EQ(Lines(b.begin(), b.end()), (Lines{"[B]", "x"}));
    EXPECT_EQ(b[0].data(), text.data() + 10);
}

TEST(UninstallToolkit, AddListSectionWithAndWithoutParent) {
    SectionList list;
    EXPECT_EQ(qor::AddListSection(nullptr, "[A]", nullptr, 1), nullptr);
    EXPECT_EQ(qor::AddListSection(&list, "", nullptr, 1), nullptr);

    ListSection* a = qor::AddListSection(&list, "[A]", "[Start]", 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(LinesOf(list, "[Start]"), (Lines{"[Start]", "\"[A]\""}));
    a->Append("entry");
    // Without a parent and without reset, an existing section keeps its lines.
    EXPECT_EQ(qor::AddListSection(&list, "[a]", nullptr, 0), a);
    EXPECT_EQ(a->size(), 2u);
    // With a parent it is emptied whatever the flag says, and the parent does
    // not get its line twice.
    EXPECT_EQ(qor::AddListSection(&list, "[A]", "[Start]", 0), a);
    EXPECT_EQ(LinesOf(list, "[A]"), Lines{"[A]"});
    EXPECT_EQ(LinesOf(list, "[Start]"), (Lines{"[Start]", "\"[A]\""}));
    EXPECT_EQ(list.Count(), 2u);
}

TEST(UninstallToolkit, WriteSectionListWritesTheLogFormatAndReplacesTheWholeFile) {
    TestMachine tm;
    const std::string path = "C:\\Logs\\log.ini";
    // A longer old file: nothing of it may survive after the new end.
    tm.WriteFile(path, std::string(5000, 'x') + "\r\n[Old]\r\nold line\r\n");
    SectionList list = ListOf({"[Start]", "\"[QOR_0]\"", "", "  ", "[QOR_0]", "  DeleteFile=[QOR_0.DeleteFile]  ",
                               "[QOR_0.DeleteFile]", "\"C:\\a.dll\"", ""});
    ASSERT_EQ(qor::WriteSectionList(list, path), 1);
    EXPECT_EQ(tm.ReadFile(path), Crlf({"", "[Start]", "\"[QOR_0]\"", "", "[QOR_0]",
                                       "  DeleteFile=[QOR_0.DeleteFile]  ", "", "[QOR_0.DeleteFile]",
                                       "\"C:\\a.dll\""}));
    EXPECT_EQ(tm.List("C:\\Logs"), Lines{"log.ini"});

    // Read back, it gives the same sections (each with its empty last entry).
    SectionList again;
    ASSERT_TRUE(qor::ReadSectionList(again, path));
    EXPECT_EQ(LinesOf(again, "[QOR_0.DeleteFile]"), (Lines{"[QOR_0.DeleteFile]", "\"C:\\a.dll\""}));
    EXPECT_EQ(LinesOf(again, "[Start]"), (Lines{"[Start]", "\"[QOR_0]\"", ""}));

    // A read-only log and a missing folder: 0, and the old file stays whole.
    tm.SetReadOnly(path, true);
    std::string before = *tm.ReadFile(path);
    EXPECT_EQ(qor::WriteSectionList(ListOf({"[X]"}), path), 0);
    EXPECT_EQ(tm.ReadFile(path), before);
    EXPECT_EQ(tm.List("C:\\Logs"), Lines{"log.ini"});
    EXPECT_EQ(qor::WriteSectionList(list, "C:\\Missing\\log.ini"), 0);
    EXPECT_FALSE(tm.Exists("C:\\Missing"));
}

// A parser with its uninstall log at a known place.
struct LogFixture {
    TestMachine tm;
    CSetupINIParser p;
    std::string log;
    LogFixture() { log = p.script.uninstallLogPath = tm.SystemFolder() + "VGAqorunist.ini"; }
};

TEST(OpenUninstallRecord, FindsTheCurrentRecord) {
    struct Case {
        const char* what;
        std::string file;  // empty: no log yet
        int flag;
        const char* record;
        Lines start;
        Lines recordLines;
    } cases[] = {
        {"no log, flag 0", "", 0, "QOR_0", {"[Start]", "\"[QOR_0]\""}, {"[QOR_0]"}},
        {"two records, flag 1 empties the last",
         Crlf({"", "[Start]", "\"[QOR_0]\"", "\"[QOR_1]\"", "", "[QOR_1]", "DeleteFile=[QOR_1.DeleteFile]", "",
               "[QOR_1.DeleteFile]", "\"C:\\a.dll\""}),
         1, "QOR_1", {"[Start]", "\"[QOR_0]\"", "\"[QOR_1]\"", ""}, {"[QOR_1]"}},
        {"two records, flag 0 keeps them",
         Crlf({"", "[Start]", "\"[QOR_0]\"", "\"[qor_1]\"", "", "[QOR_1]", "DeleteFile=[QOR_1.DeleteFile]"}),
         0, "QOR_1", {"[Start]", "\"[QOR_0]\"", "\"[qor_1]\"", ""}, {"[QOR_1]", "DeleteFile=[QOR_1.DeleteFile]"}},
        {"a gap: the scan stops at 0",
         Crlf({"", "[Start]", "\"[QOR_1]\"", "", "[QOR_1]", "DeleteFile=[QOR_1.DeleteFile]"}), 0, "QOR_0",
         {"[Start]", "\"[QOR_1]\"", "", "\"[QOR_0]\""}, {"[QOR_0]"}},
    };
    for (const Case& c : cases) {
        LogFixture f;
        if (!c.file.empty()) f.tm.WriteFile(f.log, c.file);
        EXPECT_EQ(f.p.OpenUninstallRecord(c.flag), 1) << c.what;
        EXPECT_EQ(f.p.uninstall.uninstallRecordName, c.record) << c.what;
        EXPECT_EQ(LinesOf(*f.p.uninstall.uninstallLog, "[Start]"), c.start) << c.what;
        EXPECT_EQ(LinesOf(*f.p.uninstall.uninstallLog, std::string("[") + c.record + "]"), c.recordLines) << c.what;
    }

    // The emptied record also emptied its kind section.
    LogFixture f;
    f.tm.WriteFile(f.log, cases[1].file);
    f.p.OpenUninstallRecord(1);
    EXPECT_EQ(LinesOf(*f.p.uninstall.uninstallLog, "[QOR_1.DeleteFile]"), Lines{"[QOR_1.DeleteFile]"});
}

TEST(OpenUninstallRecord, NewLogIsCreatedAndWrittenAsFiveLines) {
    LogFixture f;
    ASSERT_EQ(f.p.OpenUninstallRecord(0), 1);
    EXPECT_EQ(f.tm.ReadFile(f.log), std::string());  // made empty at once
    EXPECT_EQ(f.p.FinaliseParse(), 1);
    EXPECT_EQ(f.tm.ReadFile(f.log), Crlf({"", "[Start]", "\"[QOR_0]\"", "", "[QOR_0]"}));
}

TEST(AddUninstallEntry, RecordsIntoKindSectionsOfTheCurrentRecord) {
    LogFixture f;
    f.p.OpenUninstallRecord(0);
    auto add = [&](const std::string& kind, const std::string& text, const char* record = nullptr,
                   int flags = 1) { return f.p.AddUninstallEntry("QORUNINSTLOG", kind, text, record, flags); };
    EXPECT_EQ(add("DeleteFile", "C:\\a.dll"), 1);
    EXPECT_EQ(add("DeleteFile", "  C:\\a.dll"), 1);    // the same entry once trimmed and quoted
    EXPECT_EQ(add("DeleteFile", "\"C:\\a.dll\""), 1);
    EXPECT_EQ(add("Delete", "C:\\b.dll"), 1);          // a substring of a kind already there
    EXPECT_EQ(add("DeleteReg", "\"HKLM\\Software\\Co\",\"V\""), 1);  // a new kind
    EXPECT_EQ(add("DeleteFile", "C:\\c.dll", nullptr, 1 | qor::COND_NO_UNINSTALL), 1);
    EXPECT_EQ(add("DeleteFile", "C:\\d.dll", "qor_0"), 1);  // record name in other letter case
    EXPECT_EQ(add("DeleteFile", "C:\\e.dll", "[QOR_0] "), 0);  // a header with a blank is another name

    EXPECT_EQ(LinesOf(*f.p.uninstall.uninstallLog, "[QOR_0]"),
              (Lines{"[QOR_0]", "DeleteFile=[QOR_0.DeleteFile]", "DeleteReg=[QOR_0.DeleteReg]"}));
    EXPECT_EQ(LinesOf(*f.p.uninstall.uninstallLog, "[QOR_0.DeleteFile]"),
              (Lines{"[QOR_0.DeleteFile]", "\"C:\\a.dll\"", "\"C:\\b.dll\"", "\"C:\\d.dll\""}));
    EXPECT_EQ(LinesOf(*f.p.uninstall.uninstallLog, "[QOR_0.DeleteReg]"),
              (Lines{"[QOR_0.DeleteReg]", "\"HKLM\\Software\\Co\",\"V\""}));
}

// Entries reach the log at the end of the parse whether they were read back
// from the journal or held in memory, with their texts as recorded.
TEST(AddUninstallEntry, EntriesReachTheLogWithAndWithoutTheJournal) {
    for (bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "journal" : "no journal");
        qor::SetJournalEnabled(journal);
        LogFixture f;
        f.tm.WriteFile(f.log, Crlf({"", "[Start]", "\"[QOR_0]\"", "", "[QOR_0]", "DeleteFile=[QOR_0.DeleteFile]", "",
                                    "[QOR_0.DeleteFile]", "\"C:\\old.dll\""}));
        ASSERT_EQ(f.p.OpenUninstallRecord(0), 1);
        for (const char* text : {"C:\\a.dll", "C:\\tab\there\\x\\t", "C:\\a.dll", "  C:\\old.dll"})
            EXPECT_EQ(f.p.AddUninstallEntry("QORUNINSTLOG", "DeleteFile", text, nullptr, 1), 1);
        EXPECT_EQ(f.p.AddUninstallEntry("QORUNINSTLOG", "DeleteReg", "\"K\",\"V\"", nullptr, 1), 1);
        f.p.FinaliseParse();
        EXPECT_EQ(f.tm.ReadFile(f.log),
                  Crlf({"", "[Start]", "\"[QOR_0]\"", "", "[QOR_0]", "DeleteFile=[QOR_0.DeleteFile]",
                        "DeleteReg=[QOR_0.DeleteReg]", "", "[QOR_0.DeleteFile]", "\"C:\\old.dll\"", "\"C:\\a.dll\"",
                        "\"C:\\tab\there\\x\\t\"", "", "[QOR_0.DeleteReg]", "\"K\",\"V\""}));
        EXPECT_FALSE(f.tm.Exists(f.log + ".journal"));
    }
    qor::SetJournalEnabled(true);
}

TEST(AddUninstallEntry, RefusesWhatHasNoRecordOrNoKindSection) {
    LogFixture f;
    // Before a record is open, the record looked for is "[]".
    EXPECT_EQ(f.p.AddUninstallEntry("QORUNINSTLOG", "DeleteFile", "C:\\a.dll", nullptr, 1), 0);
    EXPECT_EQ(f.p.AddUninstallEntry("", "DeleteFile", "C:\\a.dll", nullptr, 1), 0);

    f.tm.WriteFile(f.log, Crlf({"[Start]", "\"[QOR_0]\"", "[QOR_0]", "DeleteFile", "Execute=[Gone]",
                                "[Custom]", "x=1"}));
    f.p.OpenUninstallRecord(0);
    EXPECT_EQ(f.p.AddUninstallEntry("QORUNINSTLOG", "DeleteFile", "C:\\a.dll", nullptr, 1), 0);  // no "="
    EXPECT_EQ(f.p.AddUninstallEntry("QORUNINSTLOG", "Execute", "x.exe", nullptr, 1), 0);  // kind section missing
    EXPECT_EQ(f.p.AddUninstallEntry("QORUNINSTLOG", "Execute", "x.exe", "Nowhere", 1), 0);

    // Another record: the kind section is still named after the current one,
    // and an existing section of that name is emptied first.
    f.p.uninstall.uninstallLog->AppendSection("[QOR_0.DeleteReg]").Append("\"old\"");
    EXPECT_EQ(f.p.AddUninstallEntry("QORUNINSTLOG", "DeleteReg", "new", "Custom", 1), 1);
    EXPECT_EQ(LinesOf(*f.p.uninstall.uninstallLog, "[Custom]"), (Lines{"[Custom]", "x=1", "DeleteReg=[QOR_0.DeleteReg]"}));
    EXPECT_EQ(LinesOf(*f.p.uninstall.uninstallLog, "[QOR_0.DeleteReg]"), (Lines{"[QOR_0.DeleteReg]", "\"new\""}));

    // After the finalisation the in-memory log is gone.
    f.p.FinaliseParse();
    EXPECT_EQ(f.p.AddUninstallEntry("qoruninstlog", "DeleteReg", "later", nullptr, 1), 0);
}

TEST(AddUninstallEntry, ALogFileIsReadChangedAndWrittenAtOnce) {
    LogFixture f;
    const std::string other = "C:\\Logs\\other.ini";
    f.tm.WriteFile(other, Crlf({"", "[Start]", "\"[QOR_3]\"", "", "[QOR_3]"}));
    EXPECT_EQ(f.p.AddUninstallEntry(other, "Execute", "C:\\undo.exe /s", "QOR_3", 1), 1);
    EXPECT_EQ(f.tm.ReadFile(other), Crlf({"", "[Start]", "\"[QOR_3]\"", "", "[QOR_3]", "Execute=[.Execute]", "",
                                          "[.Execute]", "\"C:\\undo.exe /s\""}));
    // A file without the record is left as it was.
    std::string before = *f.tm.ReadFile(other);
    EXPECT_EQ(f.p.AddUninstallEntry(other, "Execute", "x", "QOR_9", 1), 0);
    EXPECT_EQ(f.tm.ReadFile(other), before);
    // A file that cannot be made.
    EXPECT_EQ(f.p.AddUninstallEntry("C:\\Missing\\log.ini", "Execute", "x", "QOR_3", 1), 0);

    // A file that cannot be replaced: the entry is not recorded, and the
    // call says so.
    struct NoReplace : qortest::ForwardingServices {
        bool MoveFileExA(const std::string&, const std::string&, uint32_t) override {
            SetLastError(qor::platform::ERROR_ACCESS_DENIED);
            return false;
        }
    } shim;
    EXPECT_EQ(f.p.AddUninstallEntry(other, "Execute", "C:\\other.exe", "QOR_3", 1), 0);
    EXPECT_EQ(f.tm.ReadFile(other), before);
    EXPECT_EQ(f.tm.List("C:\\Logs"), Lines{"other.ini"});
}

TEST(FinaliseParse, ReleasesTheParseAndWritesOnlyALogItRead) {
    {
        // Nothing read: an existing log stays byte for byte.
        LogFixture f;
        const std::string text = "[Start]\n\"[QOR_0]\"\n[QOR_0]\nDeleteFile=[QOR_0.DeleteFile]\n";
        f.tm.WriteFile(f.log, text);
        EXPECT_EQ(f.p.FinaliseParse(), 1);
        EXPECT_EQ(f.tm.ReadFile(f.log), text);
    }
    LogFixture f;
    f.p.OpenUninstallRecord(0);
    f.p.AddUninstallEntry("QORUNINSTLOG", "DeleteFile", "C:\\a.dll", nullptr, 1);
    f.p.script.sectionTable.Build({"[Start]", "x=1"});
    f.p.script.hardwareKey = std::make_unique<std::string>("PCI");
    EXPECT_EQ(f.p.FinaliseParse(), 1);
    EXPECT_EQ(f.p.script.sectionTable.Count(), 0u);
    EXPECT_EQ(f.p.uninstall.uninstallLog, nullptr);
    EXPECT_EQ(f.p.script.loadedSections, nullptr);
    EXPECT_EQ(f.p.uninstall.softwareKeyRecords, nullptr);
    EXPECT_EQ(f.p.script.hardwareKey, nullptr);
    EXPECT_FALSE(f.p.IsParsed());
    const auto written = Crlf({"", "[Start]", "\"[QOR_0]\"", "", "[QOR_0]", "DeleteFile=[QOR_0.DeleteFile]", "",
                               "[QOR_0.DeleteFile]", "\"C:\\a.dll\""});
    EXPECT_EQ(f.tm.ReadFile(f.log), written);
    // A second call finds nothing to write.
    f.tm.WriteFile(f.log, "changed");
    EXPECT_EQ(f.p.FinaliseParse(), 1);
    EXPECT_EQ(f.tm.ReadFile(f.log), "changed");
}

TEST(SoftwareKeyRecords, EachNameOnce) {
    TestMachine tm;
    CSetupINIParser p;
    EXPECT_EQ(p.AddSoftwareKeyRecord("QOR_0"), 1);
    EXPECT_EQ(p.AddSoftwareKeyRecord(" QOR_0 "), 0);
    EXPECT_EQ(p.AddSoftwareKeyRecord("QOR_1"), 1);
    EXPECT_EQ(*p.uninstall.softwareKeyRecords, (Lines{"QOR_0", "QOR_1"}));
    p.FinaliseParse();
    EXPECT_EQ(p.AddSoftwareKeyRecord("QOR_2"), 0);
}

}  // namespace
