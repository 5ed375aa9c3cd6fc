// The uninstall replay and the clean-up step that ends every parse.
#include "uninstall/uninstall_runner.h"

#include "expr/command_codes.h"
#include "platform/base_library.h"
#include "platform/os_flags.h"
#include "platform/platform.h"
#include "script/text.h"
#include "uninstall/inf_writer.h"
#include "uninstall/uninstall_journal.h"
#include "uninstall/uninstall_log.h"
#include "uninstall/uninstall_replay.h"

namespace qor {

using namespace qor::platform;

namespace {
const char* const SETUP_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Setup";
}  // namespace

int RunUninstall(UninstallState& state, ScriptRunner& runner, const std::string& logPath, const std::string& startName, const char* recordName,
                 const char* filter) {
    if (logPath.empty()) return 0;
    runner.PrepareRun(filter, true);
    // After a finalisation the list is gone; the replay needs one again.
    if (!state.uninstallLog) state.uninstallLog = std::make_unique<SectionList>();
    {
        // What killed installs left in their journals is part of the log:
        // merged into the file first, so that it is undone too.
        LogLock lock(logPath);
        SectionList disk;
        if (!ReadSectionList(disk, logPath)) return 0;
        std::vector<std::string> merged = MergeOrphanJournals(disk, logPath, {});
        const bool mergedIn = !merged.empty() && WriteSectionList(disk, logPath);
        if (merged.empty() || mergedIn) RemoveJournals(merged);
        if (mergedIn) {
            // The log as written, read back.
            if (!ReadSectionList(*state.uninstallLog, logPath)) return 0;
        } else if (state.uninstallLog->Count() == 0) {
            // The file as read is the log to replay (when the log could not
            // take the journals, they stay, and this replay undoes what they
            // hold all the same): the list read is kept, not read again.
            *state.uninstallLog = std::move(disk);
        } else {
            for (const ListSection& section : disk.Sections()) {
                ListSection& copy = state.uninstallLog->AppendSection(section.Header());
                for (size_t i = 1; i < section.size(); ++i) copy.Append(section[i]);
            }
        }
    }
    state.uninstallLogRead = true;
    // The list now holds the replayed log: it is written back whole.
    state.logChanges.reset();
    RunScope run(runner);
    int result = ReplayStartSection(runner, *state.uninstallLog, startName, recordName);
    return runner.RunStopped() ? 0 : result;
}

int ReplayStartSection(ScriptRunner& runner, SectionList& list, const std::string& startName,
                       const char* recordName) {
    ListSection* start = list.FindExact(startName);
    if (!start) return 0;
    return ReplayRecords(runner, list, *start, recordName);
}

int ReplayRecords(ScriptRunner& runner, SectionList& list, ListSection& start, const char* recordName) {
    int result = 1;
    // Index loop over the lines present at the start: the replay may add to
    // the list it walks.
    size_t count = start.size();
    for (size_t i = 1; !runner.RunStopped() && i < count && i < start.size(); ++i) {
        std::string record(start[i]);
        // Reading back a log leaves an empty entry at the end of each
        // section; it names no record and is no failure.
        if (IsBlankLine(record)) continue;
        TrimChar(record, '"', TRIM_BOTH);
        if (recordName && record != recordName) continue;
        result &= ReplaySection(runner, list, record, MODE_RUN);
    }
    return result;
}

int RunInfCleanup(UninstallState& state, const ScriptState& script) {
    Services& os = Active();
    std::string inf = script.workFolder + "\\test.inf";
    uint32_t flags = CQORBaseTool::GetCurrentOS();

    if (!state.infWriter) state.infWriter = std::make_unique<UninstallInfWriter>(script.installSectionName);
    state.infWriter->AddDeferredDelete(inf);
    state.infWriter->AddDeferredDelete(script.firstCopyPath);
    state.infWriter->AddDeferredDelete(script.secondCopyPath);
    state.infWriter->AddDeferredDelete(script.checkLogPath);
    // Without a whole INF there is nothing to hand over; the deferred work
    // and the working files stay.
    if (!state.infWriter->WriteInfFile(inf)) return 1;

    std::string folder;
    if (flags & OS_FLAG_NT) {
        folder = CQORBaseTool::GetSystemDirectoryA();
    } else {
        folder = os.GetWindowsDirectoryA();
        if (folder.size() > MAX_PATH_CHARS) folder.resize(MAX_PATH_CHARS);
        if (flags & OS_FLAG_WIN98SE) {
            // Only the value the system had before the first clean-up is worth
            // restoring; later ones would read back a work folder of ours.
            if (!state.sourcePathSaved) {
                std::string previous;
                if (!CQORReg::ReadKeyString("SourcePath", previous, 1024, SETUP_KEY, 0, 0))
                    previous.clear();
                state.savedSourcePath = previous;
                state.sourcePathSaved = true;
            }
            CQORReg::WriteKeyString("SourcePath", script.workFolder, SETUP_KEY, 0, 0);
        }
    }

    std::string parameters = "setupapi.dll,InstallHinfSection " + script.installSectionName + " 0 " + inf;
    os.ShellExecuteA(folder + "\\Rundll32.exe", parameters, folder, 0);
    return 1;
}

}  // namespace qor
