// Files and folders of the emulated machine, where it meets the host: pipes
// and devices, paths and "..", the system folder's spelling, the per-folder
// index, links. The Windows behaviour it copies (error codes, temporary names,
// attributes, files in use) is checked by the shared tables of
// tests/windows_behaviour, which run on Windows as well.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/emulated/files/host_paths.h"
#include "platform/emulated/machine/machine.h"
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

TEST(PlatformFiles, HostPipesAndDevicesAreRefusedWithWindowsErrorCodes) {
    TestMachine tm;
    tm.WriteFile("C:\\qo\\src.txt", "new");
    ASSERT_EQ(::mkfifo(qor::platform::emulated::HostPath("C:\\qo\\fifo").c_str(), 0644), 0);
    // A FIFO would block the open or the reads; /dev/zero never ends.
    const ErrorCase cases[] = {
        {"CopyFile of a FIFO", [](Services& os) { return os.CopyFileA("C:\\qo\\fifo", "C:\\qo\\b", false); }, ERROR_INVALID_PARAMETER},
        {"CopyFile of a device", [](Services& os) { return os.CopyFileA("Z:\\dev\\zero", "C:\\qo\\b", false); }, ERROR_INVALID_PARAMETER},
        {"open a FIFO", [](Services& os) { return os.CreateFileA("C:\\qo\\fifo", GENERIC_READ, 0, OPEN_EXISTING) != nullptr; }, ERROR_ACCESS_DENIED},
        {"open a FIFO to write", [](Services& os) { return os.CreateFileA("C:\\qo\\fifo", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS) != nullptr; }, ERROR_ACCESS_DENIED},
        {"open /dev/zero", [](Services& os) { return os.CreateFileA("Z:\\dev\\zero", GENERIC_READ, 0, OPEN_EXISTING) != nullptr; }, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        Os().SetLastError(0);
        EXPECT_FALSE(c.call(Os())) << c.what;
        EXPECT_EQ(Os().GetLastError(), c.error) << c.what;
    }
    // Nothing of the failed calls changed the files.
    EXPECT_EQ(tm.ReadFile("C:\\qo\\src.txt"), "new");
    EXPECT_EQ(tm.List("C:\\qo"), (std::vector<std::string>{"fifo", "src.txt"}));
}

TEST(PlatformFiles, TheSystemFolderIsFoundInAnySpellingAndKeepsItsOwn) {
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

TEST(PlatformFiles, ANormalisedPathReadsBackAsTheSameNames) {
    // The file layer hands a parsed path on as its text (a move's copy and
    // delete, a search's entries): parsed again, it must name the same
    // entries, trailing periods and blanks that a separator kept included.
    namespace emu = qor::platform::emulated;
    for (const char* given : {"C:\\a\\name. .\\", "C:\\a\\dir \\", "C:\\a.. \\b", "C:\\...\\x",
                              "C:\\test.\\file"}) {
        emu::WinPath first, again;
        uint32_t error = 0;
        ASSERT_TRUE(emu::ParseWindowsPath(given, "C:\\", first, error)) << given;
        ASSERT_TRUE(emu::ParseWindowsPath(first.Text(), "C:\\", again, error)) << given;
        EXPECT_EQ(again.parts, first.parts) << given << " -> " << first.Text();
    }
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

TEST(PlatformFiles, TempFileNamesAreWrittenInCapitalsInTheTemporaryFolder) {
    TestMachine tm;
    std::string temp = Os().GetTempPathA();
    EXPECT_EQ(temp, "C:\\WINDOWS\\Temp\\");
    std::string path;
    uint32_t n = Os().GetTempFileNameA(temp, "vga", 0, path);
    ASSERT_NE(n, 0u);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", n);
    EXPECT_EQ(path, temp + "vga" + hex + ".TMP");
    EXPECT_EQ(Os().GetTempFileNameA("C:\\WINDOWS\\Temp", "abc", 0x1F, path), 0x1Fu);
    EXPECT_EQ(path, "C:\\WINDOWS\\Temp\\abc1F.TMP");
}

TEST(PlatformFiles, ADrivesRootListsNoDots) {
    TestMachine tm;
    std::vector<std::string> root;
    for (const auto& d : Os().FindFiles("C:\\*")) root.push_back(d.name);
    EXPECT_EQ(std::count(root.begin(), root.end(), "."), 0);
    EXPECT_EQ(std::count(root.begin(), root.end(), ".."), 0);
    EXPECT_EQ(std::count(root.begin(), root.end(), "WINDOWS"), 1);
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

TEST(PlatformFiles, ACopyWithAttributesEndsAsTheCopyAndTheirSettingAfterIt) {
    // The one call must leave what CopyFileA followed by SetFileAttributesA
    // leaves: attributes, content and time of the last write, for a new and
    // a replaced destination; a failed copy sets nothing.
    const uint32_t attributeSets[] = {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_READONLY,
                                      FILE_ATTRIBUTE_ARCHIVE,
                                      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE};
    auto mtimeOf = [](const std::string& path) {
        struct stat st {};
        ::stat(qor::platform::emulated::HostPath(path).c_str(), &st);
        return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    };
    TestMachine tm;
    for (bool sourceReadOnly : {false, true}) {
        const std::string source = sourceReadOnly ? "C:\\src\\ro.dll" : "C:\\src\\a.dll";
        tm.WriteFile(source, "new bytes");
        if (sourceReadOnly) {
            ASSERT_TRUE(Os().SetFileAttributesA(source, FILE_ATTRIBUTE_READONLY));
        }
        for (bool replace : {false, true})
            for (uint32_t attributes : attributeSets) {
                SCOPED_TRACE(testing::Message() << "read-only source " << sourceReadOnly << ", replace "
                                                << replace << ", attributes " << attributes);
                const std::string folder = "C:\\" + std::to_string(sourceReadOnly) +
                                           std::to_string(replace) + std::to_string(attributes);
                const std::string two = folder + "\\two\\a.dll", one = folder + "\\one\\a.dll";
                if (replace) {
                    tm.WriteFile(one, "old");
                    tm.WriteFile(two, "old");
                } else {
                    tm.MakeDirectory(folder + "\\one");
                    tm.MakeDirectory(folder + "\\two");
                }
                ASSERT_TRUE(Os().CopyFileA(source, one, false));
                Os().SetFileAttributesA(one, attributes);
                ASSERT_TRUE(Os().CopyFileSetAttributes(source, two, attributes));
                EXPECT_EQ(Os().GetFileAttributesA(two), Os().GetFileAttributesA(one));
                EXPECT_EQ(tm.ReadFile(two), std::optional<std::string>("new bytes"));
                EXPECT_EQ(mtimeOf(two), mtimeOf(source));
            }
    }
    tm.WriteFile("C:\\one\\a.dll", "old");
    EXPECT_FALSE(Os().CopyFileSetAttributes("C:\\src\\gone.dll", "C:\\one\\a.dll", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Os().GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Os().GetFileAttributesA("C:\\one\\a.dll"), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(tm.ReadFile("C:\\one\\a.dll"), std::optional<std::string>("old"));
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

// DeleteFileA of a link deletes the link, whatever it points to: what the
// lookup learnt of the target (a folder, a read-only file) is not the link's.
TEST(PlatformFiles, DeletingALinkTakesTheLinkAndLeavesWhatItPointsTo) {
    struct Case {
        const char* what;
        const char* target;  // beside the link, in C:\\d
    } cases[] = {{"a read-only file", "ro.dat"}, {"a folder", "sub"}, {"nothing", "gone.dat"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine tm;
        ASSERT_TRUE(tm.WriteFile("C:\\d\\ro.dat", "kept"));
        tm.SetReadOnly("C:\\d\\ro.dat", true);
        ASSERT_TRUE(tm.WriteFile("C:\\d\\sub\\in.dat", "kept"));
        const std::string folder = tm.HostFolder() + "/drive_c/d";
        ASSERT_EQ(::symlink(c.target, (folder + "/ln.dat").c_str()), 0);
        EXPECT_TRUE(Os().DeleteFileA("C:\\d\\ln.dat")) << Os().GetLastError();
        struct stat st {};
        EXPECT_NE(::lstat((folder + "/ln.dat").c_str(), &st), 0);
        EXPECT_EQ(tm.ReadFile("C:\\d\\ro.dat"), std::optional<std::string>("kept"));
        EXPECT_EQ(tm.ReadFile("C:\\d\\sub\\in.dat"), std::optional<std::string>("kept"));
    }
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

namespace {

TEST(PlatformFiles, LookupsSeeWhatOtherProgramsChangedSince) {
    // What a lookup found below a folder may be kept; a change made by
    // another program, straight on the host, must show at the next call.
    struct Case {
        const char* what;
        const char* before;  // what the file is before: "file", "none"
        std::function<void(const std::string& host)> change;
        uint32_t after;  // its attributes then
    };
    const Case cases[] = {
        {"made read-only", "file", [](const std::string& h) { ::chmod(h.c_str(), 0444); },
         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
        {"removed", "file", [](const std::string& h) { ::unlink(h.c_str()); }, INVALID_FILE_ATTRIBUTES},
        {"replaced by a folder", "file",
         [](const std::string& h) {
             ::unlink(h.c_str());
             ::mkdir(h.c_str(), 0755);
         },
         FILE_ATTRIBUTE_DIRECTORY},
        {"made", "none", [](const std::string& h) { std::ofstream(h) << "x"; }, FILE_ATTRIBUTE_ARCHIVE},
        {"made in other letter case", "none",
         [](const std::string& h) { std::ofstream(h.substr(0, h.size() - 5) + "A.TXT") << "x"; },
         FILE_ATTRIBUTE_ARCHIVE},
        {"moved in", "none",
         [](const std::string& h) {
             std::ofstream(h + ".new") << "x";
             ::rename((h + ".new").c_str(), h.c_str());
         },
         FILE_ATTRIBUTE_ARCHIVE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine tm;
        tm.MakeDirectory("C:\\pkg\\sub");
        if (std::string(c.before) == "file") tm.WriteFile("C:\\pkg\\sub\\a.txt", "old");
        const std::string host = tm.HostFolder() + "/drive_c/pkg/sub/a.txt";
        for (int i = 0; i < 3; ++i) Os().GetFileAttributesA("C:\\pkg\\sub\\a.txt");
        c.change(host);
        EXPECT_EQ(Os().GetFileAttributesA("C:\\pkg\\sub\\a.txt"), c.after);
    }
}

}  // namespace

namespace {

// Files may grow to at most limit bytes while it lives, as on a disk that is
// full: a write past it fails (EFBIG), as ENOSPC would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit capped = old_;
        capped.rlim_cur = limit;
        set_ = ::setrlimit(RLIMIT_FSIZE, &capped) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    bool Set() const { return set_; }

private:
    struct rlimit old_ {};
    void (*oldHandler_)(int) = nullptr;
    bool set_ = false;
};

TEST(PlatformFiles, ACopyThatFailsLeavesNothingAtANewNameAndTheOldFileWhole) {
    // A copy to a new name is made under that name and filled; one that
    // cannot be filled goes again. A file that is there is replaced only by
    // a whole copy. Small files and large ones are copied in different ways.
    TestMachine tm;
    const std::string sources[] = {"C:\\src\\small.bin", "C:\\src\\large.bin"};
    ASSERT_TRUE(tm.WriteFile(sources[0], std::string(4096, 's')));
    ASSERT_TRUE(tm.WriteFile(sources[1], std::string(300 * 1024, 'l')));
    ASSERT_TRUE(tm.WriteFile("C:\\dest\\old.bin", "old bytes"));
    // Looked up first: what a step or a lookup kept must not hide the files.
    EXPECT_EQ(Os().GetFileAttributesA("C:\\dest\\new.bin"), INVALID_FILE_ATTRIBUTES);
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        {
            FileSizeLimit full(1000);
            ASSERT_TRUE(full.Set());
            EXPECT_FALSE(Os().CopyFileA(source, "C:\\dest\\new.bin", false));
            EXPECT_FALSE(Os().CopyFileSetAttributes(source, "C:\\dest\\New2.bin", FILE_ATTRIBUTE_NORMAL));
            EXPECT_FALSE(Os().CopyFileA(source, "C:\\dest\\OLD.bin", false));
            Os().BeginStep();
            EXPECT_FALSE(Os().CopyFileA(source, "C:\\dest\\new.bin", true));
            EXPECT_EQ(Os().GetFileAttributesA("C:\\dest\\new.bin"), INVALID_FILE_ATTRIBUTES);
            Os().EndStep();
        }
        EXPECT_EQ(tm.List("C:\\dest"), std::vector<std::string>{"old.bin"});
        EXPECT_EQ(tm.ReadFile("C:\\dest\\old.bin"), std::optional<std::string>("old bytes"));
        EXPECT_EQ(Os().GetFileAttributesA("C:\\dest\\new.bin"), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(Os().GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    // With room again, the same copies are made whole.
    ASSERT_TRUE(Os().CopyFileA(sources[1], "C:\\dest\\new.bin", false));
    ASSERT_TRUE(Os().CopyFileA(sources[0], "C:\\dest\\old.bin", false));
    EXPECT_EQ(tm.ReadFile("C:\\dest\\new.bin"), std::optional<std::string>(std::string(300 * 1024, 'l')));
    EXPECT_EQ(tm.ReadFile("C:\\dest\\old.bin"), std::optional<std::string>(std::string(4096, 's')));
}

TEST(PlatformFiles, AStepSeesItsOwnChangesAtOnceAndOtherProgramsByTheNextStep) {
    // The calls of one step may be answered as of its start for what other
    // programs do; what the engine itself changes, and what a program it
    // waited for changed, shows at the next call.
    TestMachine tm;
    ASSERT_TRUE(tm.WriteFile("C:\\pkg\\src.txt", "s"));
    ASSERT_TRUE(tm.MakeDirectory("C:\\pkg\\sub\\deeper"));
    ASSERT_TRUE(tm.WriteFile("C:\\pkg\\make.exe", "#!/bin/sh\nsleep 0.2\necho x > sub/made.txt\n"));
    ASSERT_TRUE(Os().SetCurrentDirectoryA("C:\\pkg"));
    const std::string a = "C:\\pkg\\sub\\a.txt", b = "C:\\pkg\\sub\\b.txt";
    // Walked and watched before, so that the folder's index answers.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Os().GetFileAttributesA(a), INVALID_FILE_ATTRIBUTES);

    Os().BeginStep();
    EXPECT_EQ(Os().GetFileAttributesA(a), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(Os().CopyFileA("C:\\pkg\\src.txt", a, false));
    EXPECT_EQ(Os().GetFileAttributesA(a), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(Os().GetFileAttributesA("C:\\PKG\\SUB\\A.TXT"), FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_TRUE(Os().SetFileAttributesA(a, FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Os().GetFileAttributesA(a), FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(Os().SetFileAttributesA(a, FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(Os().DeleteFileA(a));
    EXPECT_EQ(Os().GetFileAttributesA(a), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(Os().MoveFileExA("C:\\pkg\\sub\\deeper", "C:\\pkg\\sub\\moved", 0));
    EXPECT_EQ(Os().GetFileAttributesA("C:\\pkg\\sub\\deeper\\x.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Os().GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Os().GetFileAttributesA("C:\\pkg\\sub\\moved"), FILE_ATTRIBUTE_DIRECTORY);
    // Another program's file; and one made by a program waited for.
    std::ofstream(tm.HostFolder() + "/drive_c/pkg/sub/b.txt") << "b";
    auto maker = Os().CreateProcessA("C:\\pkg\\make.exe", 0);
    ASSERT_TRUE(maker);
    EXPECT_EQ(Os().GetFileAttributesA("C:\\pkg\\sub\\made.txt"), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(maker->Wait(INFINITE));
    EXPECT_EQ(Os().GetFileAttributesA("C:\\pkg\\sub\\made.txt"), FILE_ATTRIBUTE_ARCHIVE);
    Os().EndStep();

    Os().BeginStep();
    EXPECT_EQ(Os().GetFileAttributesA(b), FILE_ATTRIBUTE_ARCHIVE);
    // A child forked during a step (the INF installer, a batch file's
    // runner) holds no view of the parent's: it sees what it changes.
    const std::string c = "C:\\pkg\\sub\\c.txt";
    EXPECT_EQ(Os().GetFileAttributesA(c), INVALID_FILE_ATTRIBUTES);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::ofstream(tm.HostFolder() + "/drive_c/pkg/sub/c.txt") << "c";
        ::_exit(Os().GetFileAttributesA(c) == FILE_ATTRIBUTE_ARCHIVE ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Os().EndStep();
}

TEST(PlatformFiles, HiddenAndSystemLiveInTheDosAttributeOtherProgramsShare) {
    // The form Wine and Samba read and write: user.DOSATTRIB, "0x" and the
    // bits in hex, absent when neither is set.
    TestMachine tm;
    tm.WriteFile("C:\\qo\\mine.sys", "x");
    tm.WriteFile("C:\\qo\\theirs.sys", "y");
    const std::string mine = qor::platform::emulated::HostPath("C:\\qo\\mine.sys");
    const std::string theirs = qor::platform::emulated::HostPath("C:\\qo\\theirs.sys");
    auto stored = [](const std::string& host) -> std::optional<std::string> {
        char data[64];
        const ssize_t n = ::getxattr(host.c_str(), "user.DOSATTRIB", data, sizeof data);
        if (n < 0) return std::nullopt;
        return std::string(data, size_t(n));
    };
    ASSERT_TRUE(Os().SetFileAttributesA("C:\\qo\\mine.sys", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(stored(mine), std::optional<std::string>("0x2"));
    ASSERT_TRUE(Os().SetFileAttributesA("C:\\qo\\mine.sys", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(stored(mine), std::nullopt);
    // Written by another program, with the read-only and archive bits it
    // keeps there too: hidden and system are read, the rest is the mode's.
    // A file tells that it carries them by its setgid bit: without it, a
    // file is not looked at further.
    ASSERT_EQ(::setxattr(theirs.c_str(), "user.DOSATTRIB", "0x27", 4, 0), 0);
    EXPECT_EQ(Os().GetFileAttributesA("C:\\qo\\theirs.sys"), FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_EQ(::chmod(theirs.c_str(), 02644), 0);
    EXPECT_EQ(Os().GetFileAttributesA("C:\\qo\\theirs.sys"),
              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    // A copy given attributes outright gets those, not its source's.
    ASSERT_TRUE(Os().CopyFileSetAttributes("C:\\qo\\theirs.sys", "C:\\qo\\copy.sys", FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(Os().GetFileAttributesA("C:\\qo\\copy.sys"), FILE_ATTRIBUTE_ARCHIVE);
}

TEST(PlatformFiles, ANameTheHostCannotHoldIsRefusedAsTooLongEverywhere) {
    // 200 "é" are 200 characters of the machine's code page, within the 255
    // Windows allows, but 400 bytes as the host spells them: every call that
    // would make one answers ERROR_FILENAME_EXCED_RANGE and makes nothing.
    TestMachine tm;
    tm.WriteFile("C:\\qo\\src.txt", "x");
    const std::string name = "C:\\qo\\" + std::string(200, '\xE9');
    const ErrorCase cases[] = {
        {"CreateDirectory", [&](Services& os) { return os.CreateDirectoryA(name); }, ERROR_FILENAME_EXCED_RANGE},
        {"CreateFile", [&](Services& os) { return os.CreateFileA(name, GENERIC_WRITE, 0, CREATE_NEW) != nullptr; },
         ERROR_FILENAME_EXCED_RANGE},
        {"CopyFile", [&](Services& os) { return os.CopyFileA("C:\\qo\\src.txt", name, false); },
         ERROR_FILENAME_EXCED_RANGE},
        {"MoveFileEx", [&](Services& os) { return os.MoveFileExA("C:\\qo\\src.txt", name, 0); },
         ERROR_FILENAME_EXCED_RANGE},
        {"WritePrivateProfileString",
         [&](Services& os) { return os.WritePrivateProfileStringA("S", "k", "v", name); }, ERROR_FILENAME_EXCED_RANGE},
        {"GetFileAttributes", [&](Services& os) { return os.GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; },
         ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        Os().SetLastError(0);
        EXPECT_FALSE(c.call(Os())) << c.what;
        EXPECT_EQ(Os().GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(tm.List("C:\\qo"), std::vector<std::string>{"src.txt"});
    // 127 of them (254 bytes) fit.
    EXPECT_TRUE(Os().CreateDirectoryA("C:\\qo\\" + std::string(127, '\xE9')));
}

TEST(PlatformFiles, MaxPathCountsCharactersOfTheCodePageNotBytes) {
    // On a Japanese machine each of these names is 40 characters of two
    // bytes: the path passes 260 bytes long before it reaches 260 characters.
    TestMachine tm;
    {
        std::ofstream ini(tm.HostFolder() + "/machine.ini", std::ios::app);
        ini << "CodePage=932\n";
    }
    qor::platform::emulated::UseMachine(tm.HostFolder());
    std::string hiragana;
    for (int i = 0; i < 40; ++i) hiragana += "\x82\xA0";
    std::string path = "C:\\qo";
    ASSERT_TRUE(Os().CreateDirectoryA(path));
    for (int depth = 0; depth < 4; ++depth) {
        path += "\\" + hiragana;
        ASSERT_TRUE(Os().CreateDirectoryA(path)) << depth << ": " << Os().GetLastError();
    }
    path += "\\x.txt";
    ASSERT_GT(path.size(), 260u);
    auto f = Os().CreateFileA(path, GENERIC_WRITE, 0, CREATE_NEW);
    EXPECT_TRUE(f) << Os().GetLastError();
}

}  // namespace
