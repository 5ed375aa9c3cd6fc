// Files and folders of the emulated machine: the Windows error codes, letter
// case, "..", temporary names, read-only and in-use files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "platform/emulated/machine.h"
#include "platform/platform.h"
#include "test_machine.h"

namespace {

using namespace qor::platform;
using qortest::TestMachine;

Services& Os() { return BuiltIn(); }

struct ErrorCase {
    const char* what;
    std::function<bool(Services&)> call;
    uint32_t error;
};

TEST(PlatformFiles, FailuresGiveTheWindowsErrorCodes) {
    TestMachine tm;
    tm.WriteFile("C:\\qo\\ro.txt", "old");
    tm.SetReadOnly("C:\\qo\\ro.txt", true);
    tm.WriteFile("C:\\qo\\full\\a.txt", "x");
    tm.WriteFile("C:\\qo\\src.txt", "new");
    ASSERT_EQ(::mkfifo(qor::platform::emulated::HostPath("C:\\qo\\fifo").c_str(), 0644), 0);
    const ErrorCase cases[] = {
        {"CreateDirectory, parent missing", [](Services& os) { return os.CreateDirectoryA("C:\\qo\\a\\b"); }, ERROR_PATH_NOT_FOUND},
        {"CreateDirectory, exists", [](Services& os) { return os.CreateDirectoryA("C:\\qo"); }, ERROR_ALREADY_EXISTS},
        {"CreateDirectory over a file", [](Services& os) { return os.CreateDirectoryA("C:\\qo\\src.txt"); }, ERROR_ALREADY_EXISTS},
        {"DeleteFile, read-only", [](Services& os) { return os.DeleteFileA("C:\\qo\\ro.txt"); }, ERROR_ACCESS_DENIED},
        {"DeleteFile, missing", [](Services& os) { return os.DeleteFileA("C:\\qo\\none.txt"); }, ERROR_FILE_NOT_FOUND},
        {"DeleteFile, folder missing", [](Services& os) { return os.DeleteFileA("C:\\no\\none.txt"); }, ERROR_PATH_NOT_FOUND},
        {"DeleteFile of a folder", [](Services& os) { return os.DeleteFileA("C:\\qo\\full"); }, ERROR_ACCESS_DENIED},
        {"RemoveDirectory, missing", [](Services& os) { return os.RemoveDirectoryA("C:\\qo\\none"); }, ERROR_FILE_NOT_FOUND},
        {"RemoveDirectory, not empty", [](Services& os) { return os.RemoveDirectoryA("C:\\qo\\full"); }, ERROR_DIR_NOT_EMPTY},
        {"CopyFile, missing source", [](Services& os) { return os.CopyFileA("C:\\qo\\none", "C:\\qo\\b", false); }, ERROR_FILE_NOT_FOUND},
        {"CopyFile onto read-only", [](Services& os) { return os.CopyFileA("C:\\qo\\src.txt", "C:\\qo\\RO.TXT", false); }, ERROR_ACCESS_DENIED},
        {"CopyFile, fail if exists", [](Services& os) { return os.CopyFileA("C:\\qo\\src.txt", "C:\\qo\\ro.txt", true); }, ERROR_FILE_EXISTS},
        {"CopyFile of a FIFO", [](Services& os) { return os.CopyFileA("C:\\qo\\fifo", "C:\\qo\\b", false); }, ERROR_INVALID_PARAMETER},
        {"CopyFile of a device", [](Services& os) { return os.CopyFileA("Z:\\dev\\zero", "C:\\qo\\b", false); }, ERROR_INVALID_PARAMETER},
        {"CopyFile into a missing folder", [](Services& os) { return os.CopyFileA("C:\\qo\\src.txt", "C:\\no\\b", false); }, ERROR_PATH_NOT_FOUND},
        {"MoveFile onto existing without replace", [](Services& os) { return os.MoveFileExA("C:\\qo\\src.txt", "C:\\qo\\ro.txt", 0); }, ERROR_ALREADY_EXISTS},
        {"MoveFile onto read-only", [](Services& os) { return os.MoveFileExA("C:\\qo\\src.txt", "C:\\qo\\ro.txt", MOVEFILE_REPLACE_EXISTING); }, ERROR_ACCESS_DENIED},
        {"open missing", [](Services& os) { return os.CreateFileA("C:\\qo\\none", GENERIC_READ, 0, OPEN_EXISTING) != nullptr; }, ERROR_FILE_NOT_FOUND},
        {"create new over existing", [](Services& os) { return os.CreateFileA("C:\\qo\\src.txt", GENERIC_WRITE, 0, CREATE_NEW) != nullptr; }, ERROR_FILE_EXISTS},
        {"write a read-only file", [](Services& os) { return os.CreateFileA("C:\\qo\\ro.txt", GENERIC_WRITE, 0, OPEN_EXISTING) != nullptr; }, ERROR_ACCESS_DENIED},
        {"create in a missing folder", [](Services& os) { return os.CreateFileA("C:\\no\\x", GENERIC_WRITE, 0, CREATE_ALWAYS) != nullptr; }, ERROR_PATH_NOT_FOUND},
        {"unknown drive", [](Services& os) { return os.CreateFileA("Q:\\x", GENERIC_WRITE, 0, CREATE_ALWAYS) != nullptr; }, ERROR_PATH_NOT_FOUND},
        // A FIFO would block the open or the reads; /dev/zero never ends.
        {"open a FIFO", [](Services& os) { return os.CreateFileA("C:\\qo\\fifo", GENERIC_READ, 0, OPEN_EXISTING) != nullptr; }, ERROR_ACCESS_DENIED},
        {"open a FIFO to write", [](Services& os) { return os.CreateFileA("C:\\qo\\fifo", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS) != nullptr; }, ERROR_ACCESS_DENIED},
        {"open /dev/zero", [](Services& os) { return os.CreateFileA("Z:\\dev\\zero", GENERIC_READ, 0, OPEN_EXISTING) != nullptr; }, ERROR_ACCESS_DENIED},
        {"attributes of a missing file", [](Services& os) { return os.GetFileAttributesA("C:\\qo\\none") != INVALID_FILE_ATTRIBUTES; }, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        Os().SetLastError(0);
        EXPECT_FALSE(c.call(Os())) << c.what;
        EXPECT_EQ(Os().GetLastError(), c.error) << c.what;
    }
    // Nothing of the failed calls changed the files.
    EXPECT_EQ(tm.ReadFile("C:\\qo\\ro.txt"), "old");
    EXPECT_EQ(tm.ReadFile("C:\\qo\\src.txt"), "new");
    EXPECT_EQ(tm.List("C:\\qo"), (std::vector<std::string>{"fifo", "full", "ro.txt", "src.txt"}));
}

TEST(PlatformFiles, LookupsIgnoreCaseAndNewNamesKeepTheirs) {
    TestMachine tm;
    const std::vector<std::string> before = tm.List("C:\\WINDOWS\\system32");
    // The system folder is made as "system32"; any spelling finds it.
    EXPECT_NE(Os().GetFileAttributesA("c:\\windows\\SYSTEM32") & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_FALSE(Os().CreateDirectoryA("C:\\WINDOWS\\System32\\DRIVERS"));
    EXPECT_EQ(Os().GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(Os().CreateDirectoryA("C:\\WINDOWS\\System32\\QorData"));
    auto f = Os().CreateFileA("c:\\windows\\system32\\QORDATA\\QorVga.Sys", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("abc", 3));
    f.reset();
    std::vector<std::string> after = before;
    after.push_back("QorData");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(tm.List("C:\\WINDOWS\\system32"), after);
    EXPECT_EQ(tm.List("C:\\WINDOWS\\system32\\QorData"), std::vector<std::string>{"QorVga.Sys"});
    // Writing through another spelling replaces the same file.
    ASSERT_TRUE(Os().CopyFileA("C:\\WINDOWS\\SYSTEM32\\qordata\\qorvga.sys", "C:\\copy.SYS", false));
    ASSERT_TRUE(Os().CopyFileA("C:\\COPY.sys", "c:\\Windows\\System32\\QorDATA\\QORVGA.SYS", false));
    EXPECT_EQ(tm.List("C:\\WINDOWS\\system32\\QorData"), std::vector<std::string>{"QorVga.Sys"});
    // A rename that only changes case takes the new spelling.
    ASSERT_TRUE(Os().MoveFileExA("C:\\copy.sys", "C:\\Copy.Sys", 0));
    EXPECT_TRUE(tm.Exists("C:\\Copy.Sys"));
    auto root = tm.List("C:\\");
    EXPECT_NE(std::find(root.begin(), root.end(), "Copy.Sys"), root.end());
    // Forward slashes are separators too.
    EXPECT_EQ(Os().GetFileAttributesA("C:/windows/system32/qordata/qorvga.sys") & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST(PlatformFiles, PathsNormaliseAndNeverClimbAboveTheRoot) {
    TestMachine tm;
    namespace emu = qor::platform::emulated;
    std::string drive = emu::HostPath("C:\\");
    ASSERT_FALSE(drive.empty());
    struct Case {
        const char* path;
        const char* host;  // below drive C:'s host folder
    } cases[] = {
        {"C:\\..\\..\\WINDOWS", "/WINDOWS"},
        {"C:\\WINDOWS\\..\\..\\..\\x", "/x"},
        {"C:\\WINDOWS\\.\\system32\\..\\Temp\\", "/WINDOWS/Temp"},
        {"C:\\a.\\b ", "/a/b"},
        {"c:/windows//temp", "/WINDOWS/Temp"},
    };
    for (const auto& c : cases) EXPECT_EQ(emu::HostPath(c.path), drive + c.host) << c.path;
    // Relative paths go by the current directory; "\x" by its drive.
    ASSERT_TRUE(Os().SetCurrentDirectoryA("c:\\windows\\TEMP"));
    EXPECT_EQ(Os().GetCurrentDirectoryA(), "C:\\windows\\TEMP");
    EXPECT_EQ(emu::HostPath("..\\system32"), drive + "/WINDOWS/system32");
    EXPECT_EQ(emu::HostPath("\\x"), drive + "/x");
    EXPECT_EQ(emu::HostPath("C:new.txt"), drive + "/WINDOWS/Temp/new.txt");
    // Full paths are made by the text alone, against the same directory.
    EXPECT_EQ(Os().GetFullPathNameA("..\\system32\\a.dll"), "C:\\windows\\system32\\a.dll");
    EXPECT_EQ(Os().GetFullPathNameA("Docs\\"), "C:\\windows\\TEMP\\Docs\\");
    EXPECT_EQ(Os().GetFullPathNameA("\\x"), "C:\\x");
    EXPECT_EQ(Os().GetFullPathNameA("C:missing\\y"), "C:\\windows\\TEMP\\missing\\y");
    EXPECT_EQ(Os().GetFullPathNameA("D:\\a\\..\\b"), "D:\\b");
    EXPECT_FALSE(Os().SetCurrentDirectoryA("C:\\missing"));
    EXPECT_EQ(Os().GetCurrentDirectoryA(), "C:\\windows\\TEMP");
    // Names Windows refuses, network paths and unknown drives map nowhere.
    for (const char* bad : {"C:\\a*b", "C:\\a?", "C:\\a<b", "\\\\server\\share\\x", "Q:\\x", ""})
        EXPECT_EQ(emu::HostPath(bad), "") << bad;
    // The way back: a host path seen through C: (the longest mapping) and Z:.
    EXPECT_EQ(emu::WindowsPathOf(drive + "/WINDOWS/new file"), "C:\\WINDOWS\\new file");
    EXPECT_EQ(emu::WindowsPathOf("/usr/bin"), "Z:\\usr\\bin");
}

TEST(PlatformFiles, WithoutTheHostDriveOnlyTheMachineIsReachable) {
    qortest::Settings s;
    s.hostDrive = false;
    TestMachine tm(s);
    namespace emu = qor::platform::emulated;
    EXPECT_EQ(emu::HostPath("Z:\\usr"), "");
    EXPECT_EQ(emu::WindowsPathOf("/usr/bin"), "");
    // The current directory starts at C:\ when the host's cannot be seen.
    EXPECT_EQ(Os().GetCurrentDirectoryA(), "C:\\");
}

TEST(PlatformFiles, TempFileNamesAreCreatedUniqueAndSkipTakenNames) {
    TestMachine tm;
    std::string temp = Os().GetTempPathA();
    EXPECT_EQ(temp, "C:\\WINDOWS\\Temp\\");
    std::vector<std::string> made;
    for (int i = 0; i < 3; ++i) {
        std::string path;
        uint32_t n = Os().GetTempFileNameA(temp, "vgaX", 0, path);
        ASSERT_NE(n, 0u);
        made.push_back(path);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", n);
        EXPECT_EQ(path, temp + "vga" + hex + ".TMP");
        EXPECT_EQ(tm.ReadFile(path), "");
    }
    std::sort(made.begin(), made.end());
    EXPECT_EQ(std::unique(made.begin(), made.end()), made.end());
    EXPECT_EQ(tm.List(temp).size(), 3u);
    // A given number only builds the name.
    std::string path;
    EXPECT_EQ(Os().GetTempFileNameA("C:\\WINDOWS\\Temp", "abc", 0x1F, path), 0x1Fu);
    EXPECT_EQ(path, "C:\\WINDOWS\\Temp\\abc1F.TMP");
    EXPECT_FALSE(tm.Exists(path));
    // A missing folder fails.
    EXPECT_EQ(Os().GetTempFileNameA("C:\\nowhere", "vga", 0, path), 0u);
    EXPECT_EQ(Os().GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(PlatformFiles, AttributesShowReadOnlyAndArchiveAndCanBeCleared) {
    TestMachine tm;
    tm.WriteFile("C:\\a.txt", "x");
    EXPECT_EQ(Os().GetFileAttributesA("C:\\a.txt"), FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_TRUE(Os().SetFileAttributesA("C:\\a.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Os().GetFileAttributesA("C:\\a.txt"), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(tm.IsReadOnly("C:\\a.txt"));
    // A copy keeps the read-only attribute, as on Windows.
    ASSERT_TRUE(Os().CopyFileA("C:\\a.txt", "C:\\b.txt", false));
    EXPECT_TRUE(tm.IsReadOnly("C:\\b.txt"));
    ASSERT_TRUE(Os().SetFileAttributesA("C:\\a.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(Os().GetFileAttributesA("C:\\a.txt"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(Os().DeleteFileA("C:\\a.txt"));
    EXPECT_EQ(Os().GetFileAttributesA("C:\\WINDOWS"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST(PlatformFiles, AFileInUseCannotBeDeletedOrOverwrittenButCanBeRead) {
    TestMachine tm;
    tm.WriteFile("C:\\drv\\qorvga.sys", "loaded");
    tm.WriteFile("C:\\new.sys", "new");
    {
        auto held = tm.HoldInUse("C:\\drv\\qorvga.sys");
        ASSERT_TRUE(held);
        EXPECT_FALSE(Os().DeleteFileA("C:\\drv\\QORVGA.SYS"));
        EXPECT_EQ(Os().GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(Os().CopyFileA("C:\\new.sys", "C:\\drv\\qorvga.sys", false));
        EXPECT_EQ(Os().GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(Os().MoveFileExA("C:\\new.sys", "C:\\drv\\qorvga.sys", MOVEFILE_REPLACE_EXISTING));
        EXPECT_EQ(Os().GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(Os().CreateFileA("C:\\drv\\qorvga.sys", GENERIC_WRITE, 0, CREATE_ALWAYS));
        EXPECT_EQ(Os().GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_TRUE(Os().CreateFileA("C:\\drv\\qorvga.sys", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
        EXPECT_TRUE(Os().CopyFileA("C:\\drv\\qorvga.sys", "C:\\drv\\copy.sys", false));
        EXPECT_EQ(tm.ReadFile("C:\\drv\\qorvga.sys"), "loaded");
    }
    // Once the holder lets go the file can go.
    EXPECT_TRUE(Os().CopyFileA("C:\\new.sys", "C:\\drv\\qorvga.sys", false));
    EXPECT_EQ(tm.ReadFile("C:\\drv\\qorvga.sys"), "new");
    EXPECT_TRUE(Os().DeleteFileA("C:\\drv\\qorvga.sys"));
}

TEST(PlatformFiles, FilesReadWriteSeekAndCutAsWindowsFilesDo) {
    TestMachine tm;
    auto f = Os().CreateFileA("C:\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_TRUE(f);
    EXPECT_EQ(Os().GetLastError(), ERROR_SUCCESS);
    ASSERT_TRUE(f->Write("hello world", 11));
    EXPECT_EQ(f->Size(), 11);
    ASSERT_TRUE(f->Seek(5));
    ASSERT_TRUE(f->SetEnd());
    ASSERT_TRUE(f->Seek(0));
    char buffer[16] = {};
    uint32_t got = 0;
    ASSERT_TRUE(f->Read(buffer, sizeof buffer, got));
    EXPECT_EQ(std::string(buffer, got), "hello");
    ASSERT_TRUE(f->Read(buffer, sizeof buffer, got));
    EXPECT_EQ(got, 0u);
    f.reset();
    // CREATE_ALWAYS and OPEN_ALWAYS on an existing file say so and keep going.
    auto again = Os().CreateFileA("C:\\F.BIN", GENERIC_READ, 0, OPEN_ALWAYS);
    ASSERT_TRUE(again);
    EXPECT_EQ(Os().GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(again->Size(), 5);
    again = Os().CreateFileA("C:\\f.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_TRUE(again);
    EXPECT_EQ(Os().GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(again->Size(), 0);
}

TEST(PlatformFiles, FindFilesListsDotsAndEveryEntryInWindowsOrder) {
    TestMachine tm;
    tm.WriteFile("C:\\src\\b.sys", "bb");
    tm.WriteFile("C:\\src\\A.INF", "a");
    tm.WriteFile("C:\\src\\c.dll", "");
    tm.MakeDirectory("C:\\src\\Sub");
    auto names = [](const std::vector<FindData>& found) {
        std::vector<std::string> out;
        for (const auto& d : found) out.push_back(d.name);
        return out;
    };
    auto all = Os().FindFiles("C:\\SRC\\*.*");
    EXPECT_EQ(names(all), (std::vector<std::string>{".", "..", "A.INF", "b.sys", "c.dll", "Sub"}));
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[3].size, 2u);
    EXPECT_EQ(all[5].attributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(names(Os().FindFiles("C:\\src\\*.SYS")), std::vector<std::string>{"b.sys"});
    EXPECT_EQ(names(Os().FindFiles("C:\\src\\a.inf")), std::vector<std::string>{"A.INF"});
    EXPECT_TRUE(Os().FindFiles("C:\\src\\*.exe").empty());
    EXPECT_EQ(Os().GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Os().FindFiles("C:\\none\\*.*").empty());
    EXPECT_EQ(Os().GetLastError(), ERROR_PATH_NOT_FOUND);
    // A drive's root has no "." and "..".
    auto root = names(Os().FindFiles("C:\\*"));
    EXPECT_EQ(std::count(root.begin(), root.end(), ".."), 0);
}

TEST(PlatformFiles, ManyFilesInOneFolderStayFindableInAnyCase) {
    // The per-folder index must follow every change, ours and the host's.
    TestMachine tm;
    ASSERT_TRUE(Os().CreateDirectoryA("C:\\many"));
    tm.WriteFile("C:\\many\\seed.txt", "s");
    for (int i = 0; i < 2000; ++i) {
        std::string name = "C:\\many\\File" + std::to_string(i) + ".Dat";
        auto f = Os().CreateFileA(name, GENERIC_WRITE, 0, CREATE_NEW);
        ASSERT_TRUE(f) << name;
    }
    for (int i = 0; i < 2000; i += 199) {
        std::string upper = "C:\\MANY\\FILE" + std::to_string(i) + ".DAT";
        EXPECT_NE(Os().GetFileAttributesA(upper), INVALID_FILE_ATTRIBUTES) << upper;
    }
    // A file made on the host behind the index's back is found as well.
    tm.WriteFile("C:\\many\\Outside.Txt", "o");
    EXPECT_NE(Os().GetFileAttributesA("C:\\many\\OUTSIDE.TXT"), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(Os().DeleteFileA("c:\\many\\file7.dat"));
    EXPECT_EQ(Os().GetFileAttributesA("C:\\many\\File7.Dat"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(tm.List("C:\\many").size(), 2001u);
}

TEST(PlatformFiles, MoveReplacesAtomicallyAndCarriesFolders) {
    TestMachine tm;
    tm.WriteFile("C:\\a\\one.txt", "1");
    tm.WriteFile("C:\\b.txt", "2");
    ASSERT_TRUE(Os().MoveFileExA("C:\\b.txt", "C:\\A\\ONE.TXT", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(tm.List("C:\\a"), std::vector<std::string>{"one.txt"});
    EXPECT_EQ(tm.ReadFile("C:\\a\\one.txt"), "2");
    EXPECT_FALSE(tm.Exists("C:\\b.txt"));
    ASSERT_TRUE(Os().MoveFileExA("C:\\a", "C:\\moved", 0));
    EXPECT_EQ(tm.ReadFile("C:\\moved\\one.txt"), "2");
    EXPECT_FALSE(Os().MoveFileExA("C:\\gone", "C:\\x", 0));
    EXPECT_EQ(Os().GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(PlatformFiles, AFolderReplacedByALinkSinceItWasWalkedIsWalkedAgain) {
    // Walked folders are remembered; one that became a link since must be
    // walked again, its link resolved inside the drive.
    TestMachine tm;
    char pattern[] = "/tmp/qor-outside-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const std::string outside = pattern;
    ASSERT_EQ(::mkdir((outside + "/sub").c_str(), 0755), 0);
    std::ofstream(outside + "/sub/a.txt") << "the host's";
    tm.WriteFile("C:\\pkg\\sub\\a.txt", "inside");
    tm.WriteFile("C:\\new.txt", "new");
    const std::string driveC = tm.HostFolder() + "/drive_c";
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(Os().GetFileAttributesA("C:\\pkg\\sub\\a.txt"), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(::rename((driveC + "/pkg").c_str(), (driveC + "/old").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (driveC + "/pkg").c_str()), 0);
    EXPECT_EQ(Os().GetFileAttributesA("C:\\pkg\\sub\\a.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Os().GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(Os().CopyFileA("C:\\new.txt", "C:\\pkg\\sub\\b.txt", false));
    EXPECT_FALSE(Os().DeleteFileA("C:\\pkg\\sub\\a.txt"));
    struct stat st {};
    EXPECT_NE(::lstat((outside + "/sub/b.txt").c_str(), &st), 0);
    EXPECT_EQ(::lstat((outside + "/sub/a.txt").c_str(), &st), 0);
    // A link that stays inside the drive is followed as the drive sees it.
    ASSERT_EQ(::unlink((driveC + "/pkg").c_str()), 0);
    ASSERT_EQ(::symlink("/old", (driveC + "/pkg").c_str()), 0);
    EXPECT_EQ(tm.ReadFile("C:\\pkg\\sub\\a.txt"), "inside");
    std::system(("rm -rf '" + outside + "'").c_str());
}

TEST(PlatformFiles, ACopyAfterItsFolderBecameALinkStaysInTheDrive) {
    // Copies remember the folders they walked; replacing one of them by a
    // link to outside the drive between two copies must send the second
    // copy where the link leads inside the drive, never outside.
    struct Case {
        const char* what;
        const char* replaced;  // below the drive's root
        bool removeFirst;      // removed with its files, or moved aside
    };
    const Case cases[] = {
        {"the destination folder, moved aside", "pkg/sub", false},
        {"the destination folder, removed", "pkg/sub", true},
        {"a folder above it, moved aside", "pkg", false},
        {"a folder above it, removed", "pkg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine tm;
        char pattern[] = "/tmp/qor-outside-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        const std::string outside = pattern;
        ASSERT_EQ(::mkdir((outside + "/sub").c_str(), 0755), 0);
        tm.WriteFile("C:\\new.txt", "new");
        tm.MakeDirectory("C:\\pkg\\sub");
        const std::string driveC = tm.HostFolder() + "/drive_c";
        for (const char* name : {"C:\\pkg\\sub\\a.txt", "C:\\pkg\\sub\\b.txt"})
            ASSERT_TRUE(Os().CopyFileA("C:\\new.txt", name, false));
        const std::string replaced = driveC + "/" + c.replaced;
        if (c.removeFirst)
            ASSERT_EQ(std::system(("rm -rf '" + replaced + "'").c_str()), 0);
        else
            ASSERT_EQ(::rename(replaced.c_str(), (driveC + "/aside").c_str()), 0);
        // pkg then leads to outside itself, pkg\sub to its sub folder.
        const std::string target = std::string(c.replaced) == "pkg" ? outside : outside + "/sub";
        ASSERT_EQ(::symlink(target.c_str(), replaced.c_str()), 0);
        EXPECT_FALSE(Os().CopyFileA("C:\\new.txt", "C:\\pkg\\sub\\c.txt", false));
        EXPECT_EQ(Os().GetLastError(), ERROR_PATH_NOT_FOUND);
        EXPECT_EQ(Os().GetFileAttributesA("C:\\pkg\\sub\\a.txt"), INVALID_FILE_ATTRIBUTES);
        struct stat st {};
        for (const char* name : {"/sub/c.txt", "/c.txt"})
            EXPECT_NE(::lstat((outside + name).c_str(), &st), 0) << name;
        // The link's target made inside the drive is where the copy goes.
        std::string inside = "C:" + outside + "\\sub";
        std::replace(inside.begin(), inside.end(), '/', '\\');
        ASSERT_TRUE(tm.MakeDirectory(inside));
        ASSERT_TRUE(Os().CopyFileA("C:\\new.txt", "C:\\pkg\\sub\\c.txt", false));
        EXPECT_EQ(tm.ReadFile(inside + "\\c.txt"), "new");
        EXPECT_NE(::lstat((outside + "/sub/c.txt").c_str(), &st), 0);
        std::system(("rm -rf '" + outside + "'").c_str());
    }
}

}  // namespace
