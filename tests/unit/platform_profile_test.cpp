// The profile service of the emulated machine: its reuse of a parsed file.
// The reading and writing rules of the Windows profile functions that scripts
// depend on are checked by the shared tables of tests/windows_behaviour.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "test_machine.h"

namespace {

using namespace qor::platform;
using qortest::Crlf;
using qortest::TestMachine;

std::string Read(const std::string& section, const std::string& key, const std::string& file,
                 uint32_t size = 1024, const std::string& fallback = "dflt") {
    std::string answer;
    uint32_t n = BuiltIn().GetPrivateProfileStringA(section, key, fallback, answer, size, file);
    EXPECT_EQ(n, answer.size());
    return answer;
}

TEST(PlatformProfile, SeesEveryChangeOfTheFile) {
    // The parsed form is reused between reads; a change must still show.
    TestMachine tm;
    tm.WriteFile("C:\\w.ini", Crlf({"[S]", "k=1"}));
    EXPECT_EQ(Read("S", "k", "C:\\w.ini"), "1");
    tm.WriteFile("C:\\w.ini", Crlf({"[S]", "k=2"}));
    EXPECT_EQ(Read("S", "k", "C:\\w.ini"), "2");
    ASSERT_TRUE(BuiltIn().WritePrivateProfileStringA("S", "k", "3", "C:\\w.ini"));
    EXPECT_EQ(Read("S", "k", "C:\\w.ini"), "3");
}

}  // namespace
