// Running scripts: the cost of ExecuteINI against plain cp of the same files.
//
//   A script of 4000 sections and 100 000 CopyFile item lines ([Start] names
//   each section once, each section copies 25 files into a folder of its
//   own), and the same at a quarter of the size.
//
//   10 000 files copied into one folder, one item line each, and the same
//   with 2 500 files.
//
// Each run is set against one `cp -r` of the same source tree made in the
// same run. A ratio that stays put from the small to the large size means the
// run is linear; the ratio itself is what the engine costs beyond the copies.
// Runs on a throwaway emulated machine.
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/parser.h"
#include "platform/emulated/machine.h"
#include "platform/platform.h"
#include "script/text_file.h"

extern char** environ;

namespace {

namespace emu = qor::platform::emulated;
using Clock = std::chrono::steady_clock;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool WriteHostFile(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    return ::close(fd) == 0 && ok;
}

std::string FileName(int k) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.bin", k);
    return name;
}

// Source files below the Windows folder root: root\d<i>\f<k>.bin.
bool MakeSources(const std::string& root, int folders, int filesPerFolder) {
    std::string host = emu::HostPath(root);
    if (host.empty() || ::mkdir(host.c_str(), 0755) != 0) return false;
    const std::string bytes(64, 'x');
    for (int i = 0; i < folders; ++i) {
        std::string folder = host + "/d" + std::to_string(i);
        if (::mkdir(folder.c_str(), 0755) != 0) return false;
        for (int k = 0; k < filesPerFolder; ++k)
            if (!WriteHostFile(folder + "/" + FileName(k), bytes)) return false;
    }
    return true;
}

bool WriteScript(const std::string& path, const std::vector<std::string>& lines) {
    qor::TextFile file;
    if (!file.Create(path)) return false;
    for (const auto& l : lines) file.Write(l + "\r\n");
    return file.Close();
}

// [Start] names each section once; section i copies root\d<i> to dest\d<i>.
std::vector<std::string> CopyScript(const std::string& root, const std::string& dest,
                                    int folders, int filesPerFolder) {
    std::vector<std::string> lines = {"[Start]"};
    for (int i = 0; i < folders; ++i) lines.push_back("CopyFile=S" + std::to_string(i));
    for (int i = 0; i < folders; ++i) {
        std::string d = "\\d" + std::to_string(i);
        lines.push_back("[S" + std::to_string(i) + "]");
        for (int k = 0; k < filesPerFolder; ++k)
            lines.push_back(FileName(k) + "," + root + d + "," + dest + d);
    }
    return lines;
}

double TimeExecute(const std::string& scriptPath) {
    qor::CSetupINIParser parser;
    if (!parser.ParseINI(scriptPath, 0, "Bench")) return -1;
    auto start = Clock::now();
    parser.RunScript(nullptr);
    double seconds = SecondsSince(start);
    parser.FinaliseParse();
    return seconds;
}

double TimeCp(const std::string& root, const std::string& dest) {
    std::string from = emu::HostPath(root) + "/.";
    std::string to = emu::HostPath(dest);
    std::vector<char*> argv = {const_cast<char*>("cp"), const_cast<char*>("-r"), from.data(),
                               to.data(), nullptr};
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return SecondsSince(start);
}

struct Figures {
    double engine = -1, cp = -1;
};

// Copies folders x filesPerFolder files through a script, then with cp.
Figures Measure(const std::string& tag, int folders, int filesPerFolder) {
    Figures f;
    const std::string root = "C:\\Src" + tag, dest = "C:\\Dst" + tag, cpDest = "C:\\Cp" + tag;
    const std::string script = "C:\\" + tag + ".ini";
    if (!MakeSources(root, folders, filesPerFolder)) return f;
    if (!WriteScript(script, CopyScript(root, dest, folders, filesPerFolder))) return f;
    f.engine = TimeExecute(script);
    f.cp = TimeCp(root, cpDest);
    return f;
}

void Report(const char* what, const Figures& small, const Figures& large) {
    std::printf("%s\n", what);
    std::printf("  small: ExecuteINI %8.3f s   cp %8.3f s   ratio %6.2f\n", small.engine, small.cp,
                small.engine / small.cp);
    std::printf("  large: ExecuteINI %8.3f s   cp %8.3f s   ratio %6.2f\n", large.engine, large.cp,
                large.engine / large.cp);
    std::printf("  large/small time: ExecuteINI %.2f, cp %.2f\n", large.engine / small.engine,
                large.cp / small.cp);
}

}  // namespace

int main() {
    char folderTemplate[] = "/tmp/qorbench-XXXXXX";
    if (!::mkdtemp(folderTemplate)) return 1;
    const std::string machine = folderTemplate;
    if (!emu::InitMachine(machine, emu::MachineSettings{})) return 1;
    emu::UseMachine(machine);

    Figures treeSmall = Measure("TreeS", 1000, 25);
    Figures treeLarge = Measure("TreeL", 4000, 25);
    Figures flatSmall = Measure("FlatS", 1, 2500);
    Figures flatLarge = Measure("FlatL", 1, 10000);

    int status = 0;
    for (const Figures* f : {&treeSmall, &treeLarge, &flatSmall, &flatLarge})
        if (f->engine < 0 || f->cp < 0) status = 1;
    if (status) std::fprintf(stderr, "a run failed\n");

    Report("Script of 4000 sections, 100 000 CopyFile items (small: 1000 sections, 25 000 items)",
           treeSmall, treeLarge);
    Report("10 000 files copied into one folder (small: 2 500 files)", flatSmall, flatLarge);

    ::nftw(machine.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return status;
}
