#include "commands/file_commands.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "commands/command_runner.h"
#include "commands/dispatcher.h"
#include "expr/fields.h"
#include "expr/file_patterns.h"
#include "platform/base_library.h"
#include "platform/change_report.h"
#include "platform/platform.h"
#include "script/text.h"

namespace qor {

using namespace qor::platform;

namespace {

const char* const DELETE_KIND = "DeleteFile";

bool PathExists(Services& os, const std::string& path) {
    return os.GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Creates folder; when its parent is missing, the parent first, and when the
// grandparent is missing too, that one before. Results are ignored: a folder
// that still is not there makes the copy fail.
void CreateFolderUpToTwoLevels(Services& os, const std::string& folder) {
    if (PathExists(os, folder)) return;
    if (os.CreateDirectoryA(folder) || os.GetLastError() != ERROR_PATH_NOT_FOUND) return;
    std::string parent = LeftOfLast(folder, '\\');
    if (!os.CreateDirectoryA(parent) && os.GetLastError() == ERROR_PATH_NOT_FOUND) {
        os.CreateDirectoryA(LeftOfLast(parent, '\\'));
        os.CreateDirectoryA(parent);
    }
    os.CreateDirectoryA(folder);
}

// One file's work, from the look at its source to its copy, as one step of
// the backend (see Services::BeginStep).
class Step {
public:
    explicit Step(Services& os) : os_(os) { os_.BeginStep(); }
    ~Step() { os_.EndStep(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

private:
    Services& os_;
};

// Folder paths compared ignoring letter case and one final backslash.
bool SameFolder(std::string a, std::string b) {
    if (!a.empty() && a.back() == '\\') a.pop_back();
    if (!b.empty() && b.back() == '\\') b.pop_back();
    return EqualsNoCase(a, b);
}

}  // namespace

std::string FullPathOf(const std::string& path) {
    auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
    const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') ||
                                            (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && isSeparator(path[2]);
    const bool network = path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
    if (drive || network) return path;
    std::string full = Active().GetFullPathNameA(path);
    return full.empty() ? path : full;
}

// Single-byte search: the emulated machine and the supported systems use a
// single-byte ANSI code page, where no trail byte can look like a separator.
std::string LeftOfLast(const std::string& text, char c) {
    size_t at = text.rfind(c);
    return at == std::string::npos ? std::string() : text.substr(0, at);
}

std::string RightOfLast(const std::string& text, char c) {
    size_t at = text.rfind(c);
    return at == std::string::npos ? std::string() : text.substr(at + 1);
}

int CommandRunner::DoCopyFile(std::string line, uint32_t* total, int mode) {
    if (!FilterAllows(expr_.commandFilter, CMD_COPYFILE)) return 0;
    TrimBlanks(line, TRIM_LEADING);
    if (line.empty() || IsCommentLine(line)) return 0;

    std::string names = NextField(line);
    std::string sourceFolder = NextField(line);
    std::vector<std::string> files;
    BuildFileList(names, sourceFolder, files);
    std::string destFolder = NextField(line);

    const int flags = Test(line, nullptr);
    if (flags == 0) return 0;
    if (mode == CMD_COPYFILE) destFolder = FullPathOf(destFolder);

    Services& os = Active();
    int result = 0;
    for (const std::string& file : files) {
        Step step(os);
        const std::string source = sourceFolder + "\\" + file;
        std::string dest = destFolder + "\\" + file;
        if (!PathExists(os, source)) {
            if (mode == CMD_COPYFILE) ReportNotDone("source missing, not copied", source, ERROR_FILE_NOT_FOUND);
            result = 0;
            continue;
        }

        if (mode != CMD_COPYFILE) {
            std::unique_ptr<File> f = os.CreateFileA(source, 0, 0, OPEN_EXISTING);
            int64_t size = f ? f->Size() : -1;
            if (size < 0) {
                result = 0;
            } else {
                result = 1;
                if (total) *total += uint32_t(uint64_t(size));  // low 32 bits; wraps
            }
            continue;
        }

        bool to64BitSystem = false;
        if (flags & COND_FILECOPY_64SYS) {
            std::string baseSystem = CQORBaseTool::GetSystemDirectoryA();
            if (baseSystem.size() > MAX_PATH_CHARS) baseSystem.resize(MAX_PATH_CHARS);
            to64BitSystem = CQORBaseTool::Is64bitOS() &&
                            (destFolder == script_.systemFolder || destFolder == baseSystem);
        }

        // The destination folder is made when it is missing. The look at the
        // destination tells most of the time: a file missing from a folder
        // that is there is ERROR_FILE_NOT_FOUND, from one that is not
        // ERROR_PATH_NOT_FOUND.
        bool destThere = !to64BitSystem && PathExists(os, dest);
        if (to64BitSystem || (!destThere && os.GetLastError() != ERROR_FILE_NOT_FOUND)) {
            CreateFolderUpToTwoLevels(os, destFolder);
            if (!to64BitSystem) destThere = PathExists(os, dest);
        }

        if (to64BitSystem) {
            dest = script_.systemFolder + "\\" + file;
            recorder_.RecordChange(DELETE_KIND, Quoted(dest) + "," + Quoted("FILECOPY_64SYS"), flags);
            result = Launch64ProcbyBatch(source + "," + file, LAUNCH64_COPY_TO_SYSTEM);
            if (!result) ReportNotDone("not copied", dest, os.GetLastError());
            else TellHandedToHelper(dest);
            continue;
        }

        // A destination that is the source itself, however it is spelt, is
        // already in place: deleting it to copy it would lose it. Nothing
        // was put there, so nothing is recorded for uninstalling either.
        if (destThere && os.SameFileA(source, dest)) {
            result = 1;
            continue;
        }

        bool fresh = true;
        if (destThere) {
            os.SetFileAttributesA(dest, FILE_ATTRIBUTE_NORMAL);
            os.DeleteFileA(dest);
            if (PathExists(os, dest)) {
                // In use: the INF installer puts the work copy in place once
                // the file is free.
                const std::string workCopy = script_.workFolder + "\\" + file;
                // Every entry is recorded before the file it names is made,
                // so that an install killed in between can still be undone.
                recorder_.RecordChange(DELETE_KIND, Quoted(workCopy), flags);
                if (os.CopyFileA(source, workCopy, false)) {
                    recorder_.DeferCopyInPlace(workCopy, destFolder);
                } else {
                    // Nothing waits to take the place of the file in use.
                    ReportNotDone("not copied", dest, os.GetLastError());
                }
                fresh = false;
            } else {
                os.CreateDirectoryA(destFolder);
            }
        }

        // Recorded whether or not the copy works: uninstalling a file that
        // is not there does no harm.
        recorder_.RecordChange(DELETE_KIND, Quoted(dest), flags);
        // A fresh copy gets its attributes in the same call.
        const bool copied = fresh ? os.CopyFileSetAttributes(source, dest, FILE_ATTRIBUTE_NORMAL)
                                  : os.CopyFileA(source, dest, false);
        result = copied ? 1 : 0;
        // A file in use is not a failure: its work copy is put in place later.
        if (!result && fresh) ReportNotDone("not copied", dest, os.GetLastError());
        if (fresh && !copied && CQORBaseTool::IsExistFile(file, destFolder))
            os.SetFileAttributesA(dest, FILE_ATTRIBUTE_NORMAL);
    }
    return result;
}

int CommandRunner::DoDeleteFile(std::string line) {
    if (!FilterAllows(expr_.commandFilter, CMD_DELETEFILE)) return 0;
    std::string path = NextField(line);
    TrimChar(path, '"', TRIM_BOTH);
    if (path.empty()) return 0;
    std::string marker = NextField(line);
    TrimChar(marker, '"', TRIM_BOTH);

    if (EqualsNoCase(marker, "FILECOPY_64SYS") && CQORBaseTool::Is64bitOS())
        return Launch64ProcbyBatch(path, LAUNCH64_DELETE_FROM_SYSTEM);
    // The INF installer that finishes a deferred deletion runs elsewhere; the
    // emptied folders are those the path names as written.
    const std::string written = path;
    path = FullPathOf(path);

    Services& os = Active();
    bool deleted = os.DeleteFileA(path);
    const uint32_t error = deleted ? 0 : os.GetLastError();
    const bool gone = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    if (!deleted && !gone) {
        os.SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
        if (!os.DeleteFileA(path)) {
            recorder_.DeferDelete(path);
            return 0;
        }
        deleted = true;
    }

    // A file that is already gone (its copy was refused, or someone removed
    // it) leaves the folders made for it: they go when empty, as after a
    // deletion. So a folder a copy made is undone by the copy's entry.
    PruneFoldersAbove(written);
    return deleted ? 1 : 0;
}

namespace {

size_t FolderDepth(const std::string& folder) { return size_t(std::count(folder.begin(), folder.end(), '\\')); }

}  // namespace

void CommandRunner::PruneFoldersAbove(const std::string& written) {
    if (state_.pruneBatches > 0) {
        const std::string folder = LeftOfLast(written, '\\');
        // Many files of one folder queue it once.
        if (!folder.empty() && state_.pendingPruneKeys.insert(ToUpper(folder)).second)
            state_.pendingPrunes[FolderDepth(folder)].push_back(folder);
        return;
    }
    Services& os = Active();
    std::string folder = written;
    for (;;) {
        folder = LeftOfLast(folder, '\\');
        if (folder.empty()) break;
        if (!state_.protectedFolder.empty() && SameFolder(folder, state_.protectedFolder)) break;
        if (!os.RemoveDirectoryA(folder)) break;
    }
}

void CommandRunner::PrunePending() {
    Services& os = Active();
    auto& pending = state_.pendingPrunes;
    // Deepest first, so that a folder is tried once the folders below it
    // were. A removal queues its parent again, even one already tried: a
    // path spelt another way (relative, with "..") may name it at another
    // depth, and it may be empty only now.
    while (!pending.empty()) {
        auto deepest = std::prev(pending.end());
        std::vector<std::string> folders = std::move(deepest->second);
        pending.erase(deepest);
        for (const std::string& folder : folders) {
            state_.pendingPruneKeys.erase(ToUpper(folder));
            if (!state_.protectedFolder.empty() && SameFolder(folder, state_.protectedFolder)) continue;
            if (!os.RemoveDirectoryA(folder)) continue;
            const std::string parent = LeftOfLast(folder, '\\');
            if (!parent.empty() && state_.pendingPruneKeys.insert(ToUpper(parent)).second)
                pending[FolderDepth(parent)].push_back(parent);
        }
    }
}

CommandRunner::PruneBatch::PruneBatch(CommandRunner& runner) : runner_(runner) { ++runner_.state_.pruneBatches; }

CommandRunner::PruneBatch::~PruneBatch() {
    if (--runner_.state_.pruneBatches > 0) return;
    try {
        runner_.PrunePending();
    } catch (...) {
        // What could not be pruned stays, as a folder in use would.
    }
    runner_.state_.pendingPrunes.clear();
    runner_.state_.pendingPruneKeys.clear();
}

}  // namespace qor
