// File-command helpers, the pruning limit, and the 64-bit launcher's failures
// that a real machine hardly ever shows.
#include <gtest/gtest.h>

#include <optional>

#include "commands/file_commands.h"
#include "fault_shim.h"
#include "forwarding_services.h"
#include "frame/parser.h"
#include "test_machine.h"

namespace {

using namespace qor::platform;

TEST(LeftAndRightOfLast, CutAtTheLastOccurrence) {
    struct Case {
        const char* text;
        const char* left;
        const char* right;
    } cases[] = {
        {"C:\\a\\b.sys", "C:\\a", "b.sys"},
        {"C:\\a\\", "C:\\a", ""},
        {"\\x", "", "x"},
        {"b.sys", "", ""},  // no backslash: both empty
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qor::LeftOfLast(c.text, '\\'), c.left) << c.text;
        EXPECT_EQ(qor::RightOfLast(c.text, '\\'), c.right) << c.text;
    }
}

struct Parser {
    qortest::TestMachine tm;
    std::unique_ptr<qor::CSetupINIParser> p;
    Parser() {
        p = std::make_unique<qor::CSetupINIParser>();
        p->expr.commandFilter = "All";
        p->script.scriptPrefix = "QOR";
    }
    ~Parser() { p.reset(); }
};

TEST(DoDeleteFile, PruningStopsBelowTheProtectedFolder) {
    for (const char* guard : {"C:\\Keep\\", "c:\\keep", "C:\\KEEP\\"}) {
        Parser s;
        s.tm.WriteFile("C:\\Keep\\Sub\\Deeper\\x.dat", "x");
        s.p->commands.protectedFolder = guard;
        EXPECT_NE(s.p->commandRunner.DoDeleteFile("C:\\Keep\\Sub\\Deeper\\x.dat"), 0);
        EXPECT_FALSE(s.tm.Exists("C:\\Keep\\Sub")) << guard;
        EXPECT_TRUE(s.tm.IsDirectory("C:\\Keep")) << guard;
    }
    Parser s;  // without a guard the emptied folders all go
    s.tm.WriteFile("C:\\Keep\\Sub\\x.dat", "x");
    EXPECT_NE(s.p->commandRunner.DoDeleteFile("C:\\Keep\\Sub\\x.dat"), 0);
    EXPECT_FALSE(s.tm.Exists("C:\\Keep"));
}

// A batch of deletions tries each folder once, at its end, and leaves what
// pruning after every deletion leaves: deeper files listed after shallower
// ones, a folder spelt with "..", one that keeps a file of its own, and the
// protected folder.
TEST(DoDeleteFile, ABatchPrunesEachFolderOnceAndLeavesWhatDeletionByDeletionLeaves) {
    const char* files[] = {"C:\\A\\a1.dat", "C:\\A\\a2.dat", "C:\\A\\B\\b.dat", "C:\\A\\B\\C\\c1.dat",
                           "C:\\A\\B\\C\\c2.dat", "C:\\A\\B\\C\\c3.dat", "C:\\D\\d.dat",
                           "C:\\E\\x\\..\\F\\f.dat", "C:\\Keep\\Sub\\k.dat"};
    const char* probes[] = {"C:\\A", "C:\\A\\B", "C:\\D", "C:\\D\\own.txt", "C:\\E", "C:\\E\\F",
                            "C:\\Keep", "C:\\Keep\\Sub"};
    struct Outcome {
        std::vector<bool> exists;
        int removals = 0;
    };
    auto run = [&](bool batched) {
        Parser s;
        for (const char* f : files) EXPECT_TRUE(s.tm.WriteFile(f, "x"));
        EXPECT_TRUE(s.tm.WriteFile("C:\\D\\own.txt", "the user's"));
        s.p->commands.protectedFolder = "C:\\Keep";
        Outcome outcome;
        {
            qortest::FaultShim shim;
            shim.Arm({qortest::OP_REMOVE_DIRECTORY, 1 << 30});
            std::optional<qor::CommandRunner::PruneBatch> batch;
            if (batched) batch.emplace(s.p->commandRunner);
            for (const char* f : files) EXPECT_NE(s.p->commandRunner.DoDeleteFile(f), 0) << f;
            // Nothing is pruned before the batch ends.
            if (batched) EXPECT_EQ(shim.Count(qortest::OP_REMOVE_DIRECTORY), 0);
            batch.reset();
            outcome.removals = shim.Count(qortest::OP_REMOVE_DIRECTORY);
        }
        for (const char* probe : probes) outcome.exists.push_back(s.tm.Exists(probe));
        return outcome;
    };
    const Outcome each = run(false), batched = run(true);
    EXPECT_EQ(batched.exists, each.exists);
    EXPECT_EQ(batched.exists, (std::vector<bool>{false, false, true, true, false, false, true, false}));
    // The five folders named, the four a removal reached above them (A\B,
    // A, C:, E\x\.., E\x: A\B was named already), never Keep.
    EXPECT_EQ(batched.removals, 9);
    EXPECT_GT(each.removals, batched.removals);
}

TEST(DoDeleteFile, FilteredEmptyAndUndeletableLinesGiveZero) {
    Parser s;
    s.tm.WriteFile("C:\\D\\x.dat", "x");
    EXPECT_EQ(s.p->commandRunner.DoDeleteFile(""), 0);
    EXPECT_EQ(s.p->commandRunner.DoDeleteFile("\"\""), 0);
    EXPECT_EQ(s.p->commandRunner.DoDeleteFile("C:\\D\\missing.dat"), 0);
    s.p->expr.commandFilter = "CopyFile";
    EXPECT_EQ(s.p->commandRunner.DoDeleteFile("C:\\D\\x.dat"), 0);
    EXPECT_TRUE(s.tm.Exists("C:\\D\\x.dat"));
    s.p->expr.commandFilter = "DeleteFile";
    EXPECT_NE(s.p->commandRunner.DoDeleteFile("C:\\D\\x.dat"), 0);
    EXPECT_FALSE(s.tm.Exists("C:\\D"));
}

// Records message boxes and started programs; the batch file can be made to
// vanish after writing or to refuse its bytes.
struct LauncherShim : qortest::ForwardingServices {
    bool batchVanishes = false;
    bool batchRefusesWrites = false;
    std::vector<std::string> messages;
    std::vector<std::pair<std::string, uint32_t>> started;

    static bool IsBatch(const std::string& path) {
        return path.size() >= 12 && path.compare(path.size() - 12, 12, "QOR64Pro.bat") == 0;
    }
    uint32_t GetFileAttributesA(const std::string& path) override {
        if (batchVanishes && IsBatch(path)) return INVALID_FILE_ATTRIBUTES;
        return inner_.GetFileAttributesA(path);
    }
    struct RefusingFile : File {
        std::unique_ptr<File> inner;
        bool Read(void* b, uint32_t s, uint32_t& g) override { return inner->Read(b, s, g); }
        bool Write(const void*, uint32_t) override { return false; }
        bool Seek(uint64_t p) override { return inner->Seek(p); }
        bool SetEnd() override { return inner->SetEnd(); }
        bool Flush() override { return inner->Flush(); }
        int64_t Size() override { return inner->Size(); }
    };
    std::unique_ptr<File> CreateFileA(const std::string& path, uint32_t access, uint32_t share,
                                      uint32_t disposition) override {
        auto file = inner_.CreateFileA(path, access, share, disposition);
        if (!file || !batchRefusesWrites || !IsBatch(path)) return file;
        auto refusing = std::make_unique<RefusingFile>();
        refusing->inner = std::move(file);
        return refusing;
    }
    int MessageBoxA(const std::string& text, const std::string& caption, uint32_t type) override {
        messages.push_back(caption + ": " + text + " " + std::to_string(type));
        return IDOK;
    }
    std::unique_ptr<Process> CreateProcessA(const std::string& commandLine,
                                            uint32_t flags) override {
        started.emplace_back(commandLine, flags);
        return nullptr;
    }
};

TEST(Launch64ProcbyBatch, ABatchFileThatIsGoneOrCutShortIsNotRun) {
    struct Case {
        bool vanishes, refusesWrites;
        const char* message;
        bool batchLeft;
    } cases[] = {
        {true, false, "ERROR: 64-bit batch not exist! 0", true},
        {false, true, "ERROR: CSetupINIParser::Launch64ProcbyBatch::Creating 64-bit batch failed! 0",
         false},
    };
    for (const Case& c : cases) {
        Parser s;
        s.tm.WriteFile("C:\\WINDOWS\\QOR\\Mevrax64.exe", "helper");
        LauncherShim shim;
        shim.batchVanishes = c.vanishes;
        shim.batchRefusesWrites = c.refusesWrites;
        EXPECT_EQ(s.p->commandRunner.Launch64ProcbyBatch("C:\\x.sys", 5), 0);
        EXPECT_EQ(shim.messages, (std::vector<std::string>{c.message}));
        EXPECT_TRUE(shim.started.empty());
        EXPECT_EQ(s.tm.Exists("C:\\WINDOWS\\QOR64Pro.bat"), c.batchLeft);
    }
}

TEST(Launch64ProcbyBatch, StartsTheBatchHiddenAndDeletesItEvenWhenItCouldNotStart) {
    Parser s;
    s.tm.WriteFile("C:\\WINDOWS\\QOR\\Mevrax64.exe", "helper");
    LauncherShim shim;
    EXPECT_EQ(s.p->commandRunner.Launch64ProcbyBatch("C:\\Src\\a.dll,a.dll", 4), 1);
    ASSERT_EQ(shim.started.size(), 1u);
    EXPECT_EQ(shim.started[0].first, "C:\\WINDOWS\\QOR64Pro.bat");
    EXPECT_EQ(shim.started[0].second, CREATE_NO_WINDOW | REALTIME_PRIORITY_CLASS);
    EXPECT_TRUE(shim.messages.empty());
    EXPECT_FALSE(s.tm.Exists("C:\\WINDOWS\\QOR64Pro.bat"));
}

}  // namespace
