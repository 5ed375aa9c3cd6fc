// The emulated registry on its own database file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/emulated/machine/machine.h"
#include "platform/emulated/registry/registry_store.h"
#include "platform/os_flags.h"
#include "platform/platform.h"
#include "test_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace qor::platform;
using qor::platform::emulated::RegistryStore;

class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qor-reg-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    std::string DbPath() const { return (folder_ / "registry.db").string(); }

    static HKEY Create(RegistryStore& store, HKEY root, const std::string& path,
                       uint32_t access = KEY_ALL_ACCESS) {
        HKEY key = 0;
        EXPECT_EQ(store.CreateKey(root, path, access, key), 0) << path;
        return key;
    }
    static void SetString(RegistryStore& store, HKEY key, const std::string& name,
                          const std::string& text) {
        EXPECT_EQ(store.SetValue(key, name, REG_SZ, text.c_str(), uint32_t(text.size() + 1)), 0);
    }
    static bool Exists(RegistryStore& store, HKEY root, const std::string& path,
                       uint32_t access = KEY_READ) {
        HKEY key = 0;
        long rc = store.OpenKey(root, path, access, key);
        if (rc == 0) store.CloseKey(key);
        return rc == 0;
    }
    static std::vector<std::string> SubKeys(RegistryStore& store, HKEY key) {
        std::vector<std::string> names;
        std::string name;
        for (uint32_t i = 0; store.EnumKey(key, i, name) == 0; ++i) names.push_back(name);
        return names;
    }

    fs::path folder_;
};

TEST_F(RegistryStoreTest, NewDatabaseHoldsTheKeysEverySystemHas) {
    for (bool is64 : {false, true}) {
        SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
        fs::remove(DbPath());
        RegistryStore store(DbPath(), is64);
        ASSERT_TRUE(store.IsOpen());
        const uint32_t native = KEY_READ | KEY_WOW64_64KEY;
        for (const char* path :
             {"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
              "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
              "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
              "SYSTEM\\CurrentControlSet"})
            EXPECT_TRUE(Exists(store, HKEY_LOCAL_MACHINE, path, native)) << path;
        EXPECT_TRUE(Exists(store, HKEY_CURRENT_USER, "Software"));
        EXPECT_EQ(Exists(store, HKEY_LOCAL_MACHINE,
                         "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                         native),
                  is64);

        // The default view finds Setup\SourcePath on both kinds of machine.
        HKEY setup = 0;
        ASSERT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE,
                                "Software\\Microsoft\\Windows\\CurrentVersion\\Setup", KEY_READ,
                                setup),
                  0);
        uint32_t type = 0;
        std::vector<uint8_t> data;
        ASSERT_EQ(store.QueryValue(setup, "SourcePath", type, data), 0);
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(std::string(data.begin(), data.end()), std::string("C:\\WINDOWS\\OPTIONS\\CABS\0", 24));
        store.CloseKey(setup);
    }
}

TEST_F(RegistryStoreTest, ReopeningKeepsDataAndDoesNotSeedAgain) {
    {
        RegistryStore store(DbPath(), false);
        HKEY run = Create(store, HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Setup");
        ASSERT_EQ(store.DeleteValue(run, "SourcePath"), 0);
        SetString(store, run, "Other", "x");
        store.CloseKey(run);
    }
    RegistryStore again(DbPath(), false);
    HKEY setup = 0;
    ASSERT_EQ(again.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Setup",
                            KEY_READ, setup),
              0);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    EXPECT_EQ(again.QueryValue(setup, "SourcePath", type, data), long(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(again.QueryValue(setup, "other", type, data), 0);
}

TEST_F(RegistryStoreTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    RegistryStore store(DbPath(), false);
    HKEY drv = Create(store, HKEY_LOCAL_MACHINE, "Software\\MyCo\\Drv");
    SetString(store, drv, "Version", "1.0");
    store.CloseKey(drv);

    HKEY same = Create(store, HKEY_LOCAL_MACHINE, "SOFTWARE\\myco\\DRV");
    SetString(store, same, "VERSION", "2.0");
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(store.QueryValue(same, "version", type, data), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(data.data()), "2.0");
    std::string name;
    ASSERT_EQ(store.EnumValue(same, 0, name), 0);
    EXPECT_EQ(name, "Version");
    EXPECT_EQ(store.EnumValue(same, 1, name), long(ERROR_NO_MORE_ITEMS));
    store.CloseKey(same);

    HKEY software = 0;
    ASSERT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, "software", KEY_READ, software), 0);
    auto names = SubKeys(store, software);
    EXPECT_NE(std::find(names.begin(), names.end(), "MyCo"), names.end());
    store.CloseKey(software);
}

TEST_F(RegistryStoreTest, ErrorCodesFollowTheSystem) {
    RegistryStore store(DbPath(), false);
    HKEY key = 0;
    EXPECT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Missing", KEY_READ, key),
              long(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(store.OpenKey(0x4242, "x", KEY_READ, key), long(ERROR_INVALID_HANDLE));

    Create(store, HKEY_LOCAL_MACHINE, "Software\\Co\\Drv\\Sub");
    EXPECT_EQ(store.DeleteKey(HKEY_LOCAL_MACHINE, "Software\\Co\\Drv", 0), long(ERROR_ACCESS_DENIED));
    EXPECT_EQ(store.DeleteKey(HKEY_LOCAL_MACHINE, "Software\\Co\\Nope", 0), long(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(store.DeleteKey(HKEY_LOCAL_MACHINE, "", 0), long(ERROR_ACCESS_DENIED));
    EXPECT_EQ(store.DeleteKey(HKEY_LOCAL_MACHINE, "software\\co\\drv\\sub", 0), 0);
    EXPECT_FALSE(Exists(store, HKEY_LOCAL_MACHINE, "Software\\Co\\Drv\\Sub"));
    EXPECT_TRUE(Exists(store, HKEY_LOCAL_MACHINE, "Software\\Co\\Drv"));

    // Rights are those the handle was opened with.
    HKEY readOnly = 0;
    ASSERT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Co", KEY_READ, readOnly), 0);
    EXPECT_EQ(store.SetValue(readOnly, "v", REG_SZ, "", 1), long(ERROR_ACCESS_DENIED));
    EXPECT_EQ(store.DeleteValue(readOnly, "v"), long(ERROR_ACCESS_DENIED));
    std::string name;
    HKEY queryOnly = 0;
    ASSERT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Co", KEY_QUERY_VALUE, queryOnly), 0);
    EXPECT_EQ(store.EnumKey(queryOnly, 0, name), long(ERROR_ACCESS_DENIED));

    HKEY writable = Create(store, HKEY_LOCAL_MACHINE, "Software\\Co");
    EXPECT_EQ(store.DeleteValue(writable, "never"), long(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(store.CloseKey(writable), 0);
    EXPECT_EQ(store.CloseKey(writable), long(ERROR_INVALID_HANDLE));
    EXPECT_EQ(store.CloseKey(HKEY_LOCAL_MACHINE), 0);
    EXPECT_EQ(store.CreateKey(HKEY_LOCAL_MACHINE, "Software\\" + std::string(256, 'k'), KEY_ALL_ACCESS, key),
              long(ERROR_INVALID_PARAMETER));
}

TEST_F(RegistryStoreTest, EnumerationIsSortedIgnoringCaseAndFollowsChanges) {
    RegistryStore store(DbPath(), false);
    HKEY co = Create(store, HKEY_CURRENT_USER, "Software\\Co");
    for (const char* name : {"beta", "Alpha", "A_B", "AB", "gamma"}) store.CloseKey(Create(store, co, name));
    // Upper-case order, as the system keeps subkeys: "_" sorts after letters.
    EXPECT_EQ(SubKeys(store, co), (std::vector<std::string>{"AB", "Alpha", "A_B", "beta", "gamma"}));

    // The usual deletion loop: always enumerate index 0 and delete it.
    std::string name;
    int deleted = 0;
    while (store.EnumKey(co, 0, name) == 0 && deleted < 10) {
        ASSERT_EQ(store.DeleteKey(co, name, 0), 0) << name;
        ++deleted;
    }
    EXPECT_EQ(deleted, 5);

    // Values keep the order they were first written in.
    for (const char* v : {"z", "a", "m"}) SetString(store, co, v, v);
    SetString(store, co, "A", "again");
    std::vector<std::string> values;
    for (uint32_t i = 0; store.EnumValue(co, i, name) == 0; ++i) values.push_back(name);
    EXPECT_EQ(values, (std::vector<std::string>{"z", "a", "m"}));
}

TEST_F(RegistryStoreTest, ViewsOfA64BitMachine) {
    struct Case {
        bool is64;
        uint32_t writeView;
        const char* storedAt;  // seen through the native view
    };
    const Case cases[] = {
        {true, 0, "Software\\Wow6432Node\\Co"},
        {true, KEY_WOW64_32KEY, "Software\\Wow6432Node\\Co"},
        {true, KEY_WOW64_64KEY, "Software\\Co"},
        {false, 0, "Software\\Co"},
        {false, KEY_WOW64_64KEY, "Software\\Co"},
        {false, KEY_WOW64_32KEY, "Software\\Co"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.is64 ? "64-bit, view " : "32-bit, view ") + std::to_string(c.writeView));
        fs::remove(DbPath());
        RegistryStore store(DbPath(), c.is64);
        store.CloseKey(Create(store, HKEY_LOCAL_MACHINE, "Software\\Co", KEY_ALL_ACCESS | c.writeView));
        EXPECT_TRUE(Exists(store, HKEY_LOCAL_MACHINE, c.storedAt, KEY_READ | KEY_WOW64_64KEY));
        // The same view finds it again; only HKLM\Software is redirected.
        EXPECT_TRUE(Exists(store, HKEY_LOCAL_MACHINE, "software\\co", KEY_READ | c.writeView));
        if (c.is64 && c.writeView != KEY_WOW64_64KEY) {
            EXPECT_FALSE(Exists(store, HKEY_LOCAL_MACHINE, "Software\\Co", KEY_READ | KEY_WOW64_64KEY));
        }
    }
    RegistryStore store(DbPath(), true);
    store.CloseKey(Create(store, HKEY_CURRENT_USER, "Software\\Co"));
    EXPECT_TRUE(Exists(store, HKEY_CURRENT_USER, "Software\\Co", KEY_READ | KEY_WOW64_64KEY));
    HKEY key = 0;
    EXPECT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, "Software", KEY_READ | KEY_WOW64_64KEY | KEY_WOW64_32KEY, key),
              long(ERROR_INVALID_PARAMETER));
}

// The root views: what is written through HKCR and HKCC is kept at their
// homes, and HKCR finds the user's classes first where the system has them.
TEST_F(RegistryStoreTest, TheClassesRootAndTheCurrentConfigAreViewsOfTheirHomes) {
    using qor::platform::emulated::RegistryViews;
    const uint32_t native = KEY_READ | KEY_WOW64_64KEY;
    for (bool win9x : {false, true}) {
        SCOPED_TRACE(win9x ? "98" : "XP");
        fs::remove(DbPath());
        RegistryStore store(DbPath(), RegistryViews::Of(win9x ? OS_FLAG_WIN98 : OS_FLAG_NT | OS_FLAG_WINXP, false));
        // HKCR writes land under HKLM\Software\Classes.
        HKEY qor = Create(store, HKEY_CLASSES_ROOT, ".qor");
        SetString(store, qor, "", "QorFile");
        store.CloseKey(qor);
        EXPECT_TRUE(Exists(store, HKEY_LOCAL_MACHINE, "Software\\Classes\\.qor", native));
        // A key of the user's classes is found first (2000 and later), and
        // written where it is.
        HKEY user = Create(store, HKEY_CURRENT_USER, "Software\\Classes\\.usr");
        SetString(store, user, "", "Mine");
        store.CloseKey(user);
        HKEY machine = Create(store, HKEY_LOCAL_MACHINE, "Software\\Classes\\.usr");
        SetString(store, machine, "", "Everyone's");
        store.CloseKey(machine);
        HKEY seen = 0;
        ASSERT_EQ(store.OpenKey(HKEY_CLASSES_ROOT, ".USR", KEY_ALL_ACCESS, seen), 0);
        uint32_t type = 0;
        std::vector<uint8_t> data;
        ASSERT_EQ(store.QueryValue(seen, "", type, data), 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(data.data()), win9x ? "Everyone's" : "Mine");
        store.CloseKey(seen);
        // The root lists both trees' keys, each once, in order.
        auto names = SubKeys(store, HKEY_CLASSES_ROOT);
        EXPECT_EQ(names, (std::vector<std::string>{".qor", ".usr"}));
        EXPECT_EQ(store.DeleteKey(HKEY_CLASSES_ROOT, ".qor", 0), 0);
        EXPECT_FALSE(Exists(store, HKEY_LOCAL_MACHINE, "Software\\Classes\\.qor", native));
        // The root itself, or its home through it, is never deleted, even
        // when the home is empty.
        EXPECT_EQ(store.DeleteKey(HKEY_LOCAL_MACHINE, "Software\\Classes\\.usr", 0), 0);
        EXPECT_EQ(store.DeleteKey(HKEY_CLASSES_ROOT, "", 0), long(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(Exists(store, HKEY_LOCAL_MACHINE, "Software\\Classes", native));

        // HKCC is the current hardware profile.
        const char* home = win9x ? "Config\\0001" : "System\\CurrentControlSet\\Hardware Profiles\\Current";
        EXPECT_TRUE(Exists(store, HKEY_LOCAL_MACHINE, home, native));
        HKEY display = Create(store, HKEY_CURRENT_CONFIG, "Display\\Settings");
        SetString(store, display, "Resolution", "1024,768");
        store.CloseKey(display);
        EXPECT_TRUE(Exists(store, HKEY_LOCAL_MACHINE, std::string(home) + "\\Display\\Settings", native));
        EXPECT_EQ(SubKeys(store, HKEY_CURRENT_CONFIG), (std::vector<std::string>{"Display"}));
        // An export of the whole registry lists each key once, at its home.
        std::string all = store.Export("");
        EXPECT_EQ(all.find("[HKEY_CLASSES_ROOT"), std::string::npos);
        EXPECT_EQ(all.find("[HKEY_CURRENT_CONFIG"), std::string::npos);
        std::string exported = store.Export("HKCC\\Display"), header = "[HKEY_LOCAL_MACHINE\\" + std::string(home) + "\\Display]";
        for (auto* text : {&exported, &header})
            std::transform(text->begin(), text->end(), text->begin(), [](unsigned char c) { return std::toupper(c); });
        EXPECT_NE(exported.find(header), std::string::npos) << exported;
    }
}

// HKLM\Software\Classes of each 64-bit system, as a 32-bit program and a
// 64-bit one write it: where the key is kept, and what the other view sees.
TEST_F(RegistryStoreTest, ClassesAreSharedOn7AndRedirectedAndReflectedBefore) {
    using qor::platform::emulated::RegistryViews;
    const uint32_t view64 = KEY_WOW64_64KEY, view32 = KEY_WOW64_32KEY;
    struct Case {
        const char* what;
        uint32_t system;
        HKEY root;
        const char* written;
        uint32_t view;
        std::vector<const char*> keptAt;  // seen through the 64-bit view
        std::vector<const char*> notAt;
    } cases[] = {
        {"7: a 32-bit write of a file type is shared", OS_FLAG_NT | OS_FLAG_2008R2 | OS_FLAG_AMD64,
         HKEY_LOCAL_MACHINE, "Software\\Classes\\.qor", 0, {"Software\\Classes\\.qor"},
         {"Software\\Wow6432Node\\Classes\\.qor"}},
        {"7: through HKCR too", OS_FLAG_NT | OS_FLAG_2008R2 | OS_FLAG_AMD64, HKEY_CLASSES_ROOT, ".qor", 0,
         {"Software\\Classes\\.qor"}, {"Software\\Wow6432Node\\Classes\\.qor"}},
        {"7: an in-process server stays redirected", OS_FLAG_NT | OS_FLAG_2008R2 | OS_FLAG_AMD64,
         HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{1}", 0, {"Software\\Wow6432Node\\Classes\\CLSID\\{1}"},
         {"Software\\Classes\\CLSID\\{1}"}},
        {"Vista: a 32-bit write is redirected and reflected", OS_FLAG_NT | OS_FLAG_VISTA64 | OS_FLAG_AMD64,
         HKEY_LOCAL_MACHINE, "Software\\Classes\\.qor", 0,
         {"Software\\Wow6432Node\\Classes\\.qor", "Software\\Classes\\.qor"}, {}},
        {"Vista: a 64-bit write is reflected into the 32-bit view", OS_FLAG_NT | OS_FLAG_VISTA64 | OS_FLAG_AMD64,
         HKEY_LOCAL_MACHINE, "Software\\Classes\\.qor", view64,
         {"Software\\Wow6432Node\\Classes\\.qor", "Software\\Classes\\.qor"}, {}},
        {"Vista: HKCR of a 32-bit program is the 32-bit Classes", OS_FLAG_NT | OS_FLAG_VISTA64 | OS_FLAG_AMD64,
         HKEY_CLASSES_ROOT, ".qor", view32, {"Software\\Wow6432Node\\Classes\\.qor", "Software\\Classes\\.qor"},
         {}},
        {"Vista: an in-process server is not reflected", OS_FLAG_NT | OS_FLAG_VISTA64 | OS_FLAG_AMD64,
         HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{1}", 0, {"Software\\Wow6432Node\\Classes\\CLSID\\{1}"},
         {"Software\\Classes\\CLSID\\{1}"}},
        {"XP x64: the link Classes\\Wow6432Node is the 32-bit Classes", OS_FLAG_NT | OS_FLAG_AMD64,
         HKEY_LOCAL_MACHINE, "Software\\Classes\\Wow6432Node\\.qor", view64,
         {"Software\\Wow6432Node\\Classes\\.qor"}, {"Software\\Classes\\.qor"}},
        {"Vista: other keys are redirected, not reflected", OS_FLAG_NT | OS_FLAG_VISTA64 | OS_FLAG_AMD64,
         HKEY_LOCAL_MACHINE, "Software\\Co", 0, {"Software\\Wow6432Node\\Co"}, {"Software\\Co"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(DbPath());
        RegistryStore store(DbPath(), RegistryViews::Of(c.system, true));
        HKEY key = Create(store, c.root, c.written, KEY_ALL_ACCESS | c.view);
        SetString(store, key, "Kind", "qor");
        for (const char* at : c.keptAt) {
            HKEY seen = 0;
            ASSERT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, at, KEY_READ | view64, seen), 0) << at;
            uint32_t type = 0;
            std::vector<uint8_t> data;
            EXPECT_EQ(store.QueryValue(seen, "kind", type, data), 0) << at;
            store.CloseKey(seen);
        }
        for (const char* at : c.notAt) EXPECT_FALSE(Exists(store, HKEY_LOCAL_MACHINE, at, KEY_READ | view64)) << at;
        // Deletions are reflected as writes are: nothing of the key is left.
        EXPECT_EQ(store.DeleteValue(key, "Kind"), 0);
        store.CloseKey(key);
        EXPECT_EQ(store.DeleteKey(c.root, c.written, c.view), 0);
        for (const char* at : c.keptAt) EXPECT_FALSE(Exists(store, HKEY_LOCAL_MACHINE, at, KEY_READ | view64)) << at;
    }
}

// Names are limited in characters, as the system counts them: a name of
// letters that take two bytes of UTF-8 is as long as one of ASCII.
TEST_F(RegistryStoreTest, NameLimitsCountCharactersNotBytes) {
    RegistryStore store(DbPath(), false);
    HKEY co = Create(store, HKEY_CURRENT_USER, "Software\\Co");
    struct Case {
        const char* what;
        std::string keyName, valueName;
        long result;
    } cases[] = {
        {"a key name of 200 accented letters", std::string(200, '\xE9'), "v", 0},
        {"a key name of 255 accented letters", std::string(255, '\xE9'), "v", 0},
        {"a key name of 256 letters", std::string(256, 'k'), "v", long(ERROR_INVALID_PARAMETER)},
        {"a key name of 256 accented letters", std::string(256, '\xE9'), "v", long(ERROR_INVALID_PARAMETER)},
        {"a value name of 16383 accented letters", "k", std::string(16383, '\xE9'), 0},
        {"a value name of 16384 letters", "k", std::string(16384, 'v'), long(ERROR_INVALID_PARAMETER)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HKEY key = 0;
        long rc = store.CreateKey(co, c.keyName, KEY_ALL_ACCESS, key);
        if (c.valueName == "v") {
            EXPECT_EQ(rc, c.result);
            EXPECT_EQ(Exists(store, co, c.keyName), c.result == 0);
        } else {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(store.SetValue(key, c.valueName, REG_SZ, "x", 2), c.result);
            uint32_t type = 0;
            std::vector<uint8_t> data;
            EXPECT_EQ(store.QueryValue(key, c.valueName, type, data) == 0, c.result == 0);
        }
        if (key) store.CloseKey(key);
    }
}

// Letters outside ASCII ignore case too, by the letters of the machine's
// code page: é is É on a 1252 machine, ч (0xF7) is Ч (0xD7) on a 1251 one.
TEST_F(RegistryStoreTest, NamesIgnoreTheCaseOfEveryLetterOfTheCodePage) {
    struct Case {
        int codePage;
        std::string written, asked;
    } cases[] = {
        {1252, "Caf\xE9", "CAF\xC9"},
        {1252, "\x9A\x9C\x9E\xFF", "\x8A\x8C\x8E\x9F"},  // š œ ž ÿ
        {1251, "\xF7.txt", "\xD7.TXT"},
        {1253, "\xE1\xE2\xDC", "\xC1\xC2\xA2"},  // α β ά
        {932, "\x82\x81", "\x82\x60"},           // full-width a and A
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        qortest::TestMachine tm;
        {
            std::ofstream ini(tm.HostFolder() + "/machine.ini", std::ios::app);
            ini << "CodePage=" << c.codePage << "\n";
        }
        qor::platform::emulated::UseMachine(tm.HostFolder());
        fs::remove(DbPath());
        RegistryStore store(DbPath(), false);
        HKEY key = Create(store, HKEY_CURRENT_USER, "Software\\" + c.written);
        SetString(store, key, c.written, "1");
        uint32_t type = 0;
        std::vector<uint8_t> data;
        EXPECT_EQ(store.QueryValue(key, c.asked, type, data), 0);
        store.CloseKey(key);
        EXPECT_TRUE(Exists(store, HKEY_CURRENT_USER, "Software\\" + c.asked));
        // One key, spelt as first written.
        HKEY again = Create(store, HKEY_CURRENT_USER, "Software\\" + c.asked);
        std::string name;
        EXPECT_EQ(store.EnumValue(again, 0, name), 0);
        EXPECT_EQ(name, c.written);
        store.CloseKey(again);
    }
    // A trail byte of a double-byte character is no letter: 0x82 0x61 is not
    // 0x82 0x41.
    qortest::TestMachine tm;
    {
        std::ofstream ini(tm.HostFolder() + "/machine.ini", std::ios::app);
        ini << "CodePage=932\n";
    }
    qor::platform::emulated::UseMachine(tm.HostFolder());
    fs::remove(DbPath());
    RegistryStore store(DbPath(), false);
    store.CloseKey(Create(store, HKEY_CURRENT_USER, "Software\\\x83\x61"));
    EXPECT_FALSE(Exists(store, HKEY_CURRENT_USER, "Software\\\x83\x41"));
}

// A database of an earlier build (names folded by ASCII only, HKCR and HKCC
// trees of their own) is brought up to date on first use, nothing lost.
TEST_F(RegistryStoreTest, ADatabaseOfAnEarlierBuildIsBroughtUp) {
    { RegistryStore fresh(DbPath(), false); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
    auto exec = [&](const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
        sqlite3_free(error);
    };
    // HKCR is row 1, HKCC row 6, HKLM row 3, as the earlier build kept them.
    exec("INSERT INTO keys(parent, name, folded) VALUES(1, '.old', '.OLD');"
         "INSERT INTO vals(owner, name, folded, type, data) "
         "  VALUES(last_insert_rowid(), 'Kind', 'KIND', 1, X'6F6C6400');"
         "INSERT INTO keys(parent, name, folded) VALUES(6, 'Display', 'DISPLAY');"
         "INSERT INTO keys(parent, name, folded) "
         "  VALUES((SELECT id FROM keys WHERE parent = 3 AND folded = 'SOFTWARE'), 'Caf\xC3\xA9', 'CAF\xC3\xA9');"
         "DELETE FROM keys WHERE parent IN (SELECT id FROM keys WHERE folded = 'HARDWARE PROFILES');"
         "DELETE FROM keys WHERE folded IN ('CLASSES', 'HARDWARE PROFILES');"
         "PRAGMA user_version = 1;");
    sqlite3_close(db);

    RegistryStore store(DbPath(), false);
    ASSERT_TRUE(store.IsOpen());
    HKEY old = 0;
    ASSERT_EQ(store.OpenKey(HKEY_CLASSES_ROOT, ".old", KEY_READ, old), 0);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    EXPECT_EQ(store.QueryValue(old, "kind", type, data), 0);
    store.CloseKey(old);
    EXPECT_TRUE(Exists(store, HKEY_LOCAL_MACHINE, "Software\\Classes\\.old"));
    EXPECT_TRUE(Exists(store, HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Hardware Profiles\\Current\\Display"));
    EXPECT_TRUE(Exists(store, HKEY_LOCAL_MACHINE, "Software\\CAF\xC9"));
    EXPECT_EQ(store.Export("").find("[HKEY_CLASSES_ROOT"), std::string::npos);
}

TEST_F(RegistryStoreTest, NamesFromScriptsAreDataNotSql) {
    RegistryStore store(DbPath(), false);
    const std::string nasty = "x'); DROP TABLE keys; --";
    HKEY key = Create(store, HKEY_LOCAL_MACHINE, "Software\\" + nasty);
    SetString(store, key, nasty + "%\"_", "v'\"");
    store.CloseKey(key);
    EXPECT_TRUE(Exists(store, HKEY_LOCAL_MACHINE, "Software\\" + nasty));
    EXPECT_TRUE(Exists(store, HKEY_LOCAL_MACHINE, "Software\\Microsoft"));
    // LIKE-style wildcards match nothing else.
    EXPECT_FALSE(Exists(store, HKEY_LOCAL_MACHINE, "Software\\x%"));
}

TEST_F(RegistryStoreTest, ValuesKeepTypeAndBytes) {
    RegistryStore store(DbPath(), false);
    HKEY key = Create(store, HKEY_LOCAL_MACHINE, "Software\\Co");
    const std::vector<uint8_t> bytes = {0x00, 0xff, 0x0a, 0x00};
    ASSERT_EQ(store.SetValue(key, "Bin", REG_BINARY, bytes.data(), uint32_t(bytes.size())), 0);
    ASSERT_EQ(store.SetValue(key, "Empty", REG_BINARY, nullptr, 0), 0);
    EXPECT_EQ(store.SetValue(key, "Bad", REG_BINARY, nullptr, 4), long(ERROR_INVALID_PARAMETER));
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(store.QueryValue(key, "bin", type, data), 0);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(data, bytes);
    ASSERT_EQ(store.QueryValue(key, "Empty", type, data), 0);
    EXPECT_TRUE(data.empty());
    // Overwriting changes the type too.
    uint32_t number = 7;
    ASSERT_EQ(store.SetValue(key, "Bin", REG_DWORD, &number, 4), 0);
    ASSERT_EQ(store.QueryValue(key, "Bin", type, data), 0);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data.size(), 4u);
}

// Text is kept as UTF-8 in the database and handed out in the code page
// (Windows-1252 on a machine that says no other); binary data stays bytes.
TEST_F(RegistryStoreTest, TextIsStoredAsUtf8AndReadInTheCodePage) {
    {
        RegistryStore store(DbPath(), false);
        HKEY key = Create(store, HKEY_LOCAL_MACHINE, "Software\\Caf\xE9");
        const std::string text("\xE9t\xE9", 4);  // with its final zero
        ASSERT_EQ(store.SetValue(key, "Nom\xE9", REG_SZ, text.c_str(), 4), 0);
        const uint8_t bytes[] = {0xE9, 0x00};
        ASSERT_EQ(store.SetValue(key, "Raw", REG_BINARY, bytes, 2), 0);
        uint32_t type = 0;
        std::vector<uint8_t> data;
        ASSERT_EQ(store.QueryValue(key, "Nom\xE9", type, data), 0);
        EXPECT_EQ(std::string(data.begin(), data.end()), text);
        ASSERT_EQ(store.QueryValue(key, "Raw", type, data), 0);
        EXPECT_EQ(data, std::vector<uint8_t>(bytes, bytes + 2));
        std::string name;
        ASSERT_EQ(store.EnumValue(key, 0, name), 0);
        EXPECT_EQ(name, "Nom\xE9");
        EXPECT_NE(store.Export("HKLM\\Software\\Caf\xE9").find("\"Nom\xE9\"=\"\xE9t\xE9\""), std::string::npos);
        store.CloseKey(key);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name, data FROM vals WHERE type = 1 AND name LIKE 'Nom%'", -1, &q, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, 0))), "Nom\xC3\xA9");
    std::string stored(static_cast<const char*>(sqlite3_column_blob(q, 1)), size_t(sqlite3_column_bytes(q, 1)));
    EXPECT_EQ(stored, std::string("\xC3\xA9t\xC3\xA9\0", 6));
    sqlite3_finalize(q);
    sqlite3_close(db);
}

TEST_F(RegistryStoreTest, ExportWritesRegText) {
    RegistryStore store(DbPath(), false);
    HKEY co = Create(store, HKEY_LOCAL_MACHINE, "Software\\Co");
    SetString(store, co, "", "default");
    SetString(store, co, "Path", "C:\\Dir \"q\"");
    uint32_t ten = 10;
    store.SetValue(co, "Count", REG_DWORD, &ten, 4);
    const uint8_t bytes[] = {0x01, 0xff};
    store.SetValue(co, "Bytes", REG_BINARY, bytes, 2);
    store.SetValue(co, "Expand", REG_EXPAND_SZ, "a\0", 2);
    SetString(store, co, "Two\"Lines", "a\r\nb");
    store.CloseKey(Create(store, co, "zeta"));
    store.CloseKey(Create(store, co, "Empty\\Deeper"));
    store.CloseKey(co);

    const std::string expected =
        "REGEDIT4\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Co]\r\n"
        "@=\"default\"\r\n"
        "\"Path\"=\"C:\\\\Dir \\\"q\\\"\"\r\n"
        "\"Count\"=dword:0000000a\r\n"
        "\"Bytes\"=hex:01,ff\r\n"
        "\"Expand\"=hex(2):61,00\r\n"
        "\"Two\\\"Lines\"=hex(1):61,0d,0a,62,00\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Co\\Empty]\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Co\\Empty\\Deeper]\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Co\\zeta]\r\n"
        "\r\n";
    EXPECT_EQ(store.Export("HKLM\\Software\\Co"), expected);
    EXPECT_EQ(store.Export("hkey_local_machine\\SOFTWARE\\co"), expected);
    EXPECT_EQ(store.Export("HKLM\\Software\\Missing"), "");
    EXPECT_EQ(store.Export("HKXX\\Software"), "");

    std::string all = store.Export("");
    for (const char* root : {"[HKEY_LOCAL_MACHINE]\r\n", "[HKEY_CURRENT_USER]\r\n", "[HKEY_CURRENT_USER\\Software]\r\n",
                             "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce]\r\n"})
        EXPECT_NE(all.find(root), std::string::npos) << root;
    EXPECT_NE(all.find(expected.substr(expected.find("[HKEY_LOCAL_MACHINE\\Software\\Co]"))), std::string::npos);
}

TEST_F(RegistryStoreTest, TwoConnectionsShareTheDatabase) {
    RegistryStore engine(DbPath(), false);
    RegistryStore other(DbPath(), false);
    HKEY co = Create(engine, HKEY_LOCAL_MACHINE, "Software\\Co");
    EXPECT_EQ(SubKeys(engine, co), std::vector<std::string>{});

    // A key made by the other process shows up in an enumeration already begun.
    other.CloseKey(Create(other, HKEY_LOCAL_MACHINE, "Software\\Co\\FromOther"));
    EXPECT_EQ(SubKeys(engine, co), std::vector<std::string>{"FromOther"});

    // A key deleted under an open handle takes no new values.
    HKEY held = Create(engine, HKEY_LOCAL_MACHINE, "Software\\Co\\FromOther");
    ASSERT_EQ(other.DeleteKey(HKEY_LOCAL_MACHINE, "Software\\Co\\FromOther", 0), 0);
    EXPECT_EQ(engine.SetValue(held, "v", REG_SZ, "", 1), ERROR_KEY_DELETED);
    HKEY sub = 0;
    EXPECT_NE(engine.CreateKey(held, "Child", KEY_ALL_ACCESS, sub), 0);
    EXPECT_EQ(other.Export("HKLM\\Software\\Co"),
              "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Co]\r\n\r\n");
}

// A number that a connection of its own (another program) reads from the
// database; -1 when it cannot.
int64_t ReadRaw(const std::string& db, const char* sql) {
    sqlite3* handle = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(handle, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
            n = sqlite3_column_int64(q, 0);
        sqlite3_finalize(q);
    }
    sqlite3_close(handle);
    return n;
}

// The engine's connection gathers its changes: other programs see them once
// the batch is committed; every connection of the same process sees them at
// once and never waits for them; a call that fails inside a batch takes
// nothing else of the batch with it.
TEST_F(RegistryStoreTest, BatchedChangesAreCommittedWholeAndSeenByThisProcessAtOnce) {
    const char* const COUNT = "SELECT count(*) FROM vals WHERE name LIKE 'V%'";
    RegistryStore engine(DbPath(), false);
    engine.BatchChanges();
    HKEY co = Create(engine, HKEY_LOCAL_MACHINE, "Software\\Co");
    for (int i = 0; i < 10; ++i) SetString(engine, co, "V" + std::to_string(i), "x");
    HKEY gone = Create(engine, HKEY_LOCAL_MACHINE, "Software\\Co\\Gone");
    ASSERT_EQ(engine.DeleteKey(HKEY_LOCAL_MACHINE, "Software\\Co\\Gone", 0), 0);
    EXPECT_EQ(engine.SetValue(gone, "V99", REG_SZ, "", 1), ERROR_KEY_DELETED);

    // Another connection of this process: the batch is committed first.
    RegistryStore other(DbPath(), false);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    HKEY seen = 0;
    ASSERT_EQ(other.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Co", KEY_ALL_ACCESS, seen), 0);
    EXPECT_EQ(other.QueryValue(seen, "V9", type, data), 0);
    EXPECT_EQ(ReadRaw(DbPath(), COUNT), 10);
    EXPECT_FALSE(Exists(other, HKEY_LOCAL_MACHINE, "Software\\Co\\Gone"));
    // And it writes without waiting for the engine's next batch.
    SetString(engine, co, "V10", "x");
    SetString(other, seen, "V11", "y");
    EXPECT_EQ(ReadRaw(DbPath(), COUNT), 12);

    SetString(engine, co, "V12", "x");
    RegistryStore::CommitPending();
    EXPECT_EQ(ReadRaw(DbPath(), COUNT), 13);
}

// A connection remembers the keys it walked to; a key deleted and made
// again, here or by another program, is the new key, never the old one.
TEST_F(RegistryStoreTest, AKeyDeletedAndMadeAgainIsTheNewKey) {
    RegistryStore engine(DbPath(), false);
    engine.BatchChanges();
    RegistryStore other(DbPath(), false);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    for (RegistryStore* deleter : {&engine, &other}) {
        HKEY key = Create(engine, HKEY_LOCAL_MACHINE, "Software\\Co\\Drv");
        SetString(engine, key, "Old", "1");
        engine.CloseKey(key);
        ASSERT_EQ(deleter->DeleteKey(HKEY_LOCAL_MACHINE, "Software\\Co\\Drv", 0), 0);
        other.CloseKey(Create(other, HKEY_LOCAL_MACHINE, "Software\\Co\\Drv"));
        key = Create(engine, HKEY_LOCAL_MACHINE, "SOFTWARE\\co\\drv");
        SetString(engine, key, "New", "2");
        engine.CloseKey(key);
        HKEY seen = 0;
        ASSERT_EQ(other.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Co\\Drv", KEY_READ, seen), 0);
        EXPECT_EQ(other.QueryValue(seen, "New", type, data), 0);
        EXPECT_EQ(other.QueryValue(seen, "Old", type, data), long(ERROR_FILE_NOT_FOUND));
        other.CloseKey(seen);
        ASSERT_EQ(other.DeleteKey(HKEY_LOCAL_MACHINE, "Software\\Co\\Drv", 0), 0);
    }
}

// A process killed with a batch open loses at most that batch: what reached
// the database is the first changes of the run without a gap, in a database
// that is intact.
TEST_F(RegistryStoreTest, AKilledWriterLosesItsOpenBatchWhole) {
    const int WRITTEN = 25000;
    { RegistryStore made(DbPath(), false); }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RegistryStore engine(DbPath(), false);
        engine.BatchChanges();
        HKEY key = 0;
        if (engine.CreateKey(HKEY_LOCAL_MACHINE, "Software\\Co", KEY_ALL_ACCESS, key) != 0) _exit(2);
        for (int i = 0; i < WRITTEN; ++i) {
            std::string name = "V" + std::to_string(i);
            if (engine.SetValue(key, name, REG_SZ, "x", 2) != 0) _exit(3);
        }
        _exit(0);  // no destructor: as if killed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    RegistryStore after(DbPath(), false);
    ASSERT_TRUE(after.IsOpen()) << after.Problem();
    const int64_t kept = ReadRaw(DbPath(), "SELECT count(*) FROM vals WHERE name LIKE 'V%'");
    // Batches end at 10 000 changes at the latest, so fewer are lost.
    EXPECT_GT(kept, WRITTEN - 10000);
    EXPECT_EQ(ReadRaw(DbPath(), "SELECT max(CAST(substr(name, 2) AS INTEGER)) + 1 FROM vals WHERE name LIKE 'V%'"),
              kept);
}

// A batch the disk cannot take is lost whole, and the loss is told once:
// the engine's caller must not hear of success for changes that are gone.
TEST_F(RegistryStoreTest, ABatchTheDiskCannotTakeIsReportedLost) {
    { RegistryStore made(DbPath(), false); }
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        RegistryStore engine(DbPath(), false);
        engine.BatchChanges();
        HKEY key = 0;
        if (engine.CreateKey(HKEY_LOCAL_MACHINE, "Software\\Co", KEY_ALL_ACCESS, key) != 0) _exit(2);
        RegistryStore::CommitPending();
        if (!RegistryStore::KeptEverything()) _exit(3);
        // Files may grow by 64 KiB at most from here: a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1 << 16, 1 << 16};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
        // A batch the disk still takes: none of it is lost, now or later.
        for (int i = 0; i < 50; ++i)
            if (engine.SetValue(key, "K" + std::to_string(i), REG_DWORD, "\1\0\0\0", 4) != 0) _exit(6);
        RegistryStore::CommitPending();
        if (!RegistryStore::KeptEverything()) _exit(7);
        // More changes than a batch holds: one batch is committed inside the
        // call that fills it (which then fails itself), the rest at the end.
        const std::string data(20, 'x');
        std::set<std::string> done;
        for (int i = 0; i < 12000; ++i) {
            const std::string name = "V" + std::to_string(i);
            if (engine.SetValue(key, name, REG_SZ, data.c_str(), uint32_t(data.size() + 1)) == 0) done.insert(name);
        }
        RegistryStore::CommitPending();
        std::vector<LostRegistryChange> lost;
        const bool kept = RegistryStore::KeptEverything(&lost);
        std::vector<LostRegistryChange> again;
        const bool keptAgain = RegistryStore::KeptEverything(&again);
        // done count, the two answers, then a line per lost change:
        // "<kind> <error> <reported done> <key>\<value>".
        std::string out = std::to_string(done.size()) + " " + std::to_string(kept) + " " +
                          std::to_string(keptAgain && again.empty()) + "\n";
        for (const LostRegistryChange& l : lost)
            out += std::to_string(l.kind) + " " + std::to_string(l.error) + " " +
                   std::to_string(done.count(l.value)) + " " + l.key + "\\" + l.value + "\n";
        if (write(report[1], out.data(), out.size()) != ssize_t(out.size())) _exit(5);
        _exit(0);
    }
    close(report[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::istringstream in(got);
    int64_t done = 0, kept = 1, toldOnce = 0;
    ASSERT_TRUE(in >> done >> kept >> toldOnce) << got;
    const int64_t stored = ReadRaw(DbPath(), "SELECT count(*) FROM vals WHERE name LIKE 'V%'");
    ASSERT_LT(stored, done) << "the disk took every change: no loss to report";
    EXPECT_EQ(kept, 0) << "changes reported done were lost without a word";
    EXPECT_EQ(toldOnce, 1) << "the loss is told once";
    // Each value reported done and not in the registry is named lost, once,
    // as the call named it; nothing else is.
    std::set<std::string> lostNames;
    std::string sql = "SELECT count(*) FROM vals WHERE name IN (''";
    for (int kind, error, reportedDone; in >> kind >> error >> reportedDone;) {
        std::string target;
        in >> target;
        SCOPED_TRACE(target);
        EXPECT_EQ(kind, LostRegistryChange::VALUE_WRITTEN);
        EXPECT_TRUE(error == ERROR_DISK_FULL || error == ERROR_REGISTRY_IO_FAILED) << error;
        EXPECT_EQ(reportedDone, 1) << "a call that failed is its caller's to report";
        ASSERT_EQ(target.rfind("HKLM\\Software\\Co\\V", 0), 0u);
        const std::string value = target.substr(std::string("HKLM\\Software\\Co\\").size());
        EXPECT_TRUE(lostNames.insert(value).second) << "named twice";
        sql += ",'" + value + "'";
    }
    sql += ")";
    EXPECT_EQ(int64_t(lostNames.size()), done - stored) << "not every lost value is named";
    EXPECT_EQ(ReadRaw(DbPath(), sql.c_str()), 0) << "a value named lost is in the registry";
}

// The machine commits the engine's batch before it changes anything else,
// starts or waits for anything, and when the engine returns to its caller:
// no program and no log written next sees less than the engine was told.
TEST(RegistryBatches, TheMachineCommitsThemBeforeAnythingElseHappens) {
    qortest::TestMachine tm;
    Services& os = BuiltIn();
    const std::string db = tm.HostFolder() + "/registry.db";
    struct Case {
        const char* what;
        std::function<void()> then;
    } cases[] = {
        {"a folder made", [&] { os.CreateDirectoryA("C:\\Co"); }},
        {"a file made", [&] { os.CreateFileA("C:\\Co\\a.txt", GENERIC_WRITE, 0, CREATE_ALWAYS); }},
        {"a wait", [&] { os.Sleep(0); }},
        {"the engine returning", [&] {
             std::vector<LostRegistryChange> lost;
             os.CommitRegistryChanges(lost);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "Batched" + std::to_string(n++);
        HKEY key = 0;
        ASSERT_EQ(os.RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Co", KEY_WRITE, key), 0);
        ASSERT_EQ(os.RegSetValueExA(key, name, REG_SZ, "x", 2), 0);
        os.RegCloseKey(key);
        c.then();
        const std::string sql = "SELECT count(*) FROM vals WHERE name = '" + name + "'";
        EXPECT_EQ(ReadRaw(db, sql.c_str()), 1);
    }
}

TEST_F(RegistryStoreTest, ADamagedFileIsNotOpenedNorOverwritten) {
    {
        std::ofstream bad(DbPath(), std::ios::binary);
        bad << std::string(4096, 'x');
    }
    RegistryStore store(DbPath(), false);
    EXPECT_FALSE(store.IsOpen());
    HKEY key = 0;
    EXPECT_NE(store.OpenKey(HKEY_LOCAL_MACHINE, "Software", KEY_READ, key), 0);
    EXPECT_EQ(store.Export(""), "");
    std::ifstream in(DbPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), std::string(4096, 'x'));

    RegistryStore nowhere((folder_ / "no" / "such" / "registry.db").string(), false);
    EXPECT_FALSE(nowhere.IsOpen());
}

// A registry file that is no registry this build can use is refused whole:
// every call says ERROR_REGISTRY_CORRUPT, and the file stays as it was.
TEST(RegistryStoreDamage, AFileThatIsNoUsableRegistryIsRefusedAndKept) {
    std::string pattern = (fs::temp_directory_path() / "qor-regbad-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string db = pattern + "/registry.db";
    auto sqlite = [&](const std::string& sql) {
        sqlite3* handle = nullptr;
        bool ok = sqlite3_open(db.c_str(), &handle) == SQLITE_OK &&
                  sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(handle);
        return ok;
    };
    auto slurp = [&] {
        std::ifstream in(db, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    auto write = [&](const std::string& bytes) { std::ofstream(db, std::ios::binary) << bytes; };
    struct Case {
        const char* what;
        std::function<bool()> make;
        const char* problem;
    } cases[] = {
        {"garbage", [&] { write(std::string(5000, 'x') + "not a database"); return true; },
         "is not a registry database"},
        {"a later schema version",
         [&] {
             { RegistryStore fresh(db, false); }
             return sqlite("PRAGMA user_version = 99");
         },
         "schema version 99"},
        {"another program's database", [&] { return sqlite("CREATE TABLE notes(text)"); },
         "not a registry"},
        {"a schema version below any", [&] {
             { RegistryStore fresh(db, false); }
             return sqlite("PRAGMA user_version = -1");
         },
         "schema version -1"},
        // A new registry never stands under its name before it is whole, so
        // an empty file is a cut copy or a full disk, not a registry to make.
        {"an empty file", [&] { write(""); return true; }, "is empty (0 bytes)"},
        {"pages overwritten",
         [&] {
             {
                 RegistryStore fresh(db, false);
                 HKEY key = 0;
                 fresh.CreateKey(HKEY_LOCAL_MACHINE, "Software\\Co", KEY_ALL_ACCESS, key);
                 std::string big(3000, 'v');
                 for (int i = 0; i < 200; ++i)
                     fresh.SetValue(key, "V" + std::to_string(i), REG_SZ, big.c_str(), uint32_t(big.size() + 1));
             }
             if (!sqlite("PRAGMA wal_checkpoint(TRUNCATE)")) return false;
             std::fstream f(db, std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(4096 * 3);
             f << std::string(4096 * 20, '\x5a');
             return bool(f);
         },
         "is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(db);
        fs::remove(db + "-wal");
        fs::remove(db + "-shm");
        ASSERT_TRUE(c.make());
        std::string bytes = slurp();
        RegistryStore store(db, false);
        EXPECT_FALSE(store.IsOpen());
        EXPECT_NE(store.Problem().find(c.problem), std::string::npos) << store.Problem();
        HKEY key = 0;
        EXPECT_EQ(store.CreateKey(HKEY_LOCAL_MACHINE, "Software\\New", KEY_ALL_ACCESS, key),
                  ERROR_REGISTRY_CORRUPT);
        uint32_t type = 0;
        std::vector<uint8_t> data;
        EXPECT_EQ(store.QueryValue(HKEY_LOCAL_MACHINE, "x", type, data), ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(slurp(), bytes);
    }
    std::error_code ec;
    fs::remove_all(pattern, ec);
}

}  // namespace

namespace {

// A batch older than its age bound is committed with the next change, so
// another program reading the registry sees a quiet run's changes within
// that bound, not only at the run's end.
TEST_F(RegistryStoreTest, ABatchIsCommittedOnceItIsOlderThanItsAgeBound) {
    const char* const COUNT = "SELECT count(*) FROM vals WHERE name LIKE 'Aged%'";
    RegistryStore engine(DbPath(), false);
    engine.BatchChanges();
    HKEY co = Create(engine, HKEY_LOCAL_MACHINE, "Software\\Co");
    SetString(engine, co, "Aged0", "x");
    EXPECT_EQ(ReadRaw(DbPath(), COUNT), 0);  // young: still gathering
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    SetString(engine, co, "Aged1", "x");
    EXPECT_EQ(ReadRaw(DbPath(), COUNT), 2);
}

}  // namespace
