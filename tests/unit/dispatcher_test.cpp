// The dispatcher on a parser object made directly: line classes, section
// lookup, measuring, the nesting bound.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "commands/command_runner.h"
#include "commands/dispatcher.h"
#include "frame/parser.h"
#include "test_machine.h"

namespace {

using qor::CSetupINIParser;
using qortest::Crlf;
using qortest::TestMachine;

// The field rules decide the odd rows. A blank before "=" stays in the field, so "CopyFile =Files"
// yields "CopyFile " and matches no keyword, while blanks at the end of the line are dropped, so "
// [Drivers]  " still counts as a section call. Quotes are taken off before the brackets are looked
// for.
TEST(CommandCodeOf, ClassifiesByTheExactUntrimmedFirstField) {
    struct Case {
        const char* line;
        int code;
    } cases[] = {
        {"WriteReg=Reg", qor::CMD_WRITEREG},
        {"CopyFile=Files,QOR_WinXP", qor::CMD_COPYFILE},
        {"WriteProfile=P", qor::CMD_WRITEPROFILE},
        {"Execute=Run", qor::CMD_EXECUTE},
        {"AddComponent=Sub", qor::CMD_ADDCOMPONENT},
        {"DeleteReg=D", qor::CMD_DELETEREG},
        {"DeleteFile=D", qor::CMD_DELETEFILE},
        {"AddIcon=Icons", qor::CMD_ADDICON},
        {"  CopyFile=Files", qor::CMD_COPYFILE},  // leading blanks go before the field
        {"CopyFile", qor::CMD_COPYFILE},          // no "=": still the keyword
        {"copyfile=Files", qor::CMD_NONE},
        {"CopyFile =Files", qor::CMD_NONE},
        {"CopyFiles=Files", qor::CMD_NONE},
        {"[Drivers],QOR_WinXP", qor::CMD_SECTION_CALL},
        {"\"[Drivers]\",QOR_WinXP", qor::CMD_SECTION_CALL},
        {"  [Drivers]  ", qor::CMD_SECTION_CALL},
        {"[Drivers", qor::CMD_NONE},
        {"Drivers]", qor::CMD_NONE},
        {"", qor::CMD_NONE},
        {"; CopyFile=Files", qor::CMD_NONE},
    };
    for (const Case& c : cases) EXPECT_EQ(qor::CommandCodeOf(c.line), c.code) << c.line;
}

// CMD_ADDCOMPONENT has no keyword to compare with, so the filter "AddComponent" refuses it even
// though scripts spell the directive that way, and the empty filter lets it through.
TEST(FilterAllows, AllOrTheItemCommandsOwnKeywordInItsExactCase) {
    struct Case {
        const char* filter;
        int code;
        bool allowed;
    } cases[] = {
        {"All", qor::CMD_WRITEREG, true},       {"WriteReg", qor::CMD_WRITEREG, true},
        {"writereg", qor::CMD_WRITEREG, false}, {"CopyFile", qor::CMD_WRITEREG, false},
        {"All", qor::CMD_DELETEFILE, true},     {"DeleteFile", qor::CMD_DELETEFILE, true},
        {"AddComponent", qor::CMD_ADDCOMPONENT, false},  // no item command: no keyword of its own
        {"", qor::CMD_ADDCOMPONENT, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qor::FilterAllows(c.filter, c.code), c.allowed) << c.filter << " " << c.code;
}

TEST(LineTests, VariableLinesAndComponentSections) {
    // An "@" anywhere in the line is enough; it need not begin a field, as "C:\\@Src" shows. A
    // line whose first character after the blanks is ";" gives 0 whatever follows.
    EXPECT_EQ(qor::IsVariableLine("CopyFile=Files,@Sys"), 1);
    EXPECT_EQ(qor::IsVariableLine("a.sys,C:\\@Src,C:\\Dst"), 1);
    EXPECT_EQ(qor::IsVariableLine("  ; @Sys in a comment"), 0);
    EXPECT_EQ(qor::IsVariableLine("CopyFile=Files"), 0);

    // The section is the first field after the directive. Its leading blanks go but a blank before
    // the comma stays, so " Sub ," gives "Sub ", which FindSection would not match with "[Sub]".
    // Quotes keep a comma inside the name.
    EXPECT_EQ(qor::ComponentSectionOf("AddComponent=Sub,x"), "Sub");
    EXPECT_EQ(qor::ComponentSectionOf("AddComponent= Sub ,x"), "Sub ");
    EXPECT_EQ(qor::ComponentSectionOf("AddComponent=\"Sub, two\",x"), "Sub, two");
    EXPECT_EQ(qor::ComponentSectionOf("Sub,x"), "Sub");
}

// A fresh machine and a parser with a script loaded. The parser goes before
// the machine.
struct Loaded {
    // Must stay declared ahead of the parser: the constructor writes the script through it before
    // the parser exists, and members are destroyed in reverse order, so the machine outlives the
    // parser.
    TestMachine tm;
    std::unique_ptr<CSetupINIParser> parser;

    explicit Loaded(std::initializer_list<std::string> script,
                    const qortest::Settings& settings = {})
        : tm(settings) {
        tm.WriteFile("C:\\Pkg\\setup.ini", Crlf(script));
        parser = std::make_unique<CSetupINIParser>();
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // parse is reported here and the test body still runs on that parser.
        EXPECT_EQ(parser->ParseINI("C:\\Pkg\\setup.ini", 0, "Disp"), 1);
    }
    ~Loaded() { parser.reset(); }
    CSetupINIParser& p() { return *parser; }

    // The keys of [D] in C:\out.ini, in file order.
    std::vector<std::string> KeysWritten() {
        // Section headers are not looked at: each line holding "=" gives the text before its first
        // "=". A "\r" left by getline comes after the "=" and does not reach the key.
        std::vector<std::string> keys;
        auto text = tm.ReadFile("C:\\out.ini");
        // A file that was not written gives an empty list, so a test can check that nothing ran
        // without first asking whether the file exists.
        if (!text) return keys;
        std::istringstream in(*text);
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) keys.push_back(line.substr(0, eq));
        }
        return keys;
    }
};

TEST(FindSection, BracketsBareNamesAndTakesTheFirstOfEqualHeaders) {
    Loaded s({"[Files]", "a", "[Other]", "[Files]", "b", "[Files ]"});
    EXPECT_EQ(s.p().commandRunner.FindSection("Files"), 0);
    EXPECT_EQ(s.p().commandRunner.FindSection("[Files]"), 0);
    EXPECT_EQ(s.p().commandRunner.FindSection("Other"), 1);
    EXPECT_EQ(s.p().commandRunner.FindSection("[Files ]"), 3);
    EXPECT_EQ(s.p().commandRunner.FindSection("files"), -1);
    EXPECT_EQ(s.p().commandRunner.FindSection("Missing"), -1);
}

TEST(WalkSection, RunsLinesInOrderAndGivesTheLastResult) {
    Loaded s({"[Start]", "WriteProfile=P", "[P]", "C:\\out.ini,D,K3,1", "C:\\out.ini,D,K1,1",
              "C:\\out.ini,D,K2,1", "[Empty]"});
    int start = s.p().commandRunner.FindSection("Start");
    EXPECT_EQ(s.p().commandRunner.WalkSection(start, qor::MODE_RUN, nullptr, qor::SCOPE_ITEMS), 1);
    EXPECT_EQ(s.KeysWritten(), (std::vector<std::string>{"K3", "K1", "K2"}));

    EXPECT_EQ(s.p().commandRunner.WalkSection(s.p().commandRunner.FindSection("Empty"), qor::MODE_RUN, nullptr,
                                qor::SCOPE_ITEMS),
              0);
    EXPECT_EQ(s.p().commandRunner.WalkSection(-1, qor::MODE_RUN, nullptr, qor::SCOPE_ITEMS), 0);
    EXPECT_EQ(s.p().commandRunner.WalkSection(99, qor::MODE_RUN, nullptr, qor::SCOPE_ITEMS), 0);
}

TEST(CallSection, NamesConditionsAndEmptySections) {
    Loaded s({"[Drivers]", "WriteProfile=P", "[P]", "C:\\out.ini,D,K,1", "[Empty]"});
    EXPECT_EQ(s.p().commandRunner.CallSection("Drivers,QOR_WinXP"), 0);  // no brackets: no section
    EXPECT_NE(s.p().commandRunner.CallSection("[Drivers],QOR_Win98"), 0);  // conditions fail: not zero
    EXPECT_TRUE(s.KeysWritten().empty());
    EXPECT_EQ(s.p().commandRunner.CallSection("[Empty]"), 0);
    EXPECT_EQ(s.p().commandRunner.CallSection("\"[Drivers]\",QOR_WinXP"), 1);
    EXPECT_EQ(s.KeysWritten(), (std::vector<std::string>{"K"}));
}

// Sources of 1000, 2000 and 500 bytes; "missing.bin" does not exist.
struct Measured : Loaded {
    // The base has already parsed the script when these files appear, which is early enough
    // because sizes are read when a walk measures them. The sizes differ so that a sum shows which
    // files were counted.
    explicit Measured(std::initializer_list<std::string> script) : Loaded(script) {
        tm.WriteFile("C:\\Src\\a.bin", std::string(1000, 'a'));
        tm.WriteFile("C:\\Src\\b.bin", std::string(2000, 'b'));
        tm.WriteFile("C:\\Src\\c.bin", std::string(500, 'c'));
    }
};

TEST(Measure, CopyFileAddsTheSizesOfExistingSourcesOnlyAndCopiesNothing) {
    Measured s({"[Files]"});
    struct Case {
        const char* line;
        int result;  // the last file decides
    } cases[] = {
        {"\"a.bin,missing.bin,b.bin\",C:\\Src,C:\\Dst", 1},
        {"\"a.bin,b.bin,missing.bin\",C:\\Src,C:\\Dst", 0},
    };
    for (const Case& c : cases) {
        uint32_t total = 0;
        EXPECT_EQ(s.p().commandRunner.DoCopyFile(c.line, &total, qor::MODE_MEASURE), c.result) << c.line;
        EXPECT_EQ(total, 3000u) << c.line;
    }
    EXPECT_FALSE(s.tm.Exists("C:\\Dst"));
}

TEST(Measure, AComponentSumsItsFilesAndItsSubcomponentsToAnyDepth) {
    Measured s({"[Comp]", "CopyFile=Files", "AddComponent=Sub", "WriteReg=Reg", "[Calls]",
                "CopyFile=Files,QOR_Win98", "[Comp],", "[Files]", "a.bin,C:\\Src,C:\\Dst",
                "missing.bin,C:\\Src,C:\\Dst", "b.bin,C:\\Src,C:\\Dst", "[Sub]", "CopyFile=More",
                "AddComponent=Deeper", "[Deeper]", "CopyFile=[More]", "[More]",
                "c.bin,C:\\Src,C:\\Dst", "[Reg]", "HKLM,Software\\Co,V,STRING,x"});
    uint32_t total = 7;  // the walk assigns, it does not add
    s.p().commandRunner.WalkSection(s.p().commandRunner.FindSection("Comp"), qor::MODE_MEASURE, &total,
                      qor::SCOPE_COMPONENT);
    EXPECT_EQ(total, 1000u + 2000u + 500u + 500u);
    EXPECT_FALSE(s.tm.Exists("C:\\Dst"));

    // Conditions of the directive hold or not; a section call is not followed.
    total = 7;
    s.p().commandRunner.WalkSection(s.p().commandRunner.FindSection("Calls"), qor::MODE_MEASURE, &total,
                      qor::SCOPE_COMPONENT);
    EXPECT_EQ(total, 0u);

    // A filter naming another command stops CopyFile in measure mode too.
    s.p().commandRunner.RunScript("Execute");
    total = 7;
    s.p().commandRunner.WalkSection(s.p().commandRunner.FindSection("Comp"), qor::MODE_MEASURE, &total,
                      qor::SCOPE_COMPONENT);
    EXPECT_EQ(total, 0u);
}

TEST(Nesting, SectionCallsStopAtSixtyFourLevels) {
    // [S1] calls [S2] ... calls [S70]; each writes its own key first.
    std::vector<std::string> lines = {"[Start]", "[S1],"};
    for (int i = 1; i <= 70; ++i) {
        std::string n = std::to_string(i);
        lines.insert(lines.end(), {"[S" + n + "]", "WriteProfile=P" + n,
                                   "[S" + std::to_string(i + 1) + "],", "[P" + n + "]",
                                   "C:\\out.ini,D,K" + n + ",1"});
    }
    TestMachine tm;
    std::string script;
    for (const auto& l : lines) script += l + "\r\n";
    tm.WriteFile("C:\\Pkg\\setup.ini", script);
    auto p = std::make_unique<CSetupINIParser>();
    ASSERT_EQ(p->ParseINI("C:\\Pkg\\setup.ini", 0, "Disp"), 1);
    EXPECT_EQ(p->commandRunner.RunScript(nullptr), 1);
    EXPECT_EQ(p->commands.callDepth, 0);

    std::set<std::string> keys;
    {
        auto text = tm.ReadFile("C:\\out.ini");
        ASSERT_TRUE(text);
        std::istringstream in(*text);
        std::string line;
        while (std::getline(in, line))
            if (line.find('=') != std::string::npos) keys.insert(line.substr(0, line.find('=')));
    }
    EXPECT_EQ(keys.size(), 64u);
    EXPECT_TRUE(keys.count("K64"));
    EXPECT_FALSE(keys.count("K65"));
    p.reset();
}

TEST(Nesting, ASectionThatCallsItselfEndsAndSoDoesACyclicComponent) {
    // Two calls of itself: a bound on the depth alone would make 2^64 walks.
    Measured s({"[Start]", "[Loop],", "[Loop]", "[Loop],", "WriteProfile=P", "[Loop],", "[P]",
                "C:\\out.ini,D,K,1", "[A]", "CopyFile=Files", "AddComponent=B", "[B]",
                "AddComponent=A", "[Files]", "c.bin,C:\\Src,C:\\Dst"});
    EXPECT_EQ(s.p().commandRunner.RunScript(nullptr), 1);
    EXPECT_EQ(s.KeysWritten(), (std::vector<std::string>{"K"}));

    uint32_t total = 0;
    s.p().commandRunner.WalkSection(s.p().commandRunner.FindSection("A"), qor::MODE_MEASURE, &total, qor::SCOPE_COMPONENT);
    // [A] is measured once: [B] does not enter it again.
    EXPECT_EQ(total, 500u);
    EXPECT_EQ(s.p().commands.callDepth, 0);
}

TEST(RunFixedSections, GivesTheAndOfItsHandlersResults) {
    struct Case {
        std::vector<std::string> script;
        int result;
    } cases[] = {
        {{"[Start]"}, 1},
        {{"[FileCopy]", "a.bin,C:\\Src,C:\\Dst", "[FileCopy]", "b.bin,C:\\Src,C:\\Dst"}, 1},
        {{"[FileCopy]", "a.bin,C:\\Src,C:\\Dst", "missing.bin,C:\\Src,C:\\Dst"}, 0},
    };
    for (const Case& c : cases) {
        TestMachine tm;
        tm.WriteFile("C:\\Src\\a.bin", "a");
        tm.WriteFile("C:\\Src\\b.bin", "b");
        std::string script;
        for (const auto& l : c.script) script += l + "\r\n";
        tm.WriteFile("C:\\Pkg\\setup.ini", script);
        auto p = std::make_unique<CSetupINIParser>();
        ASSERT_EQ(p->ParseINI("C:\\Pkg\\setup.ini", 0, "Disp"), 1);
        EXPECT_EQ(p->commandRunner.RunFixedSections(), c.result) << c.script[1 % c.script.size()];
        p.reset();
    }
}

// What a CommandRunner hands to the uninstall side, through nothing but its
// two interfaces.
struct RecordedCall {
    std::string what, first, second;
    // The defaulted comparison is what lets whole vectors of calls be compared, so a test checks
    // their number, order and arguments at once.
    bool operator==(const RecordedCall&) const = default;
};
struct FakeUninstallSide : qor::ChangeRecorder, qor::SectionReplayer {
    std::vector<RecordedCall> calls;
    int replayResult = 0;
    int RecordChange(const std::string& kind, const std::string& text, int) override {
        calls.push_back({"record", kind, text});
        return 1;
    }
    void DeferCopyInPlace(const std::string& workCopy, const std::string& folder) override {
        calls.push_back({"copy later", workCopy, folder});
    }
    void DeferDelete(const std::string& path) override { calls.push_back({"delete later", path, ""}); }
    const qor::SectionList* replayedFrom = nullptr;
    int ReplayEntries(qor::SectionList* list, const std::string& section, int mode) override {
        calls.push_back({"replay", section, std::to_string(mode)});
        replayedFrom = list;
        return replayResult;
    }
};

struct StandaloneRunner {
    TestMachine tm;
    qor::CommandState state;
    qor::ScriptState script;
    qor::ExprState expr;
    FakeUninstallSide side;
    // Has to be declared after the objects it is built from. The constructor body fills script and
    // expr afterwards, so the runner must work on these very objects and not on copies. The one
    // fake stands in for both interfaces.
    qor::CommandRunner runner{state, script, expr, side, side};

    explicit StandaloneRunner(const std::vector<std::string>& lines) {
        script.sectionTable.Build(lines);
        script.workFolder = "C:\\Work";
        tm.MakeDirectory("C:\\Work");
        tm.WriteFile("C:\\Src\\a.bin", "new");
        // No run is prepared here, so the filter is set by hand to let CopyFile through.
        expr.commandFilter = qor::ALL_COMMANDS;
    }
};

TEST(CommandRunner, ReachesTheUninstallSideOnlyThroughItsInterfaces) {
    const std::vector<std::string> script = {"[Files]", "a.bin,C:\\Src,C:\\Dst"};
    {
        // A fresh copy: its destination is recorded, nothing is deferred.
        StandaloneRunner r(script);
        EXPECT_EQ(r.runner.DispatchLine("CopyFile=Files", qor::MODE_RUN, nullptr, qor::SCOPE_ITEMS, nullptr), 1);
        EXPECT_EQ(r.side.calls, (std::vector<RecordedCall>{{"record", "DeleteFile", "\"C:\\Dst\\a.bin\""}}));
        EXPECT_EQ(r.tm.ReadFile("C:\\Dst\\a.bin"), "new");
    }
    {
        // A destination in use: the work copy is recorded and queued, then
        // the destination itself is recorded.
        StandaloneRunner r(script);
        r.tm.WriteFile("C:\\Dst\\a.bin", "old");
        auto held = r.tm.HoldInUse("C:\\Dst\\a.bin");
        r.runner.DispatchLine("CopyFile=Files", qor::MODE_RUN, nullptr, qor::SCOPE_ITEMS, nullptr);
        EXPECT_EQ(r.side.calls, (std::vector<RecordedCall>{{"record", "DeleteFile", "\"C:\\Work\\a.bin\""},
                                                           {"copy later", "C:\\Work\\a.bin", "C:\\Dst"},
                                                           {"record", "DeleteFile", "\"C:\\Dst\\a.bin\""}}));
        // A deletion of a file in use is queued and fails.
        EXPECT_EQ(r.runner.DoDeleteFile("C:\\Dst\\a.bin"), 0);
        EXPECT_EQ(r.side.calls.back(), (RecordedCall{"delete later", "C:\\Dst\\a.bin", ""}));
    }
    {
        // While replaying, an item directive goes to the replayer with the
        // replay list it came with, the replayer's result is the
        // dispatcher's, and no section of the script is walked.
        StandaloneRunner r(script);
        r.runner.PrepareRun(nullptr, true);
        qor::SectionList log;
        EXPECT_EQ(r.runner.DispatchLine("CopyFile=Files", qor::MODE_RUN, nullptr, qor::SCOPE_ITEMS, &log), 0);
        EXPECT_EQ(r.side.calls,
                  (std::vector<RecordedCall>{{"replay", "[Files]", std::to_string(qor::CMD_COPYFILE)}}));
        EXPECT_EQ(r.side.replayedFrom, &log);
        EXPECT_FALSE(r.tm.Exists("C:\\Dst\\a.bin"));
    }
}

}  // namespace
