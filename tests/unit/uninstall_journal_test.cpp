// The journal beside the uninstall log: entries reach it before the log is
// written, a load that never ended is merged by the next one, and loads of
// one log that overlap both keep their entries.
#include <gtest/gtest.h>

#include <memory>

#include "frame/parser.h"
#include "test_machine.h"
#include "uninstall/uninstall_journal.h"

namespace {

using qor::CSetupINIParser;
using qortest::Crlf;
using qortest::TestMachine;

const char* const EARLIER_LOG = "\r\n[Start]\r\n\"[QOR_0]\"\r\n\r\n[QOR_0]\r\nDeleteFile=[QOR_0.DeleteFile]\r\n"
                                "\r\n[QOR_0.DeleteFile]\r\n\"C:\\Old\\old.dll\"\r\n";

// One load of the log, as ParseINI opens it.
std::unique_ptr<CSetupINIParser> Load(const std::string& log, int newRecord) {
    auto p = std::make_unique<CSetupINIParser>();
    p->script.uninstallLogPath = log;
    EXPECT_EQ(p->OpenUninstallRecord(newRecord), 1);
    return p;
}

int Add(CSetupINIParser& p, const char* kind, const std::string& text) {
    return p.AddUninstallEntry("QORUNINSTLOG", kind, text, nullptr, 1);
}

TEST(UninstallJournal, AKilledLoadLeavesItsEntriesForTheNextLoad) {
    TestMachine tm;
    std::string log = tm.SystemFolder() + "VGAqorunist.ini";
    ASSERT_TRUE(tm.WriteFile(log, EARLIER_LOG));
    // A text with a tab and a line end in it stays one entry.
    const std::string odd = "C:\\Dst\\odd\tname\n.dll";
    {
        auto killed = Load(log, 0);
        EXPECT_EQ(Add(*killed, "DeleteFile", "C:\\Dst\\a.dll"), 1);
        EXPECT_EQ(Add(*killed, "DeleteFile", odd), 1);
        EXPECT_EQ(Add(*killed, "DeleteReg", "\"HKLM\\Software\\Co\",\"V\""), 1);
        // Nothing reached the log yet; the journal holds every entry.
        EXPECT_EQ(tm.ReadFile(log), std::optional<std::string>(EARLIER_LOG));
        std::string journal = tm.ReadFile(log + ".journal").value_or("");
        EXPECT_NE(journal.find("a.dll"), std::string::npos) << journal;

        // A load while the first still lives leaves its journal alone.
        auto other = Load(log, 0);
        EXPECT_EQ(tm.ReadFile(log), std::optional<std::string>(EARLIER_LOG));
        EXPECT_TRUE(tm.Exists(log + ".journal"));
        // The parser object goes without a finalisation, as a killed
        // process does: its log is never written.
        other->uninstall.journal.reset();
        tm.WriteFile(log + ".journal2", "");  // an empty leftover names no record
    }
    auto next = Load(log, 0);
    EXPECT_EQ(tm.ReadFile(log),
              Crlf({"", "[Start]", "\"[QOR_0]\"", "", "[QOR_0]", "DeleteFile=[QOR_0.DeleteFile]",
                    "DeleteReg=[QOR_0.DeleteReg]", "", "[QOR_0.DeleteFile]", "\"C:\\Old\\old.dll\"",
                    "\"C:\\Dst\\a.dll\"", "\"" + odd + "\"", "", "[QOR_0.DeleteReg]",
                    "\"HKLM\\Software\\Co\",\"V\""}));
    // The merged journals are gone; this load's own is the only one.
    std::vector<std::string> beside;
    for (const std::string& leaf : tm.List(tm.SystemFolder()))
        if (leaf.find(".journal") != std::string::npos) beside.push_back(leaf);
    EXPECT_EQ(beside, std::vector<std::string>{"VGAqorunist.ini.journal"});
    next->FinaliseParse();
    EXPECT_FALSE(tm.Exists(log + ".journal"));
}

TEST(UninstallJournal, TwoLoadsOfOneLogBothKeepTheirEntries) {
    struct Case {
        int newRecord;
        bool keepsOld;
    } cases[] = {{1, false}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newRecord);
        TestMachine tm;
        std::string log = tm.SystemFolder() + "VGAqorunist.ini";
        ASSERT_TRUE(tm.WriteFile(log, EARLIER_LOG));
        auto first = Load(log, c.newRecord);
        auto second = Load(log, c.newRecord);
        EXPECT_EQ(first->uninstall.uninstallRecordName, "QOR_0");
        EXPECT_EQ(second->uninstall.uninstallRecordName, "QOR_0");
        Add(*first, "DeleteFile", "C:\\A\\a.dll");
        Add(*second, "DeleteFile", "C:\\B\\b.dll");
        Add(*second, "DeleteReg", "\"HKLM\\Software\\B\",\"V\"");
        first->FinaliseParse();
        second->FinaliseParse();
        std::string text = tm.ReadFile(log).value_or("");
        EXPECT_NE(text.find("C:\\A\\a.dll"), std::string::npos) << text;
        EXPECT_NE(text.find("C:\\B\\b.dll"), std::string::npos) << text;
        EXPECT_NE(text.find("DeleteReg=[QOR_0.DeleteReg]"), std::string::npos) << text;
        EXPECT_NE(text.find("DeleteFile=[QOR_0.DeleteFile]"), std::string::npos) << text;
        // The emptying of a new record reaches only what was there at load.
        EXPECT_EQ(text.find("old.dll") != std::string::npos, c.keepsOld) << text;
        EXPECT_FALSE(tm.Exists(log + ".journal"));
        EXPECT_FALSE(tm.Exists(log + ".journal2"));
    }
}

TEST(UninstallJournal, AnUninstallUndoesWhatAJournalHolds) {
    TestMachine tm;
    std::string log = tm.SystemFolder() + "VGAqorunist.ini";
    ASSERT_TRUE(tm.WriteFile("C:\\Dst\\a.dll", "a"));
    ASSERT_TRUE(tm.WriteFile("C:\\Dst\\b.dll", "b"));
    {
        auto killed = Load(log, 1);
        Add(*killed, "DeleteFile", "C:\\Dst\\a.dll");
        Add(*killed, "DeleteFile", "C:\\Dst\\b.dll");
    }
    CSetupINIParser p;
    EXPECT_EQ(p.RunUninstall(log, "[Start]", nullptr, nullptr), 1);
    EXPECT_FALSE(tm.Exists("C:\\Dst\\a.dll"));
    EXPECT_FALSE(tm.Exists("C:\\Dst\\b.dll"));
    EXPECT_FALSE(tm.Exists(log + ".journal"));
    EXPECT_NE(tm.ReadFile(log).value_or("").find("C:\\Dst\\b.dll"), std::string::npos);
}

// A journal is read as a stream of whole lines: a line longer than any entry
// a load journals (a hole of a sparse file, garbage) is passed over without
// being held, and the entries around it still count. An entry that long is
// kept by its load in memory instead, and still reaches the log.
TEST(UninstallJournal, ALineLongerThanAnyEntryIsPassedOverAndSuchAnEntryStaysInMemory) {
    TestMachine tm;
    std::string log = tm.SystemFolder() + "VGAqorunist.ini";
    ASSERT_TRUE(tm.WriteFile(log, EARLIER_LOG));
    const std::string huge(size_t(1) << 21, 'x');  // 2 MiB
    auto entry = [](const std::string& text) { return "E\t[QOR_0]\tDeleteFile\t\"" + text + "\"\n"; };
    ASSERT_TRUE(tm.WriteFile(log + ".journal", "QORJOURNAL\t1\tQOR_0\n" + entry("C:\\Dst\\a.dll") +
                                                   std::string(size_t(3) << 20, '\0') + "\n" +
                                                   entry("C:\\Dst\\" + huge) + entry("C:\\Dst\\b.dll") +
                                                   entry("C:\\Dst\\cut.dll").substr(0, 20)));
    {
        auto next = Load(log, 0);
        const std::string text = tm.ReadFile(log).value_or("");
        EXPECT_NE(text.find("C:\\Dst\\a.dll"), std::string::npos);
        EXPECT_NE(text.find("C:\\Dst\\b.dll"), std::string::npos);
        EXPECT_EQ(text.find(huge), std::string::npos);
        EXPECT_EQ(text.find("cut.dll"), std::string::npos);  // never ended: no entry
        EXPECT_FALSE(tm.Exists(log + ".journal2"));

        EXPECT_EQ(Add(*next, "DeleteFile", "C:\\Dst\\" + huge), 1);
        EXPECT_EQ(Add(*next, "DeleteFile", "C:\\Dst\\c.dll"), 1);
        const std::string journal = tm.ReadFile(log + ".journal").value_or("");
        EXPECT_LT(journal.size(), huge.size());
        EXPECT_NE(journal.find("c.dll"), std::string::npos);  // the entries after it are journalled still
        next->FinaliseParse();
    }
    const std::string text = tm.ReadFile(log).value_or("");
    EXPECT_NE(text.find(huge), std::string::npos);
    EXPECT_NE(text.find("C:\\Dst\\c.dll"), std::string::npos);

    // At the bound: the longest line journalled is read back by a killed
    // load's successor; one byte more stays with its load.
    const size_t lineWithoutText = std::string("E\t[QOR_0]\tDeleteFile\t\"\"\n").size();
    const std::string longest(qor::MAX_JOURNAL_LINE_BYTES - lineWithoutText, 'L');
    {
        auto killed = Load(log, 1);
        EXPECT_EQ(Add(*killed, "DeleteFile", longest), 1);
        EXPECT_EQ(Add(*killed, "DeleteFile", longest + "M"), 1);
        EXPECT_EQ(tm.ReadFile(log + ".journal").value_or("").size(),
                  std::string("QORJOURNAL\t1\tQOR_0\n").size() + qor::MAX_JOURNAL_LINE_BYTES);
        killed->uninstall.journal.reset();
    }
    Load(log, 0)->FinaliseParse();
    const std::string merged = tm.ReadFile(log).value_or("");
    EXPECT_NE(merged.find("\"" + longest + "\""), std::string::npos);
    EXPECT_EQ(merged.find(longest + "M"), std::string::npos);
}

}  // namespace
