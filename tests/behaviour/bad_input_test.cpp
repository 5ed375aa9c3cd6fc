// Bad input to the whole library through its C API: binary garbage, NUL bytes,
// a very long line, thousands of headers, carriage-return-only files, deep and
// self-calling sections, self-referencing constants, null arguments. Each ends
// in a defined result, without a crash or a hang, and a later good script
// still loads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test_machine.h"

namespace {

using qortest::Crlf;
using qortest::Library;
using qortest::Settings;
using qortest::TestMachine;

const char* const SCRIPT = "C:\\Setup\\setup.ini";

char* Arg(const std::string& s) { return const_cast<char*>(s.c_str()); }

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    return text;
}

Settings Sandboxed() {
    Settings s;
    s.hostDrive = false;  // nothing a script does can reach the host
    s.dialogTicks = 1;
    return s;
}

// A machine, and the library loaded on it.
struct Rig {
    TestMachine tm{Sandboxed()};
    Library lib;

    int Parse(const std::string& text, const char* name = "VGA") {
        EXPECT_TRUE(tm.WriteFile(SCRIPT, text));
        return lib.ParseINI(Arg(SCRIPT), 1, Arg(name));
    }
    struct Answer {
        int result;
        std::string text;   // up to the first NUL
        bool ended = true;  // the copy ends with its zero where the result says
    };
    Answer Get(const std::string& section, const std::string& key, size_t room = 1 << 16) {
        std::vector<char> buffer(room, 'Z');
        buffer.back() = '\0';
        int result = lib.GetINIString(Arg(section), Arg(key), buffer.data());
        bool ended = result >= 0 && size_t(result) < room && buffer[size_t(result)] == '\0';
        return {result, std::string(buffer.data()), ended};
    }
    // After whatever came before, a good script loads and answers as usual.
    void ExpectStillWorks() {
        lib.TerminateINI();
        ASSERT_EQ(Parse(Crlf({"[Strings]", "Title=Good"}), "Good"), 1);
        EXPECT_EQ(Get("Strings", "Title").text, "Good");
        EXPECT_EQ(lib.TerminateINI(), 1);
    }
};

// Walks every enumeration and runs the script: the calls an installer makes
// after a load, each checked for a result it may give.
void QueryAndRun(Rig& rig, const std::string& where) {
    SCOPED_TRACE(where);
    for (const char* section : {"Strings", "[Start]", "Start", "", "[", "]"})
        for (const char* key : {"Title", "", "AddComponent", "#Title", "GetNextItem"}) {
            Rig::Answer a = rig.Get(section, key);
            // Script lines may hold NUL bytes: the length counts them all.
            EXPECT_TRUE(a.ended && a.result >= int(a.text.size())) << a.result;
        }
    // Enumerations end: each call consumes a line at the least.
    int components = 0;
    for (;;) {
        std::vector<char> id(1 << 16), sub(1 << 16), name(1 << 16), description(1 << 16),
            display(32), select(32), size(32);
        int r = rig.lib.GetINIComponent(id.data(), sub.data(), name.data(), description.data(),
                                        display.data(), select.data(), size.data());
        ASSERT_TRUE(r == -1 || r == 0 || r == 1) << r;
        if (r == -1) break;
        ASSERT_LT(++components, 100000) << "the component enumeration does not end";
    }
    rig.lib.PrepareINIHierarchyQuery();
    int items = 0;
    for (;;) {
        std::vector<char> value(1 << 16), info(1 << 16);
        int r = rig.lib.GetINIHierarchyItemValue(Arg("AddComponent"), Arg("Name"), value.data(),
                                                 info.data());
        if (r < 0) break;
        ASSERT_LT(++items, 100000) << "the hierarchy walk does not end";
    }
    EXPECT_EQ(rig.lib.ExecuteINI(), 1);
    std::vector<char> program(1 << 16), parameters(1 << 16);
    int deferred = 0;
    while (rig.lib.GetISExecuteCommand(program.data(), parameters.data()) == 1)
        ASSERT_LT(++deferred, 100000);
    EXPECT_EQ(rig.lib.CloseINI(), 1);
}

// Random bytes, richer in the characters that mean something to a script.
std::string Garbage(uint32_t seed, size_t size) {
    static const char MEANINGFUL[] = "[]=,;\"%@#!|^&()\r\n\t \\";
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text) {
        uint32_t r = random();
        c = (r & 3) == 0 ? MEANINGFUL[(r >> 2) % (sizeof MEANINGFUL - 1)] : char(r >> 8);
    }
    return text;
}

TEST(BadInput, BinaryGarbageAsScriptUninstallLogAndInf) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        const std::string where = "seed " + std::to_string(seed);
        Rig rig;
        const std::string garbage = Garbage(seed, 1 + 4096 * seed);
        const int parsed = rig.Parse(garbage);
        ASSERT_TRUE(parsed == 0 || parsed == 1) << where;
        QueryAndRun(rig, where);

        const std::string log = rig.tm.SystemFolder() + "garbage.ini";
        ASSERT_TRUE(rig.tm.WriteFile(log, Garbage(seed + 100, 8192)));
        for (const char* record : {"", "QOR_0", "\x01\xff"}) {
            int r = rig.lib.Uninstall(Arg(log), Arg(record));
            EXPECT_TRUE(r == 0 || r == 1) << where;
        }

        const std::string inf = "C:\\Drv\\garbage.inf";
        ASSERT_TRUE(rig.tm.WriteFile(inf, Garbage(seed + 200, 8192)));
        std::vector<char> answer(1 << 16);
        int found = rig.lib.GetINFInstallSection(Arg(inf), Arg("PCI\\VEN_1&DEV_2"), answer.data());
        EXPECT_EQ(found, answer[0] ? 1 : 0) << where;
        for (const char* query : {"Manufacturer", "InstallSection", "Services", "DeviceDesc"}) {
            int length = rig.lib.GetINFData(Arg(inf), Arg("PCI\\VEN_1&DEV_2"), Arg(query),
                                            answer.data());
            EXPECT_EQ(length, int(std::strlen(answer.data()))) << where << " " << query;
        }
        rig.ExpectStillWorks();
    }
}

TEST(BadInput, NulBytesInsideLinesStayInsideTheirLines) {
    using namespace std::string_literals;
    Rig rig;
    const std::string script = "[Strings]\r\nTi\0tle=Va\0lue\r\nTitle=Plain\r\n"
                               "[Start]\r\nWriteProfile=P\0rof\r\n[Prof]\r\n"
                               "\0\0\0\r\n[\0]\r\nx=\0\r\n"s;
    ASSERT_EQ(rig.Parse(script), 1);
    // The line with the NUL is no "Title" line: the plain one answers.
    EXPECT_EQ(rig.Get("Strings", "Title").text, "Plain");
    Rig::Answer cut = rig.Get("Strings", "Ti");
    EXPECT_GE(cut.result, 0);
    QueryAndRun(rig, "NUL bytes");
    rig.ExpectStillWorks();
}

TEST(BadInput, AHundredMegabyteLine) {
    Rig rig;
    const size_t length = size_t(100) << 20;
    std::string script = "[Strings]\r\nLong=";
    script.append(length, 'x');
    script += "\r\nShort=s\r\n[Start]\r\nWriteProfile=Prof\r\n[Prof]\r\nq.ini,S,K,@V\r\n";
    ASSERT_EQ(rig.Parse(script), 1);
    script = {};
    // The profile reader gives at most 1023 characters.
    Rig::Answer a = rig.Get("Strings", "Long");
    EXPECT_EQ(a.result, 1023);
    EXPECT_EQ(a.text, std::string(1023, 'x'));
    EXPECT_EQ(rig.Get("Strings", "Short").text, "s");
    EXPECT_EQ(rig.lib.UpdateINIVariable(Arg("V"), Arg("v")), 1);
    EXPECT_EQ(rig.Get("Strings", "Short").text, "s");
    EXPECT_EQ(rig.lib.ExecuteINI(), 1);
    EXPECT_EQ(rig.tm.ReadFile("C:\\WINDOWS\\q.ini"), std::optional<std::string>("[S]\r\nK=v\r\n"));
    EXPECT_EQ(rig.lib.CloseINI(), 1);
    // A kept machine should not keep the hundred megabytes.
    rig.tm.WaitForInfInstaller();
    rig.tm.WriteFile(SCRIPT, "");
}

TEST(BadInput, TenThousandHeaders) {
    std::vector<std::string> lines;
    // The same header three thousand times over, then ten thousand others.
    for (int i = 0; i < 3000; ++i) {
        lines.push_back("[Same]");
        lines.push_back("Dup" + std::to_string(i));
    }
    for (int i = 0; i < 10000; ++i) {
        lines.push_back("[S" + std::to_string(i) + "]");
        lines.push_back("Item" + std::to_string(i));
    }
    const std::string text = Lines(lines);
    Rig rig;
    ASSERT_EQ(rig.Parse(text), 1);
    EXPECT_EQ(rig.Get("[S10]", "").text, "Item10");
    EXPECT_EQ(rig.Get("[Same]", "").text, "Dup0");
    // Only the first 4096 sections are loaded; the rest answer nothing.
    EXPECT_EQ(rig.Get("[S9000]", "").text, "");
    QueryAndRun(rig, "10 000 headers");
    rig.ExpectStillWorks();
}

TEST(BadInput, CarriageReturnOnlyFiles) {
    const std::string script = "[Strings]\rTitle=Hello\rOther=x\r\r[Start]\rWriteProfile=P\r";
    Rig rig;
    const int parsed = rig.Parse(script);
    ASSERT_EQ(parsed, 1);
    QueryAndRun(rig, "CR-only script");

    const std::string log = rig.tm.SystemFolder() + "cr.ini";
    ASSERT_TRUE(rig.tm.WriteFile(log, "\r[Start]\r\"[QOR_0]\"\r\r[QOR_0]\rDeleteFile=[QOR_0.DeleteFile]\r"
                                      "\r[QOR_0.DeleteFile]\r\"C:\\cr.dll\"\r"));
    int r = rig.lib.Uninstall(Arg(log), Arg(""));
    EXPECT_TRUE(r == 0 || r == 1);
    // Only carriage returns, and a file that ends in one.
    for (const std::string& text : {std::string(100000, '\r'), std::string("[S]\rK=v\r")}) {
        ASSERT_TRUE(rig.tm.WriteFile(log, text));
        r = rig.lib.Uninstall(Arg(log), Arg(""));
        EXPECT_TRUE(r == 0 || r == 1);
        EXPECT_TRUE(rig.Parse(text) == 1);
        QueryAndRun(rig, "CR-only text");
    }
    rig.ExpectStillWorks();
}

TEST(BadInput, DeepAndSelfCallingSectionsEnd) {
    const int depth = 10000;
    // "[Name]," calls a section; Loop calls itself and Start, A and B call
    // each other, D0 begins a chain ten thousand calls deep.
    std::vector<std::string> lines = {"[Start]", "[Loop],", "[A],", "[D0],", "AddComponent=C0",
                                      "[Loop]", "[Loop],", "[Start],", "WriteProfile=P0",
                                      "[A]", "[B],", "[B]", "[A],"};
    for (int i = 0; i < depth; ++i) {
        lines.push_back("[D" + std::to_string(i) + "]");
        lines.push_back("[D" + std::to_string(i + 1) + "],");
        lines.push_back("WriteProfile=P" + std::to_string(i));
        lines.push_back("[P" + std::to_string(i) + "]");
        lines.push_back("q.ini,S,K" + std::to_string(i) + ",1");
    }
    // Components that hold themselves and one another, and a deep chain.
    for (int i = 0; i < depth; ++i) {
        lines.push_back("[C" + std::to_string(i) + "]");
        lines.push_back("ID=" + std::to_string(i));
        lines.push_back("Name=C" + std::to_string(i));
        lines.push_back("AddComponent=C" + std::to_string(i + 1));
        lines.push_back("AddComponent=C" + std::to_string(i));
        lines.push_back("AddComponent=C0");
    }
    const std::string text = Lines(lines);
    Rig rig;
    ASSERT_EQ(rig.Parse(text), 1);
    std::vector<char> answer(1 << 16);
    for (const char* id : {"0", "1", "9999"}) {
        int r = rig.lib.GetINIComponentInfo(Arg(id), Arg("GetSize"), answer.data());
        EXPECT_GE(r, 0) << id;
        r = rig.lib.ExecuteINIComponent(Arg(id));
        EXPECT_TRUE(r == 0 || r == 1) << id;
    }
    QueryAndRun(rig, "deep sections");
    // The shallow calls were carried out, the ones past the nesting limit not.
    std::optional<std::string> profile = rig.tm.ReadFile("C:\\WINDOWS\\q.ini");
    ASSERT_TRUE(profile.has_value());
    EXPECT_NE(profile->find("K0=1"), std::string::npos);
    EXPECT_NE(profile->find("K10=1"), std::string::npos);
    EXPECT_EQ(profile->find("K5000=1"), std::string::npos);

    // An uninstall log whose sections name each other, deep and in a circle.
    std::string log = "\r\n[Start]\r\n\"[R0]\"\r\n\"[Self]\"\r\n\r\n[Self]\r\n[Self]\r\n";
    for (int i = 0; i < depth; ++i)
        log += "\r\n[R" + std::to_string(i) + "]\r\n[R" + std::to_string(i + 1) +
               "]\r\nDeleteFile=[R" + std::to_string(i) + "]\r\n";
    const std::string logPath = rig.tm.SystemFolder() + "deep.ini";
    ASSERT_TRUE(rig.tm.WriteFile(logPath, log));
    int r = rig.lib.Uninstall(Arg(logPath), Arg(""));
    EXPECT_TRUE(r == 0 || r == 1);
    rig.ExpectStillWorks();
}

TEST(BadInput, SelfReferencingConstantsEndAfterOnePass) {
    Rig rig;
    ASSERT_EQ(rig.Parse(Crlf({"[Constant]", "A=%A%x", "B=%C%", "C=%B%", "D=%D%%D%", "[Strings]",
                              "Self=%A%", "Circle=%B%", "Twice=%D%"})),
              1);
    // Text a constant put in is not searched again for the same constant.
    EXPECT_EQ(rig.Get("Strings", "Self").text, "%A%x");
    EXPECT_EQ(rig.Get("Strings", "Twice").text, "%D%%D%");
    // Two constants naming each other stop after one round of the table.
    Rig::Answer circle = rig.Get("Strings", "Circle");
    EXPECT_TRUE(circle.text == "%B%" || circle.text == "%C%") << circle.text;
    QueryAndRun(rig, "self-referencing constants");
    rig.ExpectStillWorks();
}

TEST(BadInput, ConstantsThatDoubleAtEveryStepMeetALimitOfMemory) {
    // Forty constants, each twice the next: a 1 KB script asks for 2^40 copies
    // of the last one. Run in a child under an address-space limit, so that
    // the machine's memory is never at stake.
    std::vector<std::string> lines = {"[Constant]"};
    for (int i = 0; i < 40; ++i)
        lines.push_back("C" + std::to_string(i) + "=%C" + std::to_string(i + 1) + "%%C" +
                        std::to_string(i + 1) + "%");
    lines.insert(lines.end(), {"[Strings]", "Boom=%C0%"});
    TestMachine tm(Sandboxed());
    ASSERT_TRUE(tm.WriteFile(SCRIPT, Lines(lines)));
    std::string why;
    std::optional<int> code = qortest::RunWithMemoryLimit(size_t(512) << 20, [] {
        Library lib;
        int parsed = lib.ParseINI(Arg(SCRIPT), 1, Arg("VGA"));
        lib.TerminateINI();
        return parsed == 0 || parsed == 1 ? 10 + parsed : 3;
    }, why);
    if (!code) GTEST_SKIP() << why;
    ASSERT_GE(*code, 0) << "the load died (signal " << -*code << ")";
    EXPECT_TRUE(*code == 10 || *code == 11) << *code;
}

TEST(BadInput, TokenMarksLongerThanOneCharacterNeverOverrunTheBuffers) {
    // The buffers hold the text's length and its zero, then guard bytes.
    struct Case {
        std::string text, open, close;
        int index;
    } cases[] = {
        // Overlapping marks: each token passed over is written back twice as long.
        {"abababababababababababababababababababa", "ab", "ba", 18},
        {"abababa", "ab", "ba", 2},
        {"<<a>><<b>><<c>>", "<<", ">>", 2},
        {"[[x]][[y]]", "[[", "]]", 1},
        {"a[b]c", "[", "]", 0},
    };
    const std::string GUARD(16, '\x7f');
    TestMachine tm(Sandboxed());
    Library lib;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " " + c.open + c.close);
        std::vector<char> text(c.text.begin(), c.text.end()), token(c.text.size() + 1, 'T');
        text.push_back('\0');
        text.insert(text.end(), GUARD.begin(), GUARD.end());
        token.insert(token.end(), GUARD.begin(), GUARD.end());
        int r = lib.GetINIStringToken(text.data(), token.data(), c.index, Arg(c.open),
                                      Arg(c.close), 1);
        EXPECT_TRUE(r == 0 || r == 1);
        EXPECT_EQ(std::string(text.end() - 16, text.end()), GUARD);
        EXPECT_EQ(std::string(token.end() - 16, token.end()), GUARD);
        if (r == 0) {
            EXPECT_EQ(std::string(text.data()), c.text) << "a failure changes nothing";
        } else {
            EXPECT_LE(std::strlen(text.data()), c.text.size());
        }
    }
}

// ---- null arguments to every export ----------------------------------------

struct NullCall {
    const char* name;
    std::function<int(Library&)> call;
    std::vector<int> allowed;  // the results it may give
};

std::vector<NullCall> NullCalls() {
    char* n = nullptr;
    return {
        {"ParseINI", [n](Library& l) { return l.ParseINI(n, 0, n); }, {0}},
        {"UpdateINIVariable", [n](Library& l) { return l.UpdateINIVariable(n, n); }, {0, 1}},
        {"GetINIString", [n](Library& l) { return l.GetINIString(n, n, n); }, {0}},
        {"GetINFInstallSection", [n](Library& l) { return l.GetINFInstallSection(n, n, n); }, {0}},
        {"GetINIDataFromFileName", [n](Library& l) { return l.GetINIDataFromFileName(n, n, n); },
         {0}},
        {"GetINIStringToken", [n](Library& l) { return l.GetINIStringToken(n, n, 0, n, n, 1); },
         {0}},
        {"ExecuteINI", [](Library& l) { return l.ExecuteINI(); }, {1}},
        {"GetINIComponent",
         [n](Library& l) { return l.GetINIComponent(n, n, n, n, n, n, n); }, {-1, 0, 1}},
        {"ExecuteINIComponent", [n](Library& l) { return l.ExecuteINIComponent(n); }, {0}},
        {"GetINIComponentInfo", [n](Library& l) { return l.GetINIComponentInfo(n, n, n); }, {0}},
        {"GetINFData", [n](Library& l) { return l.GetINFData(n, n, n, n); }, {0}},
        {"SetParserData", [n](Library& l) { return l.SetParserData(n, n); }, {0}},
        {"SetParserData key", [n](Library& l) { return l.SetParserData(Arg("HardwareKey"), n); },
         {1}},
        {"Uninstall", [n](Library& l) { return l.Uninstall(n, n); }, {0}},
        {"Uninstall record", [n](Library& l) { return l.Uninstall(Arg("C:\\x.ini"), n); }, {0}},
        {"WriteRegUninstallString", [n](Library& l) { return l.WriteRegUninstallString(n, n, n); },
         {0}},
        {"WriteINICommand", [n](Library& l) { return l.WriteINICommand(n, n, n, n); }, {0}},
        {"WriteINICommand text",
         [n](Library& l) { return l.WriteINICommand(n, n, Arg("C:\\x.dll"), n); }, {0}},
        {"GetINIHierarchyItemValue",
         [n](Library& l) { return l.GetINIHierarchyItemValue(n, n, n, n); }, {-1, 0, 1}},
        {"PrepareINIHierarchyQuery", [](Library& l) { return l.PrepareINIHierarchyQuery(); }, {1}},
        {"GetINIHierarchyItemInfo", [n](Library& l) { return l.GetINIHierarchyItemInfo(n, n, n); },
         {0}},
        {"RunSetup", [](Library& l) { return l.RunSetup(); }, {1}},
        {"ExecuteINICommand", [n](Library& l) { return l.ExecuteINICommand(n); }, {1}},
        {"ExecuteINICommandInComponent",
         [n](Library& l) { return l.ExecuteINICommandInComponent(n, n); }, {0}},
        {"GetISExecuteCommand", [n](Library& l) { return l.GetISExecuteCommand(n, n); }, {0}},
        {"Launch64ProcbyBatchEx", [n](Library& l) { return l.Launch64ProcbyBatchEx(n, 4); }, {0}},
        {"CloseINI", [](Library& l) { return l.CloseINI(); }, {1}},
        {"TerminateINI", [](Library& l) { return l.TerminateINI(); }, {1}},
    };
}

TEST(BadInput, NullArgumentsToEveryExport) {
    const std::string script = Crlf({"[Strings]", "Title=T", "[Start]", "AddComponent=C",
                                     "[C]", "ID=1", "Name=N", "AddComponent=D", "[D]", "ID=2"});
    for (bool loaded : {false, true}) {
        Rig rig;
        for (const NullCall& c : NullCalls()) {
            if (loaded) {
                ASSERT_EQ(rig.Parse(script), 1);
            }
            int result = c.call(rig.lib);
            bool allowed = false;
            for (int a : c.allowed) allowed = allowed || a == result;
            EXPECT_TRUE(allowed) << c.name << (loaded ? " after a load" : " before any load")
                                 << " gave " << result;
        }
        rig.ExpectStillWorks();
    }
}

}  // namespace
