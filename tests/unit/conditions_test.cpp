// The condition test of script lines: its eight fields, the system and colour
// depth names it tests against, and the deferral of lines to the ISExec list.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "expr/conditions.h"
#include "frame/parser.h"
#include "test_machine.h"

namespace qor {
namespace {

// A parser on a machine of its own.
struct Rig {
    explicit Rig(const qortest::Settings& settings = {}) : machine(settings) {}
    qortest::TestMachine machine;
    CSetupINIParser parser;
};

qortest::Settings System(const std::string& os) {
    qortest::Settings settings;
    settings.os = os;
    return settings;
}

qortest::Settings Flags(uint32_t flags) {
    qortest::Settings settings;
    settings.osFlags = flags;
    return settings;
}

TEST(SystemName, TriesTheRowsInOrder) {
    struct Case {
        uint32_t flags;
        const char* name;
    };
    const Case cases[] = {
        {0x2, "QOR_Win95"},
        {0x6, "QOR_Win95"},
        {0x4, "QOR_Win98"},
        {0x8, "QOR_Win98SE"},
        {0x10, "QOR_WinME"},
        {0x500, "QOR_Win2000"},
        {0x900, "QOR_WinXP"},
        {0x1100, "QOR_WinNET"},
        {0x4100, "QOR_AMD64"},
        {0x4900, "QOR_AMD64"},        // the 64-bit rows come before XP
        {0x8100, "QOR_IA32_Win64"},
        {0x10100, "QOR_IA64_Win64"},
        {0x40100, "QOR_Vista32"},
        {0x40900, "QOR_WinXP"},
        {0x84100, "QOR_Vista64"},     // 0x80000 overrules the AMD64 row
        {0x84000, "QOR_Vista64"},
        {0x88100, "QOR_Vista64"},
        {0x104100, "QOR_2008R2"},     // so does 0x100000
        {0x110100, "QOR_2008R2"},
        {0x100, "Unknown_OS"},
        {0x1, "Unknown_OS"},
        {0x0, "Unknown_OS"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemName(c.flags), c.name) << std::hex << "flags 0x" << c.flags;
}

TEST(ColourDepthName, NamesOnlyTheKnownDepths) {
    struct Case {
        int32_t depth;
        const char* name;  // null: no name
    };
    const Case cases[] = {
        {0, "16"}, {1, "16"}, {2, "16"}, {4, "16"}, {8, "256"}, {15, "64K"}, {16, "64K"},
        {32, "TrueColor"}, {3, nullptr}, {24, nullptr}, {64, nullptr}, {-1, nullptr},
    };
    for (const Case& c : cases) {
        const char* name = ColourDepthName(c.depth);
        if (c.name == nullptr)
            EXPECT_EQ(name, nullptr) << "depth " << c.depth;
        else
            EXPECT_STREQ(name, c.name) << "depth " << c.depth;
    }
}

TEST(TestCondition, FieldsOnWindowsXP) {
    Rig rig;  // QOR_WinXP, no hardware key set
    rig.parser.expr.firstRun = 1;
    struct Case {
        std::string condition;
        int result;
    };
    const Case cases[] = {
        {"", 1},
        {"   ", 1},
        {",,,,,,REGWRITE_64KEY", 3},
        {",,,,,,FILECOPY_64SYS", 5},
        {",,,,,,,No_Uninstall", 9},
        {",,,,,,REGWRITE_64KEY,No_Uninstall", 10},
        {",,,,,,FILECOPY_64SYS,No_Uninstall", 12},
        {",,,,,, regwrite_64key ,\tNO_UNINSTALL", 10},  // trimmed, any case
        {",,,,,,REGWRITE_64KEY,No_Uninstall,QOR_Win95", 10},  // a ninth field is not read
        {",,,,,,64,Keep", 1},                                // other words count as absent
        // Field 1: system names.
        {"QOR_WinXP", 1},
        {"QOR_WinXP|QOR_Win2000", 1},
        {"!QOR_WinXP", 0},
        {"QOR_WinXP | QOR_Win2000", 0},  // "QOR_WinXP " is not part of the name
        {"  QOR_WinXP\t", 1},
        {"QOR_Win", 1},                  // part of the name is enough
        {"QOR_Win2000", 0},
        {"qor_winxp", 0},
        {"QOR_WinXP^!QOR_Win98", 1},
        {"(QOR_Win98|QOR_WinXP", 1},
        {"QOR_WinXP|", 0},               // not an expression
        {"QOR_Win2000,,,,,,REGWRITE_64KEY", 0},
        // Field 4: the switch.
        {",,,1", 1},
        {",,,TRUE", 1},
        {",,,true", 1},
        {",,,FALSE", 0},
        {",,,0", 0},
        {",,,yes", 0},
        {",,,2-2", 0},
        {",,,-1", 1},                    // becomes 0-1
        {",,,3^4", 0},
        {",,,1/0", 0},
        {",,,2*", 0},
        // Field 5: the run-once mark during the first run.
        {",,,,RunOnce", 1},
        {",,,,runonce", 1},
        {",,,,Always", 0},
        // "=" splits the text first: field 1 is "QOR_WinXP,a" here.
        {"QOR_WinXP,a=b", 0},
        {"QOR_WinXP,a", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rig.parser.TestCondition(c.condition, nullptr), c.result)
            << "[" << c.condition << "]";
    EXPECT_TRUE(rig.parser.expr.isExecList->lines.empty());
}

TEST(TestCondition, SystemNamesFollowTheMachine) {
    struct Case {
        qortest::Settings machine;
        std::string condition;
        int result;
    };
    const Case cases[] = {
        {System("QOR_Win98SE"), "QOR_Win98", 1},
        {System("QOR_Win98SE"), "QOR_Win98SE", 1},
        {System("QOR_Win98SE"), "!QOR_Win98", 0},
        {System("QOR_Win98SE"), "QOR_WinME|QOR_Win95", 0},
        {System("QOR_Win98"), "QOR_Win98SE", 0},
        {System("QOR_AMD64"), "QOR_AMD64", 1},
        {System("QOR_AMD64"), "QOR_Vista", 0},
        {Flags(0x4000 | 0x80000), "QOR_Vista64", 1},
        {Flags(0x4000 | 0x80000), "QOR_AMD64", 0},
        {System("QOR_Vista64"), "QOR_Vista", 1},
        {System("QOR_Vista32"), "QOR_Vista", 1},
        {System("QOR_2008R2"), "QOR_2008R2^!QOR_AMD64", 1},
        {Flags(0x100), "Unknown_OS", 1},
    };
    for (const Case& c : cases) {
        Rig rig(c.machine);
        EXPECT_EQ(rig.parser.TestCondition(c.condition, nullptr), c.result)
            << c.machine.os << " " << std::hex << c.machine.osFlags.value_or(0) << " ["
            << c.condition << "]";
    }
}

TEST(TestCondition, ColourDepthField) {
    Rig rig;
    struct Case {
        int32_t depth;
        std::string field;
        int result;
    };
    const Case cases[] = {
        {24, "TrueColor", 0},
        {24, "!TrueColor", 1},
        {24, "16 256 64K TrueColor", 0},
        {32, "TrueColor", 1},
        {32, "!TrueColor", 0},
        {8, "256 64K TrueColor", 1},
        {4, "256 64K TrueColor", 0},
        {4, "!16", 0},
        {8, "!16", 1},
        {16, " !16 ", 1},  // trimmed first; 16 bits is "64K"
        {15, "64K", 1},
        {0, "16", 1},
    };
    for (const Case& c : cases) {
        rig.parser.script.colourDepth = c.depth;
        EXPECT_EQ(rig.parser.TestCondition(",," + c.field, nullptr), c.result)
            << c.depth << " bits [" << c.field << "]";
    }
}

TEST(TestCondition, RunOnceOnlyDuringTheFirstRun) {
    Rig rig;
    rig.parser.expr.firstRun = 1;
    EXPECT_EQ(rig.parser.TestCondition(",,,,RunOnce", nullptr), 1);
    rig.parser.expr.firstRun = 0;  // what the end of a run leaves
    EXPECT_EQ(rig.parser.TestCondition(",,,,RunOnce", nullptr), 0);
    EXPECT_EQ(rig.parser.TestCondition(",,,,RUNONCE,,REGWRITE_64KEY", nullptr), 0);
    EXPECT_EQ(rig.parser.TestCondition(",,,,", nullptr), 1);
}

TEST(TestCondition, HardwareField) {
    Rig rig;
    struct Case {
        std::unique_ptr<std::string> key;  // null: never set
        std::string condition;
        int result;
    };
    Case cases[] = {
        {nullptr, ",DEV_0020", 1},
        {std::make_unique<std::string>(""), ",DEV_0020", 1},
        {std::make_unique<std::string>(""), ",!DEV_0020", 1},
        {std::make_unique<std::string>("PCI\\VEN_1002&DEV_0020"), ",DEV_0020", 1},
        {std::make_unique<std::string>("PCI\\VEN_1002&DEV_0020"), ",DEV_0030", 0},
        {std::make_unique<std::string>("PCI\\VEN_1002&DEV_0020"), ",!DEV_0020", 0},
        {std::make_unique<std::string>("PCI\\VEN_1002&DEV_0020"), ",DEV_0030|VEN_1002", 1},
        {std::make_unique<std::string>("PCI\\VEN_1002&DEV_0020"), ",DEV_0030|", 0},
        // "=" separates fields 1 and 2 like a comma.
        {std::make_unique<std::string>("PCI\\VEN_1002&DEV_0020"), "QOR_WinXP=DEV_0020", 1},
        {std::make_unique<std::string>("PCI\\VEN_1002&DEV_0020"), "QOR_WinXP=DEV_0030", 0},
    };
    for (Case& c : cases) {
        const std::string shown = c.key ? *c.key : "(none)";
        rig.parser.script.hardwareKey = std::move(c.key);
        EXPECT_EQ(rig.parser.TestCondition(c.condition, nullptr), c.result)
            << "key " << shown << " [" << c.condition << "]";
    }
}

TEST(TestCondition, ISExecDefersTheLineOnlyWhenTheLineApplies) {
    Rig rig;
    const std::string line = "Execute=setup.exe /s,,,,,,ISExec";
    const std::string other = "Execute=other.exe";
    ASSERT_TRUE(rig.parser.expr.isExecList);
    EXPECT_EQ(rig.parser.TestCondition(",,,,,ISExec", &line), 0);
    EXPECT_EQ(rig.parser.TestCondition("QOR_WinXP,,,,, isexec ,REGWRITE_64KEY", &other), 0);
    EXPECT_EQ(rig.parser.TestCondition(",,,,,ISExec", nullptr), 0);  // stores an empty line
    EXPECT_EQ(rig.parser.TestCondition("QOR_Win95,,,,,ISExec", &line), 0);  // does not apply
    EXPECT_EQ(rig.parser.TestCondition(",,,FALSE,,ISExec", &line), 0);
    EXPECT_EQ(rig.parser.TestCondition(",,,,,ISExecute", &line), 1);
    EXPECT_EQ(rig.parser.expr.isExecList->lines, (std::vector<std::string>{line, other, ""}));
    EXPECT_EQ(rig.parser.TestCondition(",,,,,ISExec", &line), 0);  // stored again each time
    EXPECT_EQ(rig.parser.expr.isExecList->lines.size(), 4u);

    // Once the list is gone (after finalisation) the mark counts as absent.
    rig.parser.expr.isExecList.reset();
    EXPECT_EQ(rig.parser.TestCondition(",,,,,ISExec", &line), 1);
    EXPECT_EQ(rig.parser.TestCondition(",,,,,ISExec,REGWRITE_64KEY,No_Uninstall", &line), 10);
}

TEST(ExplainCondition, GivesTheVerdictWithTheReasonOfTheFirstFieldThatFails) {
    // The hardware key is set, the run is not the first: every field can
    // fail. The platform does not trace; the reason is given all the same.
    const std::string key = "PCI\\VEN_1002&DEV_0020";
    struct Case {
        std::string condition;
        const char* system;
        int32_t depth;  // bits per pixel
        int result;
        const char* reason;  // empty: the line applies
    };
    const Case cases[] = {
        {"", "QOR_WinXP", 32, 1, ""},
        {"QOR_Win98", "QOR_Win98SE", 32, 1, ""},
        {",,,,,,REGWRITE_64KEY,No_Uninstall", "QOR_Vista64", 32, 10, ""},
        {"QOR_Win98", "QOR_WinXP", 32, 0, "QOR_Win98 is false on QOR_WinXP"},
        {"!QOR_Vista", "QOR_Vista64", 32, 0, "!QOR_Vista is false on QOR_Vista64"},
        {" QOR_WinXP| ", "QOR_WinXP", 32, 0, "QOR_WinXP| is false on QOR_WinXP"},  // trimmed; no expression
        {",DEV_0030", "QOR_WinXP", 32, 0, "DEV_0030 is false for the hardware key PCI\\VEN_1002&DEV_0020"},
        {",,256 64K", "QOR_WinXP", 32, 0, "the colour depth TrueColor is not allowed by 256 64K"},
        {",,TrueColor", "QOR_WinXP", 24, 0, "the colour depth 24 bits per pixel is not allowed by TrueColor"},
        {",,!16", "QOR_Win95", 4, 0, "the colour depth 16 is not allowed by !16"},
        {",,,FALSE", "QOR_WinXP", 32, 0, "the switch FALSE is false"},
        {",,,2-2", "QOR_WinXP", 32, 0, "the switch 2-2 is false"},
        {",,,,RunOnce", "QOR_WinXP", 32, 0, "RunOnce, and this is not the first run since the script was loaded"},
        {",,,,Always", "QOR_WinXP", 32, 0, "Always is not RunOnce"},
        // Fields 1 to 5 are all tested; the first that fails is named.
        {"QOR_Win95,DEV_0030,256,FALSE,Always", "QOR_WinXP", 32, 0, "QOR_Win95 is false on QOR_WinXP"},
        {"QOR_WinXP,DEV_0030,256,FALSE,Always", "QOR_WinXP", 32, 0,
         "DEV_0030 is false for the hardware key PCI\\VEN_1002&DEV_0020"},
        {",,256,FALSE,Always", "QOR_WinXP", 32, 0, "the colour depth TrueColor is not allowed by 256"},
        {",,TrueColor,FALSE,Always", "QOR_WinXP", 32, 0, "the switch FALSE is false"},
        {",,,,,ISExec", "QOR_WinXP", 32, 0, "ISExec: handed to the installer to run, not run now"},
        {"QOR_Win95,,,,,ISExec", "QOR_WinXP", 32, 0, "QOR_Win95 is false on QOR_WinXP"},  // not deferred
    };
    const std::string line = "Execute=setup.exe,,,,,ISExec";
    for (const Case& c : cases) {
        Rig rig(System(c.system));
        rig.parser.script.hardwareKey = std::make_unique<std::string>(key);
        rig.parser.script.colourDepth = c.depth;
        rig.parser.expr.firstRun = 0;
        const std::string shown = std::string(c.system) + ", " + std::to_string(c.depth) + " bits [" + c.condition + "]";
        const ConditionContext context = ConditionContextOf(rig.parser.script, rig.parser.expr);
        const ConditionVerdict v = ExplainCondition(context, c.condition, &line);
        EXPECT_EQ(v.result, c.result) << shown;
        EXPECT_EQ(v.reason, c.reason) << shown;
        const bool defers = std::string(c.reason).rfind("ISExec", 0) == 0;
        EXPECT_EQ(v.deferred, defers) << shown;
        EXPECT_EQ(rig.parser.expr.isExecList->lines, defers ? std::vector<std::string>{line} : std::vector<std::string>{})
            << shown;
        // The same test as TestCondition, which records no reason unless a
        // tool traces.
        EXPECT_EQ(rig.parser.TestCondition(c.condition, &line), c.result) << shown;
        EXPECT_FALSE(rig.parser.expr.conditionRejected) << shown;
    }
}

}  // namespace
}  // namespace qor
