// The entry in the list of installed programs: its answer tells whether both
// values are really in the registry.
#include <gtest/gtest.h>

#include "forwarding_services.h"
#include "frame/parser.h"
#include "test_machine.h"

namespace {

using namespace qor::platform;
using qor::CSetupINIParser;
using qortest::TestMachine;

// The last part is the name both tests pass to RegisterUninstall, so the two have to change
// together.
const std::string KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Disp";

// Refuses to set the value named `refused`.
class RefusingValue : public qortest::ForwardingServices {
public:
    std::string refused;
    long RegSetValueExA(HKEY key, const std::string& name, uint32_t type, const void* data,
                        uint32_t size) override {
        // A refused value never reaches the test machine's registry, so the checks in the test
        // find it absent.
        if (name == refused) return long(ERROR_ACCESS_DENIED);
        return ForwardingServices::RegSetValueExA(key, name, type, data, size);
    }
};

TEST(RegisterUninstall, AnswersOneOnlyWhenBothValuesWereWritten) {
    for (const char* refused : {"", "UninstallString", "DisplayName"}) {
        TestMachine tm;
        // Nothing hands the shim to the parser; it acts by being alive during the call.
        RefusingValue shim;
        shim.refused = refused;
        CSetupINIParser p;
        p.expr.commandFilter = "All";
        EXPECT_EQ(p.RegisterUninstall("Disp", "QORUNINSTSTR", nullptr), *refused ? 0 : 1) << refused;
        // With UninstallString refused, DisplayName must still be there: one failed value turns
        // the answer to 0 but does not keep the other from being written.
        EXPECT_EQ(tm.RegString(KEY, "DisplayName").has_value(), std::string(refused) != "DisplayName");
    }
}

TEST(RegisterUninstall, OnA64BitSystemTheValuesLandInThe32BitView) {
    qortest::Settings settings;
    settings.os = "QOR_Vista64";
    TestMachine tm(settings);
    CSetupINIParser p;
    p.expr.commandFilter = "All";
    EXPECT_EQ(p.RegisterUninstall("Disp", "undo.exe", nullptr), 1);
    EXPECT_EQ(tm.RegString(KEY, "UninstallString"), "undo.exe");
    // The extra argument reads the 64-bit view, which must not hold the value.
    EXPECT_FALSE(tm.RegString(KEY, "UninstallString", true));
}

}  // namespace
