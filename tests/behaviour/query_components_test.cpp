// Components and item trees through the exports: records, sizes over nested
// sub-components, single items, running a component, hierarchy walks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "query_test_support.h"

namespace {

using querytest::Library;
using querytest::OnSystem;
using querytest::Settings;

struct Loaded : querytest::ScriptMachine {
    explicit Loaded(const std::vector<std::string>& lines, const Settings& s = {})
        : ScriptMachine(lines, s) {
        parsed = ParseScript();
    }

    std::string Info(const std::string& id, const std::string& key, int* result = nullptr) {
        char buffer[4096] = "untouched";
        int r = lib.GetINIComponentInfo((char*)id.c_str(), (char*)key.c_str(), buffer);
        if (result) *result = r;
        return buffer;
    }
};

// The seven buffers of GetINIComponent.
struct ComponentAnswer {
    char id[256] = "";
    char sub[256] = "";
    char name[256] = "";
    char description[256] = "";
    char display[32] = "";
    char select[32] = "";
    char size[32] = "";

    explicit ComponentAnswer(const char* identifier = "") { std::strcpy(id, identifier); }
    void Mark() {
        for (char* b : {sub, name, description, display, select, size}) std::strcpy(b, "-");
    }
    int Ask(Library& lib) { return lib.GetINIComponent(id, sub, name, description, display, select, size); }
};

const std::vector<std::string> TREE = {
    "[Start]",
    "AddComponent=Drv",
    "AddComponent=Util,QOR_WinXP",
    "[Drv]",
    "ID=1",
    "Name=Display driver",
    "Description=The driver itself",
    "Display=1",
    "Select= -1",
    "CopyFile=DrvFiles",
    "AddComponent=Sub",
    "[Sub]",
    "ID=2",
    "Name=[SubNames]",
    "CopyFile=SubFiles",
    "[DrvFiles]",
    "a.sys,C:\\Src,C:\\Dst",
    "b.dll,C:\\Src,C:\\Dst",
    "[SubFiles]",
    "c.dat,C:\\Src,C:\\Dst",
    "missing.dat,C:\\Src,C:\\Dst",
    "[SubNames]",
    "Sub for 95,QOR_Win95",
    "\"Sub part\"",
    "[Util]",
    "ID=3",
    "; AddComponent=Later",
};

// The source files of TREE: 1000 + 2000 bytes for Drv, 300 for Sub.
struct Tree : Loaded {
    explicit Tree(const Settings& s = {}) : Loaded(TREE, s) {
        tm.WriteFile("C:\\Src\\a.sys", std::string(1000, 'a'));
        tm.WriteFile("C:\\Src\\b.dll", std::string(2000, 'b'));
        tm.WriteFile("C:\\Src\\c.dat", std::string(300, 'c'));
    }
};

TEST(GetINIComponent, TopLevelRecordsWithConditionsAndTheReset) {
    Tree t(OnSystem("QOR_Win2000"));
    ASSERT_EQ(t.parsed, 1);
    for (int round = 0; round < 2; ++round) {
        ComponentAnswer a;
        a.Mark();
        EXPECT_EQ(a.Ask(t.lib), 1);  // Drv has a sub-component
        EXPECT_STREQ(a.id, "1");
        EXPECT_STREQ(a.sub, "-");  // left as it was
        EXPECT_STREQ(a.name, "Display driver");
        EXPECT_STREQ(a.description, "The driver itself");
        EXPECT_STREQ(a.display, "1");
        EXPECT_STREQ(a.select, "-1");
        // Drv's own files and its sub-component's; the missing file adds nothing.
        EXPECT_STREQ(a.size, "3300");

        // Util is for another system: nothing more, and no buffer changes.
        ComponentAnswer b;
        b.Mark();
        EXPECT_EQ(b.Ask(t.lib), -1);
        EXPECT_STREQ(b.id, "");
        for (const char* buffer : {b.sub, b.name, b.description, b.display, b.select, b.size})
            EXPECT_STREQ(buffer, "-");
        EXPECT_EQ(t.lib.PrepareINIHierarchyQuery(), 1);
    }
}

TEST(GetINIComponent, SubComponentsOfAnIdentifier) {
    Tree t(OnSystem("QOR_WinXP"));  // the tree's conditions name it
    ComponentAnswer a("1");
    EXPECT_EQ(a.Ask(t.lib), 0);
    EXPECT_STREQ(a.id, "1");
    EXPECT_STREQ(a.sub, "2");
    EXPECT_STREQ(a.name, "[SubNames]");  // the record reads the key as it stands
    EXPECT_STREQ(a.display, "0");
    EXPECT_STREQ(a.size, "300");
    ComponentAnswer b("1");
    EXPECT_EQ(b.Ask(t.lib), -1);
    ComponentAnswer unknown("99");
    EXPECT_EQ(unknown.Ask(t.lib), -1);
    EXPECT_STREQ(unknown.id, "99");

    // On the running system Util is offered; a commented-out AddComponent
    // line still makes it a component with sub-components.
    ComponentAnswer top;
    ASSERT_EQ(top.Ask(t.lib), 1);
    ComponentAnswer util;
    EXPECT_EQ(util.Ask(t.lib), 1);
    EXPECT_STREQ(util.id, "3");
    EXPECT_STREQ(util.name, "");
    EXPECT_STREQ(util.size, "0");
    ComponentAnswer none("3");
    EXPECT_EQ(none.Ask(t.lib), -1);
}

TEST(GetINIComponent, SizesPast2GBAreWrittenUnsigned) {
    Loaded s({"[Start]", "AddComponent=Big", "[Big]", "ID=B", "CopyFile=BigFiles", "[BigFiles]",
              "big.bin,C:\\Src,C:\\Dst"});
    // A sparse 3 GB file: its zeros take no room on the disk.
    ASSERT_TRUE(s.tm.WriteFile("C:\\Src\\big.bin", "x"));
    ASSERT_TRUE(s.tm.SetFileSize("C:\\Src\\big.bin", 3221225472ULL));
    ComponentAnswer a;
    EXPECT_EQ(a.Ask(s.lib), 0);
    EXPECT_STREQ(a.size, "3221225472");
    EXPECT_EQ(s.Info("B", "GetSize"), "3221225472");
}

TEST(GetINIComponentInfo, SizesNamesAndBracketedValues) {
    Tree t(OnSystem("QOR_Win2000"));
    int result = -5;
    EXPECT_EQ(t.Info("1", "GetSize", &result), "3300");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(t.Info("2", "GetSize"), "300");
    EXPECT_EQ(t.Info("3", "GetSize"), "0");
    EXPECT_EQ(t.Info("99", "GetSize", &result), "0");
    EXPECT_EQ(result, 1);

    EXPECT_EQ(t.Info("1", "Name", &result), "Display driver");
    EXPECT_EQ(result, 1);
    // A bracketed value stands for the first applicable line of that
    // section, the same one at every call.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.Info("2", "Name", &result), "Sub part");
        EXPECT_EQ(result, 1);
    }
    // Nothing found: the buffer is written all the same (empty).
    EXPECT_EQ(t.Info("99", "Name", &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(t.Info("1", "Missing", &result), "");
    EXPECT_EQ(result, 0);

    // The hierarchy twin copies only a non-empty answer.
    char buffer[64] = "untouched";
    EXPECT_EQ(t.lib.GetINIHierarchyItemInfo((char*)"99", (char*)"Name", buffer), 0);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(t.lib.GetINIHierarchyItemInfo((char*)"2", (char*)"Name", buffer), 1);
    EXPECT_STREQ(buffer, "Sub part");
}

TEST(GetINIComponentInfo, TheFirstSectionWithTheIdentifierIsTheComponent) {
    Loaded s({"[First]", "Name=one", "  ID=7", "[Second]", "ID = 7", "Name=two", "[Third]",
              "IDX=8", "Name=three", "[Fourth]", "=9", "ID", "Name=four"});
    EXPECT_EQ(s.Info("7", "Name"), "one");
    EXPECT_EQ(s.Info("8", "Name"), "three");  // "ID" is a prefix test
    int result = -5;
    EXPECT_EQ(s.Info("9", "Name", &result), "");
    EXPECT_EQ(result, 0);
}

TEST(RunComponent, RunsTheComponentSectionUnderItsFilter) {
    Tree t;
    // A filter that no line of the component matches: nothing is copied,
    // and the filter stays, so measuring counts nothing either.
    t.lib.ExecuteINICommandInComponent((char*)"1", (char*)"DeleteFile");
    EXPECT_FALSE(t.tm.Exists("C:\\Dst\\a.sys"));
    EXPECT_EQ(t.Info("1", "GetSize"), "0");

    t.lib.ExecuteINIComponent((char*)"1");
    EXPECT_TRUE(t.tm.Exists("C:\\Dst\\a.sys"));
    EXPECT_TRUE(t.tm.Exists("C:\\Dst\\b.dll"));
    // Running does not follow AddComponent lines.
    EXPECT_FALSE(t.tm.Exists("C:\\Dst\\c.dat"));
    EXPECT_EQ(t.Info("1", "GetSize"), "3300");

    t.lib.ExecuteINICommandInComponent((char*)"2", (char*)"CopyFile");
    EXPECT_TRUE(t.tm.Exists("C:\\Dst\\c.dat"));
    // An identifier that no section holds runs nothing.
    EXPECT_EQ(t.lib.ExecuteINIComponent((char*)"99"), 0);
}

// GetINIHierarchyItemValue with two buffers that show what was written.
struct Walk {
    char value[4096] = "";
    char info[4096] = "";
    int Ask(Library& lib, const char* itemKey, const char* valueKey) {
        return lib.GetINIHierarchyItemValue((char*)itemKey, (char*)valueKey, value, info);
    }
};

TEST(GetINIHierarchyItemValue, WalksTheTreeOfTheExample) {
    Loaded s({"[Start]", "AddComponent=Drv", "[Drv]", "ID=1", "AddComponent=Sub", "[Sub]", "ID=2"});
    EXPECT_EQ(s.lib.PrepareINIHierarchyQuery(), 1);
    Walk top;
    EXPECT_EQ(top.Ask(s.lib, "AddComponent", "ID"), 1);
    EXPECT_STREQ(top.value, "1");
    EXPECT_STREQ(top.info, "");

    Walk child;
    std::strcpy(child.value, "1");
    EXPECT_EQ(child.Ask(s.lib, "AddComponent", "ID"), 0);
    EXPECT_STREQ(child.value, "1");
    EXPECT_STREQ(child.info, "2");
    std::strcpy(child.info, "kept");
    EXPECT_EQ(child.Ask(s.lib, "AddComponent", "ID"), -1);
    EXPECT_STREQ(child.value, "1");
    EXPECT_STREQ(child.info, "kept");

    Walk next;
    std::strcpy(next.info, "kept");
    EXPECT_EQ(next.Ask(s.lib, "AddComponent", "ID"), -1);
    EXPECT_STREQ(next.value, "");
    EXPECT_STREQ(next.info, "kept");

    // Walking the same children again needs a reset.
    s.lib.PrepareINIHierarchyQuery();
    Walk again;
    std::strcpy(again.value, "1");
    EXPECT_EQ(again.Ask(s.lib, "AddComponent", "ID"), 0);
    EXPECT_STREQ(again.info, "2");
}

TEST(GetINIHierarchyItemValue, ItemsWithoutValuesAndTrimmedParents) {
    const std::string longName(3000, 'n');
    Loaded s({"[Start]", "AddIcon=NoId", "AddIcon=Menu", "AddIcon=" + longName, "[NoId]", "Name=x",
              "[Menu]", "ID = M", "AddIcon=Leaf", "AddIcon=Bare", "[Leaf]", "ID=L1",
              "AddIcon=Deeper,QOR_Win95", "[Bare]", "Name=none", "[" + longName + "]", "ID=Long"});
    Walk w;
    // A top-level item without the value key is passed over for good.
    EXPECT_EQ(w.Ask(s.lib, "AddIcon", "ID"), -1);
    EXPECT_STREQ(w.value, "");
    EXPECT_EQ(w.Ask(s.lib, "AddIcon", "ID"), 1);
    EXPECT_STREQ(w.value, "M");
    // Top-level item names of any length.
    Walk longer;
    EXPECT_EQ(longer.Ask(s.lib, "AddIcon", "ID"), 0);
    EXPECT_STREQ(longer.value, "Long");

    // "ID = M" is found for the value M.
    Walk child;
    std::strcpy(child.value, "M");
    EXPECT_EQ(child.Ask(s.lib, "AddIcon", "ID"), 1);  // Leaf holds an AddIcon line
    EXPECT_STREQ(child.info, "L1");
    // A child without the value key answers with an empty info.
    std::strcpy(child.info, "x");
    EXPECT_EQ(child.Ask(s.lib, "AddIcon", "ID"), 0);
    EXPECT_STREQ(child.info, "");
    EXPECT_EQ(child.Ask(s.lib, "AddIcon", "ID"), -1);

    // Leaf's only child is for another system.
    Walk leaf;
    std::strcpy(leaf.value, "L1");
    EXPECT_EQ(leaf.Ask(s.lib, "AddIcon", "ID"), -1);
    Walk unknown;
    std::strcpy(unknown.value, "nobody");
    EXPECT_EQ(unknown.Ask(s.lib, "AddIcon", "ID"), -1);
}

TEST(GetINIHierarchyItemValue, AnUninstallDuringTheParseLeavesTheParentsToTheScript) {
    Loaded s({"[Start]", "AddComponent=Drv", "[Drv]", "ID=1", "AddComponent=Sub", "[Sub]", "ID=2"});
    // A log whose replay list holds a section with the same key and value:
    // the replay reads it, the script's item tree does not.
    const std::string log = "C:\\Old\\VGAqorunist.ini";
    s.tm.WriteFile(log, "[Start]\r\n\"[QOR_0]\"\r\n[QOR_0]\r\nID=1\r\n");
    EXPECT_EQ(s.lib.Uninstall((char*)log.c_str(), (char*)""), 1);
    Walk child;
    std::strcpy(child.value, "1");
    EXPECT_EQ(child.Ask(s.lib, "AddComponent", "ID"), 0);
    EXPECT_STREQ(child.info, "2");
}

TEST(GetINIHierarchyItemValue, NothingIsAnsweredOnceTheParseHasEnded) {
    Loaded s({"[Start]", "AddComponent=Drv", "[Drv]", "ID=1", "AddComponent=Sub", "[Sub]", "ID=2"});
    s.lib.TerminateINI();
    Walk w;
    std::strcpy(w.value, "1");
    EXPECT_EQ(w.Ask(s.lib, "AddComponent", "ID"), -1);
    Walk top;
    EXPECT_EQ(top.Ask(s.lib, "AddComponent", "ID"), -1);
    EXPECT_STREQ(top.value, "");
}

}  // namespace
