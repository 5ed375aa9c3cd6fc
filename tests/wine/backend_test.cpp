// The Win32 backend on the real API: the Windows behaviour that the emulated
// machine copies (error codes, temporary names, profile rules, processes,
// registry), checked where it comes from.
#include "platform/win32/win32_services.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "win32_support.h"

namespace {

using qor::platform::Services;
using qor::platform::win32::Backend;
using qorwin::FreshFolder;
using qorwin::ReadBytes;
using qorwin::WriteWhole;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ------------------------------------------------------------------ files

struct FileCase {
    const char* name;
    std::function<void(const std::string& dir)> setup;
    std::function<bool(Services& os, const std::string& dir)> act;
    bool ok;
    DWORD error;  // when !ok
    std::function<void(const std::string& dir)> check;
};

TEST(Win32Files, ResultsAndErrorCodesFollowTheWindowsTable) {
    auto nothing = [](const std::string&) {};
    auto file = [](const char* name, const char* bytes, bool readOnly = false) {
        return [=](const std::string& dir) {
            std::string path = dir + "\\" + name;
            ASSERT_TRUE(WriteWhole(path, bytes));
            if (readOnly) ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
        };
    };
    const std::vector<FileCase> cases = {
        {"CreateDirectory with a missing parent", nothing,
         [](Services& os, const std::string& d) { return os.CreateDirectoryA(d + "\\a\\b"); }, false,
         ERROR_PATH_NOT_FOUND, nullptr},
        {"CreateDirectory of an existing folder", nothing,
         [](Services& os, const std::string& d) { return os.CreateDirectoryA(d); }, false,
         ERROR_ALREADY_EXISTS, nullptr},
        {"CreateDirectory of a new folder", nothing,
         [](Services& os, const std::string& d) { return os.CreateDirectoryA(d + "\\New"); }, true, 0,
         [](const std::string& d) {
             EXPECT_NE(::GetFileAttributesA((d + "\\new").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
         }},
        {"DeleteFile of a read-only file", file("ro.txt", "x", true),
         [](Services& os, const std::string& d) { return os.DeleteFileA(d + "\\ro.txt"); }, false,
         ERROR_ACCESS_DENIED, nullptr},
        {"DeleteFile of a missing file", nothing,
         [](Services& os, const std::string& d) { return os.DeleteFileA(d + "\\none.txt"); }, false,
         ERROR_FILE_NOT_FOUND, nullptr},
        {"RemoveDirectory of a missing folder", nothing,
         [](Services& os, const std::string& d) { return os.RemoveDirectoryA(d + "\\none"); }, false,
         ERROR_FILE_NOT_FOUND, nullptr},
        {"RemoveDirectory of a folder that is not empty", file("in.txt", "x"),
         [](Services& os, const std::string& d) { return os.RemoveDirectoryA(d); }, false,
         ERROR_DIR_NOT_EMPTY, nullptr},
        {"CopyFile from a missing source", nothing,
         [](Services& os, const std::string& d) {
             return os.CopyFileA(d + "\\none.txt", d + "\\to.txt", false);
         },
         false, ERROR_FILE_NOT_FOUND,
         [](const std::string& d) {
             EXPECT_EQ(::GetFileAttributesA((d + "\\to.txt").c_str()), INVALID_FILE_ATTRIBUTES);
         }},
        {"CopyFile onto a read-only file",
         [](const std::string& d) {
             ASSERT_TRUE(WriteWhole(d + "\\from.txt", "new"));
             ASSERT_TRUE(WriteWhole(d + "\\to.txt", "old"));
             ::SetFileAttributesA((d + "\\to.txt").c_str(), FILE_ATTRIBUTE_READONLY);
         },
         [](Services& os, const std::string& d) {
             return os.CopyFileA(d + "\\from.txt", d + "\\to.txt", false);
         },
         false, ERROR_ACCESS_DENIED,
         [](const std::string& d) {
             std::string bytes;
             ASSERT_TRUE(ReadBytes(d + "\\to.txt", bytes));
             EXPECT_EQ(bytes, "old");
         }},
        {"CopyFile onto an existing file when asked to fail", file("to.txt", "old"),
         [](Services& os, const std::string& d) {
             WriteWhole(d + "\\from.txt", "new");
             return os.CopyFileA(d + "\\from.txt", d + "\\to.txt", true);
         },
         false, ERROR_FILE_EXISTS, nullptr},
        {"CopyFile replaces a writable file", file("to.txt", "old"),
         [](Services& os, const std::string& d) {
             WriteWhole(d + "\\from.txt", "new");
             return os.CopyFileA(d + "\\from.txt", d + "\\to.txt", false);
         },
         true, 0,
         [](const std::string& d) {
             std::string bytes;
             ASSERT_TRUE(ReadBytes(d + "\\to.txt", bytes));
             EXPECT_EQ(bytes, "new");
         }},
        {"MoveFileEx replaces an existing file", file("to.txt", "old"),
         [](Services& os, const std::string& d) {
             WriteWhole(d + "\\from.txt", "new");
             return os.MoveFileExA(d + "\\from.txt", d + "\\to.txt", MOVEFILE_REPLACE_EXISTING);
         },
         true, 0,
         [](const std::string& d) {
             std::string bytes;
             ASSERT_TRUE(ReadBytes(d + "\\to.txt", bytes));
             EXPECT_EQ(bytes, "new");
             EXPECT_EQ(::GetFileAttributesA((d + "\\from.txt").c_str()), INVALID_FILE_ATTRIBUTES);
         }},
        {"CreateFile CREATE_NEW of an existing file", file("a.txt", "x"),
         [](Services& os, const std::string& d) {
             return os.CreateFileA(d + "\\a.txt", GENERIC_WRITE, 0, CREATE_NEW) != nullptr;
         },
         false, ERROR_FILE_EXISTS, nullptr},
        {"CreateFile OPEN_EXISTING of a missing file", nothing,
         [](Services& os, const std::string& d) {
             return os.CreateFileA(d + "\\none.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING) !=
                    nullptr;
         },
         false, ERROR_FILE_NOT_FOUND, nullptr},
        {"GetFileAttributes of a missing path", nothing,
         [](Services& os, const std::string& d) {
             return os.GetFileAttributesA(d + "\\none") != INVALID_FILE_ATTRIBUTES;
         },
         false, ERROR_FILE_NOT_FOUND, nullptr},
    };
    Services& os = Backend();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = FreshFolder("files");
        c.setup(dir);
        os.SetLastError(0);
        bool ok = c.act(os, dir);
        DWORD error = os.GetLastError();
        EXPECT_EQ(ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
        }
        if (c.check) c.check(dir);
    }
    qorwin::RemoveTree("C:\\qorwin\\files");
}

TEST(Win32Files, AFileHeldOpenElsewhereCanBeReadButNotDeletedOrOverwritten) {
    Services& os = Backend();
    std::string dir = FreshFolder("inuse");
    ASSERT_TRUE(WriteWhole(dir + "\\drv.sys", "loaded"));
    ASSERT_TRUE(WriteWhole(dir + "\\new.sys", "update"));
    {
        auto held = qorwin::HoldInChild(dir + "\\drv.sys");
        ASSERT_TRUE(held);
        EXPECT_FALSE(os.DeleteFileA(dir + "\\drv.sys"));
        EXPECT_EQ(os.GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(os.CopyFileA(dir + "\\new.sys", dir + "\\drv.sys", false));
        EXPECT_EQ(os.GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        auto reader = os.CreateFileA(dir + "\\drv.sys", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        ASSERT_TRUE(reader);
        char buffer[16];
        uint32_t got = 0;
        ASSERT_TRUE(reader->Read(buffer, sizeof buffer, got));
        EXPECT_EQ(std::string(buffer, got), "loaded");
    }
    // Let go, the file is an ordinary one again.
    EXPECT_TRUE(os.CopyFileA(dir + "\\new.sys", dir + "\\drv.sys", false));
    EXPECT_TRUE(os.DeleteFileA(dir + "\\drv.sys"));
    qorwin::RemoveTree(dir);
}

TEST(Win32Files, TempFileNamesAreMadeAsFilesWithAPrefixAndHexDigits) {
    Services& os = Backend();
    std::string dir = FreshFolder("temp");
    std::string first, second;
    uint32_t a = os.GetTempFileNameA(dir, "vga", 0, first);
    uint32_t b = os.GetTempFileNameA(dir, "vga", 0, second);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_NE(Lower(first), Lower(second));
    for (const auto& [path, number] : {std::pair{first, a}, std::pair{second, b}}) {
        SCOPED_TRACE(path);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", number);
        EXPECT_EQ(Lower(path), Lower(dir + "\\vga" + hex + ".tmp"));
        std::string bytes = "?";
        ASSERT_TRUE(ReadBytes(path, bytes));
        EXPECT_EQ(bytes, "");
    }
    EXPECT_EQ(os.GetTempFileNameA(dir + "\\missing", "vga", 0, first), 0u);
    qorwin::RemoveTree(dir);
}

TEST(Win32Files, AnOpenFileReadsWritesSeeksAndCuts) {
    Services& os = Backend();
    std::string dir = FreshFolder("handle");
    std::string path = dir + "\\f.bin";
    {
        auto f = os.CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
        ASSERT_TRUE(f);
        std::string big(200000, 'x');
        ASSERT_TRUE(f->Write(big.data(), static_cast<uint32_t>(big.size())));
        EXPECT_EQ(f->Size(), 200000);
        ASSERT_TRUE(f->Seek(5));
        ASSERT_TRUE(f->Write("abc", 3));
        ASSERT_TRUE(f->Seek(10));
        ASSERT_TRUE(f->SetEnd());
        EXPECT_EQ(f->Size(), 10);
        ASSERT_TRUE(f->Flush());
        ASSERT_TRUE(f->Seek(0));
        char buffer[32];
        uint32_t got = 0;
        ASSERT_TRUE(f->Read(buffer, sizeof buffer, got));
        EXPECT_EQ(std::string(buffer, got), "xxxxxabcxx");
        ASSERT_TRUE(f->Read(buffer, sizeof buffer, got));
        EXPECT_EQ(got, 0u);  // the end of the file
    }
    // The handle is closed with the object: the file can go.
    EXPECT_TRUE(os.DeleteFileA(path));
    qorwin::RemoveTree(dir);
}

TEST(Win32Files, FindFilesGivesEveryEntryWithItsAttributesAndSize) {
    Services& os = Backend();
    std::string dir = FreshFolder("find");
    ASSERT_TRUE(WriteWhole(dir + "\\One.txt", "12345"));
    ::CreateDirectoryA((dir + "\\Sub").c_str(), nullptr);
    std::vector<qor::platform::FindData> found = os.FindFiles(dir + "\\*.*");
    std::map<std::string, qor::platform::FindData> byName;
    for (const auto& f : found) byName[f.name] = f;
    ASSERT_EQ(byName.size(), 4u) << "., .., One.txt and Sub";
    EXPECT_TRUE(byName.count(".") && byName.count(".."));
    EXPECT_EQ(byName["One.txt"].size, 5u);
    EXPECT_EQ(byName["One.txt"].attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(byName["Sub"].attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_TRUE(os.FindFiles(dir + "\\missing\\*.*").empty());
    qorwin::RemoveTree(dir);
}

// ---------------------------------------------------------------- profiles

TEST(Win32Profile, ReadingFollowsTheRulesScriptsRelyOn) {
    Services& os = Backend();
    std::string dir = FreshFolder("profile");
    std::string ini = dir + "\\read.ini";
    ASSERT_TRUE(WriteWhole(ini,
                           "[Strings]\r\n"
                           "  Key1 =  value one  \r\n"
                           "Quoted=\"in quotes\"\r\n"
                           "Single='single'\r\n"
                           ";C=x\r\n"
                           "Semi=a;b\r\n"
                           "NoEquals\r\n"
                           "[  Spaced  ]\r\n"
                           "k=v\r\n"
                           "[strings]\r\n"
                           "Later=never\r\n"));
    struct Case {
        const char* section;
        const char* key;
        uint32_t size;
        const char* answer;
    };
    const Case cases[] = {
        {"Strings", "Key1", 1024, "value one"},
        {"STRINGS", "kEY1", 1024, "value one"},  // section and key ignore case
        {"Strings", "Quoted", 1024, "in quotes"},
        {"Strings", "Single", 1024, "single"},
        {"Strings", ";C", 1024, "x"},              // a line with ";" first is a key
        {"Strings", "Semi", 1024, "a;b"},          // ";" inside a value stays
        {"Strings", "NoEquals", 1024, "default"},  // no "=", no key
        {"Spaced", "k", 1024, "v"},
        {"Strings", "Later", 1024, "default"},  // the first section of a name wins
        {"Strings", "Key1", 4, "val"},          // cut to the buffer
        {"Missing", "k", 1024, "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        std::string answer;
        uint32_t n = os.GetPrivateProfileStringA(c.section, c.key, "default", answer, c.size, ini);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(n, std::string(c.answer).size());
    }
    qorwin::RemoveTree(dir);
}

TEST(Win32Profile, WritingReplacesInPlaceAndAppendsNewSections) {
    Services& os = Backend();
    std::string dir = FreshFolder("profile");
    std::string ini = dir + "\\write.ini";
    ASSERT_TRUE(WriteWhole(ini, "[Main]\r\nKey=1\r\nOther=2\r\n"));
    ASSERT_TRUE(os.WritePrivateProfileStringA("main", "KEY", "new", ini));
    ASSERT_TRUE(os.WritePrivateProfileStringA("Added", "Name", "value", ini));
    std::string bytes;
    ASSERT_TRUE(ReadBytes(ini, bytes));
    EXPECT_EQ(bytes, "[Main]\r\nKey=new\r\nOther=2\r\n[Added]\r\nName=value\r\n");
    // A null value deletes the key, a null key the section.
    ASSERT_TRUE(os.WritePrivateProfileStringA("Main", "Other", nullptr, ini));
    ASSERT_TRUE(os.WritePrivateProfileStringA("Added", nullptr, nullptr, ini));
    ASSERT_TRUE(ReadBytes(ini, bytes));
    EXPECT_EQ(bytes, "[Main]\r\nKey=new\r\n");

    // A bare file name is a file of the Windows folder.
    std::string windowsFile = Backend().GetWindowsDirectoryA() + "\\qorwin_rel.ini";
    ::DeleteFileA(windowsFile.c_str());
    ASSERT_TRUE(os.WritePrivateProfileStringA("S", "K", "v", "qorwin_rel.ini"));
    ASSERT_TRUE(ReadBytes(windowsFile, bytes));
    EXPECT_EQ(bytes, "[S]\r\nK=v\r\n");
    std::string answer;
    EXPECT_EQ(os.GetPrivateProfileStringA("S", "K", "", answer, 64, "qorwin_rel.ini"), 1u);
    EXPECT_EQ(answer, "v");
    ::DeleteFileA(windowsFile.c_str());
    qorwin::RemoveTree(dir);
}

// ---------------------------------------------------------------- registry

TEST(Win32Registry, ValuesAndKeysRoundTripInTheAskedView) {
    Services& os = Backend();
    const qor::platform::HKEY hkcu = reinterpret_cast<qor::platform::HKEY>(HKEY_CURRENT_USER);
    const std::string base = "Software\\QORWinTest";
    os.RegDeleteKeyExA(hkcu, base + "\\Sub", 0);
    os.RegDeleteKeyExA(hkcu, base, 0);

    qor::platform::HKEY key = 0;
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

    qor::platform::HKEY parent = 0;
    ASSERT_EQ(os.RegOpenKeyExA(hkcu, base, KEY_READ, parent), 0);
    EXPECT_EQ(os.RegEnumKeyExA(parent, 0, name), 0);
    EXPECT_EQ(name, "Sub");
    EXPECT_EQ(os.RegEnumKeyExA(parent, 1, name), long(ERROR_NO_MORE_ITEMS));
    os.RegCloseKey(parent);

    EXPECT_EQ(os.RegDeleteKeyExA(hkcu, base + "\\Sub", KEY_WOW64_64KEY), 0);
    EXPECT_EQ(os.RegOpenKeyExA(hkcu, base + "\\Sub", KEY_READ, key), long(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(os.RegDeleteKeyExA(hkcu, base, 0), 0);
}

// --------------------------------------------------------------- processes

TEST(Win32Processes, AProgramGetsItsCommandLineSplitAndIsWaitedFor) {
    Services& os = Backend();
    std::string dir = FreshFolder("process");
    std::string out = dir + "\\args.txt";
    std::string line = "\"" + qorwin::SelfPath() + "\" " + qorwin::CHILD_ARGS + " " + out +
                       " one \"two words\" three";
    auto child = os.CreateProcessA(line, 0);
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->Wait(INFINITE));
    std::string bytes;
    ASSERT_TRUE(ReadBytes(out, bytes));
    // The child runs in the current directory.
    EXPECT_EQ(bytes, "one|two words|three\n" + os.GetCurrentDirectoryA());

    auto sleeper = os.CreateProcessA("\"" + qorwin::SelfPath() + "\" " + qorwin::CHILD_SLEEP + " 3000",
                                     CREATE_NO_WINDOW);
    ASSERT_TRUE(sleeper);
    EXPECT_FALSE(sleeper->Wait(100));  // the bound is kept
    EXPECT_TRUE(sleeper->Wait(INFINITE));

    EXPECT_FALSE(os.CreateProcessA(dir + "\\missing.exe /x", 0));
    EXPECT_EQ(os.GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    qorwin::RemoveTree(dir);
}

TEST(Win32Processes, ShellExecuteStartsAProgramWithParameters) {
    Services& os = Backend();
    std::string dir = FreshFolder("shell");
    std::string out = dir + "\\args.txt";
    intptr_t result = os.ShellExecuteA(qorwin::SelfPath(),
                                       std::string(qorwin::CHILD_ARGS) + " " + out + " a b", dir, SW_HIDE);
    EXPECT_GT(result, 32);
    std::string bytes;
    for (int i = 0; i < 100 && !ReadBytes(out, bytes); ++i) ::Sleep(100);
    EXPECT_EQ(bytes, "a|b\n" + dir);
    EXPECT_LE(os.ShellExecuteA(dir + "\\missing.exe", "", "", SW_HIDE), 32);
    ::Sleep(200);
    qorwin::RemoveTree(dir);
}

// ------------------------------------------------------------------ system

TEST(Win32System, EachSystemGetsTheFlagWordOfItsName) {
    struct Case {
        const char* system;
        uint32_t major, minor, build, platformId;
        bool is64Bit;
        uint32_t architecture;
        uint32_t flags;
    };
    constexpr uint32_t X86 = PROCESSOR_ARCHITECTURE_INTEL;
    constexpr uint32_t AMD64 = PROCESSOR_ARCHITECTURE_AMD64;
    constexpr uint32_t IA64 = PROCESSOR_ARCHITECTURE_IA64;
    const Case cases[] = {
        {"Windows 95", 4, 0, 950, 1, false, X86, 0x2},
        {"Windows 98", 4, 10, 1998, 1, false, X86, 0x4},
        {"Windows 98 SE", 4, 10, 2222, 1, false, X86, 0x8},
        {"Windows Me", 4, 90, 3000, 1, false, X86, 0x10},
        {"Windows NT 4", 4, 0, 1381, 2, false, X86, 0x100},
        {"Windows 2000", 5, 0, 2195, 2, false, X86, 0x500},
        {"Windows XP", 5, 1, 2600, 2, false, X86, 0x900},
        {"Windows XP on Itanium", 5, 1, 2600, 2, true, IA64, 0x10100},
        {"Server 2003", 5, 2, 3790, 2, false, X86, 0x1100},
        {"XP x64", 5, 2, 3790, 2, true, AMD64, 0x4100},
        {"Server 2003 Itanium", 5, 2, 3790, 2, true, IA64, 0x10100},
        {"Vista", 6, 0, 6000, 2, false, X86, 0x40100},
        {"Vista x64", 6, 0, 6000, 2, true, AMD64, 0x84100},
        {"Windows 7 x64", 6, 1, 7601, 2, true, AMD64, 0x104100},
        {"Windows 7", 6, 1, 7601, 2, false, X86, 0x40100},
        {"Windows 10 x64", 10, 0, 19045, 2, true, AMD64, 0x104100},
        {"Win32s", 3, 10, 0, 0, false, X86, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        EXPECT_EQ(qor::platform::win32::FlagsOfSystem(c.major, c.minor, c.build, c.platformId,
                                                       c.is64Bit, c.architecture),
                  c.flags);
    }
}

TEST(Win32System, TheRunningSystemIsNamedAsItsVersionSays) {
    Services& os = Backend();
    OSVERSIONINFOA v;
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(::GetVersionExA(&v));
    uint32_t flags = os.GetSystemFlags();
    if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1 && !os.Is64BitSystem()) {
        EXPECT_EQ(flags, 0x900u);
    }
    EXPECT_NE(flags & 0x100, 0u) << "every system this runs on is of the NT family";
    // The monitor functions exist on every system of the NT family since 2000.
    EXPECT_TRUE(os.HasMonitorFunctions());
}

TEST(Win32System, TheWow64FolderIsThereOnlyOnA64BitSystem) {
    Services& os = Backend();
    std::string path = "stale";
    if (os.Is64BitSystem()) {
        ASSERT_TRUE(os.GetSystemWow64DirectoryA(path));
        EXPECT_TRUE(os.EqualIgnoringCase(path, os.GetWindowsDirectoryA() + "\\SysWOW64")) << path;
        // The 32-bit library is still told of system32.
        EXPECT_TRUE(os.EqualIgnoringCase(os.GetSystemDirectoryA(), os.GetWindowsDirectoryA() + "\\system32"));
    } else {
        EXPECT_FALSE(os.GetSystemWow64DirectoryA(path));
        EXPECT_EQ(os.GetLastError(), 120u);  // ERROR_CALL_NOT_IMPLEMENTED
        EXPECT_EQ(path, "");
    }
}

TEST(Win32System, Utf16TextComesInTheAnsiCodePage) {
    Services& os = Backend();
    // ASCII is in every code page; an ideograph is in no single-byte one.
    EXPECT_EQ(os.WideCharToMultiByte(u"Setup.inf"), "Setup.inf");
    if (::GetACP() >= 1250 && ::GetACP() <= 1258) {
        EXPECT_EQ(os.WideCharToMultiByte(u"a\u65e5b"), "a?b");
    }
    EXPECT_EQ(os.WideCharToMultiByte(u""), "");
}

TEST(Win32System, NamesCompareIgnoringCase) {
    Services& os = Backend();
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"C:\\WINDOWS\\System32", "c:\\windows\\system32", true},
        {"QORVGA.SYS", "qorvga.sys", true},
        {"abc", "abd", false},
        {"abc", "abc ", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(os.EqualIgnoringCase(c.a, c.b), c.equal);
    }
}

TEST(Win32Display, TheColourDepthIsReadFromTheMonitorUnderThePointer) {
    Services& os = Backend();
    int x = -1, y = -1;
    ASSERT_TRUE(os.GetCursorPos(x, y));
    uintptr_t monitor = os.MonitorFromPoint(x, y, MONITOR_DEFAULTTOPRIMARY);
    ASSERT_NE(monitor, 0u);
    std::string device;
    ASSERT_TRUE(os.GetMonitorDeviceName(monitor, device));
    EXPECT_EQ(device.rfind("\\\\.\\DISPLAY", 0), 0u) << device;
    int onMonitor = 0, onDisplay = 0;
    ASSERT_TRUE(os.GetDeviceCaps(device, BITSPIXEL, onMonitor));
    ASSERT_TRUE(os.GetDeviceCaps("DISPLAY", BITSPIXEL, onDisplay));
    EXPECT_EQ(onMonitor, onDisplay);
    EXPECT_GE(onDisplay, 8);
    int ignored = 0;
    EXPECT_FALSE(os.GetDeviceCaps("NoSuchDevice", BITSPIXEL, ignored));
}

}  // namespace
