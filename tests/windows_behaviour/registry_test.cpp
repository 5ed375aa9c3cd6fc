// The registry as the Windows registry functions keep it: values of each
// type, names that ignore case, enumeration to ERROR_NO_MORE_ITEMS, keys
// deleted in the view asked for. Run on every backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "windows_behaviour.h"

namespace {

using namespace qor::platform;
using qortest::ScratchFolder;

TEST(WindowsRegistry, ValuesAndKeysRoundTripInTheAskedView) {
    ScratchFolder machine;  // on the emulated side, a fresh machine with its own registry
    Services& os = Active();
    const HKEY hkcu = HKEY_CURRENT_USER;
    const std::string base = "Software\\QORWinTest";
    os.RegDeleteKeyExA(hkcu, base + "\\Sub", 0);
    os.RegDeleteKeyExA(hkcu, base, 0);

    HKEY key = 0;
    ASSERT_EQ(os.RegCreateKeyExA(hkcu, base + "\\Sub", KEY_ALL_ACCESS | KEY_WOW64_64KEY, key), 0);
    const char text[] = "C:\\Drv";
    const uint32_t number = 0x12345678;
    std::vector<uint8_t> big(100000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(os.RegSetValueExA(key, "Path", REG_SZ, text, sizeof text), 0);
    EXPECT_EQ(os.RegSetValueExA(key, "Count", REG_DWORD, &number, 4), 0);
    EXPECT_EQ(os.RegSetValueExA(key, "Blob", REG_BINARY, big.data(), uint32_t(big.size())), 0);

    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(os.RegQueryValueExA(key, "path", type, data), 0);
    EXPECT_EQ(type, uint32_t(REG_SZ));
    EXPECT_EQ(std::string(data.begin(), data.end()), std::string(text, sizeof text));
    ASSERT_EQ(os.RegQueryValueExA(key, "Count", type, data), 0);
    EXPECT_EQ(type, uint32_t(REG_DWORD));
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[0], 0x78);
    ASSERT_EQ(os.RegQueryValueExA(key, "Blob", type, data), 0);
    EXPECT_EQ(data, big);
    EXPECT_EQ(os.RegQueryValueExA(key, "Missing", type, data), long(ERROR_FILE_NOT_FOUND));

    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; os.RegEnumValueA(key, i, name) == 0; ++i) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Blob", "Count", "Path"}));
    EXPECT_EQ(os.RegEnumValueA(key, 3, name), long(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(os.RegDeleteValueA(key, "Count"), 0);
    EXPECT_EQ(os.RegQueryValueExA(key, "Count", type, data), long(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(os.RegCloseKey(key), 0);

    HKEY parent = 0;
    ASSERT_EQ(os.RegOpenKeyExA(hkcu, base, KEY_READ, parent), 0);
    EXPECT_EQ(os.RegEnumKeyExA(parent, 0, name), 0);
    EXPECT_EQ(name, "Sub");
    EXPECT_EQ(os.RegEnumKeyExA(parent, 1, name), long(ERROR_NO_MORE_ITEMS));
    os.RegCloseKey(parent);

    EXPECT_EQ(os.RegDeleteKeyExA(hkcu, base + "\\Sub", KEY_WOW64_64KEY), 0);
    EXPECT_EQ(os.RegOpenKeyExA(hkcu, base + "\\Sub", KEY_READ, key), long(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(os.RegDeleteKeyExA(hkcu, base, 0), 0);
}

}  // namespace
