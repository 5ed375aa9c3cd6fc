#include "uninstall/uninstall_log.h"

#include <unordered_set>
#include <vector>

#include "frame/parser.h"
#include "platform/change_report.h"
#include "platform/platform.h"
#include "script/text.h"
#include "script/text_file.h"
#include "uninstall/uninstall_journal.h"

namespace qor {

using namespace qor::platform;

namespace {

std::string FoldCase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string QuotedRecordLine(uint32_t number) {
    return "\"[QOR_" + std::to_string(number) + "]\"";
}

// The log file's lines with the reader's rules; false when it can be neither
// opened nor created.
bool ReadLogLines(const std::string& path, std::vector<std::string>& lines) {
    TextFile file;
    if (!file.Open(path)) return false;
    file.Rewind();
    std::string line;
    while (file.ReadLine(line)) lines.push_back(std::move(line));
    return true;
}

// What emptying the record took out of each section: the entries of before
// that after no longer holds. Sections are only ever appended, so a section
// keeps its place.
std::vector<std::pair<std::string, std::vector<std::string>>> EmptiedEntries(
    const std::vector<std::vector<std::string>>& before, const SectionList& after) {
    std::vector<std::pair<std::string, std::vector<std::string>>> emptied;
    for (size_t i = 0; i < before.size() && i < after.Count(); ++i) {
        const ListSection& now = after.Sections()[i];
        std::vector<std::string> gone;
        for (size_t j = 1; j < before[i].size(); ++j)
            if (!IsBlankLine(before[i][j]) && !now.Contains(before[i][j])) gone.push_back(before[i][j]);
        if (!gone.empty()) emptied.emplace_back(before[i][0], std::move(gone));
    }
    return emptied;
}

}  // namespace

ListSection* KindSectionOf(SectionList& list, ListSection& record, const std::string& kind,
                           const std::string& recordName, int reset) {
    for (const std::string& line : record.lines) {
        // A substring test: the kind "Delete" joins "DeleteFile=...".
        if (line.find(kind) == std::string::npos) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) return nullptr;
        std::string target = line.substr(eq + 1);
        TrimChar(target, '"', TRIM_BOTH);
        return FindListSection(&list, target);
    }
    std::string name = "[" + recordName + "." + kind + "]";
    record.Append(kind + "=" + name);
    return AddListSection(&list, name, nullptr, reset);
}

ListSection* FindListSection(SectionList* list, const std::string& name) {
    return list ? list->Find(name) : nullptr;
}

int ListContainsLine(const ListSection& section, const std::string& text) {
    return section.Contains(text) ? 1 : 0;
}

ListSection* AddListSection(SectionList* list, const std::string& name, const char* parent,
                            int reset) {
    if (!list || name.empty()) return nullptr;
    if (parent) {
        ListSection* p = FindListSection(list, parent);
        if (!p) p = AddListSection(list, parent, nullptr, 1);
        if (!p) return nullptr;
        std::string quoted = "\"" + name + "\"";
        if (!ListContainsLine(*p, quoted)) p->Append(quoted);
        return AddListSection(list, name, nullptr, 1);
    }
    ListSection* s = FindListSection(list, name);
    if (!s) return &list->AppendSection(name);
    if (reset) ClearListSection(*list, name);
    return s;
}

void ClearListSection(SectionList& list, const std::string& name) {
    ListSection* first = list.Find(name);
    if (!first) return;
    // Depth-first with an explicit stack: a log may chain sections deeper
    // than the call stack would allow. Each section's entries are dropped
    // once the sections they name are done; nothing reads a section while it
    // is being cleared, so dropping them together is the same as one by one.
    struct Frame {
        ListSection* section;
        size_t next;
    };
    std::vector<Frame> stack{{first, 1}};
    std::unordered_set<const ListSection*> inProgress{first};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.section->lines.size()) {
            const std::string& line = top.section->lines[top.next++];
            if (IsCommentLine(line)) continue;
            std::string part = BracketedPart(line);
            if (part.empty()) continue;
            ListSection* named = list.Find(part);
            if (named && inProgress.insert(named).second) stack.push_back({named, 1});
            continue;
        }
        top.section->ClearEntries();
        inProgress.erase(top.section);
        stack.pop_back();
    }
}

std::string BracketedPart(const std::string& line) {
    size_t open = line.find('[');
    if (open == std::string::npos) return {};
    size_t close = line.find(']', open + 1);
    if (close == std::string::npos) return {};
    return line.substr(open, close - open + 1);
}

std::string EnsureQuoted(const std::string& text) {
    std::string t = Trimmed(text);
    if (!t.empty() && t.front() == '"' && t.rfind('"') == t.size() - 1) return t;
    return "\"" + t + "\"";
}

int WriteSectionList(const SectionList& list, const std::string& path) {
    Services& os = Active();
    // A log that cannot be opened for writing is not replaced either.
    uint32_t attributes = os.GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return 0;

    std::string text;
    for (const ListSection& section : list.Sections()) {
        for (const std::string& line : section.lines) {
            if (IsBlankLine(line)) continue;
            if (IsSectionHeader(line, ' ')) text += "\r\n";
            text += line;
            text += "\r\n";
        }
    }

    // On the disk before it replaces the old log: the journals it makes
    // redundant are removed next.
    return ReplaceFileText(path, text, true) ? 1 : 0;
}

bool ReplaceFileText(const std::string& path, const std::string& text, bool toDisk) {
    Services& os = Active();
    std::string temporary = path + ".tmp";
    std::unique_ptr<File> out = os.CreateFileA(temporary, GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (!out) return false;
    // Held while it is written: a half-written file that nobody holds is a
    // killed writer's, and the machine may clear it away.
    out->LockFileEx(LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
    bool written = out->Write(text.data(), uint32_t(text.size()));
    written = (toDisk ? out->FlushFileBuffers() : out->Flush()) && written;
    out.reset();
    if (!written || !os.MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING)) {
        uint32_t error = os.GetLastError();  // the caller may tell why
        os.DeleteFileA(temporary);
        os.SetLastError(error);
        return false;
    }
    return true;
}

int CSetupINIParser::AddUninstallEntry(const std::string& logName, const std::string& kind,
                                       const std::string& text, const char* recordName,
                                       int flags) {
    if (logName.empty()) return 0;
    if (flags & COND_NO_UNINSTALL) return 1;

    std::string recordSection;
    if (!recordName || !*recordName)
        recordSection = "[" + uninstall.uninstallRecordName + "]";
    else if (!IsSectionHeader(recordName, ' '))
        recordSection = std::string("[") + recordName + "]";
    else
        recordSection = recordName;

    SectionList fileList;
    SectionList* list = nullptr;
    bool inMemory = EqualsNoCase(logName, IN_MEMORY_LOG_NAME);
    if (inMemory) {
        list = uninstall.uninstallLog.get();
        if (!list) return 0;
    } else {
        if (!ReadSectionList(fileList, logName)) return 0;
        list = &fileList;
    }

    ListSection* record = FindListSection(list, recordSection);
    if (!record) return 0;
    ListSection* kindSection = KindSectionOf(*list, *record, kind, uninstall.uninstallRecordName, 1);
    if (!kindSection) return 0;
    std::string entry = EnsureQuoted(text);
    if (inMemory && uninstall.logChanges) {
        // Written ahead of the change it records: a load killed before the
        // log is written leaves this entry in its journal.
        JournalEntry added{recordSection, kind, entry};
        if (uninstall.journal) uninstall.journal->Append(added);
        uninstall.logChanges->added.push_back(std::move(added));
    }
    if (!ListContainsLine(*kindSection, entry)) kindSection->Append(entry);

    // An entry that did not reach its file is not recorded.
    if (!inMemory) return WriteSectionList(fileList, logName);
    return 1;
}

int CSetupINIParser::OpenUninstallRecord(int newRecord) {
    if (!uninstall.uninstallLog) uninstall.uninstallLog = std::make_unique<SectionList>();
    uninstall.journal.reset();
    uninstall.logChanges.reset();

    // Held while the log is read and this load's journal is made: a load that
    // ends meanwhile writes either before the read or after the journal is
    // there to be seen as living.
    LogLock lock(script.uninstallLogPath);
    // One read serves both the list and the record scan.
    std::vector<std::string> lines;
    bool read = ReadLogLines(script.uninstallLogPath, lines);
    if (read) {
        // What killed loads left in their journals joins the log first.
        SectionList disk;
        ReadSectionListFromLines(disk, lines);
        std::vector<std::string> merged = MergeOrphanJournals(disk, script.uninstallLogPath, {});
        if (!merged.empty() && WriteSectionList(disk, script.uninstallLogPath)) {
            RemoveJournals(merged);
            lines.clear();
            read = ReadLogLines(script.uninstallLogPath, lines);
        }
    }
    if (read) {
        ReadSectionListFromLines(*uninstall.uninstallLog, lines);
        uninstall.uninstallLogRead = true;

        // The scan looks for each record line anywhere in the file, ignoring
        // letter case; a set of the file's folded lines makes each step one
        // lookup instead of a pass over the file.
        std::unordered_set<std::string> folded;
        folded.reserve(lines.size());
        for (const std::string& line : lines)
            if (line.size() >= 8 && line.front() == '"') folded.insert(FoldCase(line));
        while (folded.count(FoldCase(QuotedRecordLine(uninstall.uninstallRecordCounter))))
            ++uninstall.uninstallRecordCounter;
    }

    int reset = 1;
    if (uninstall.uninstallRecordCounter > 0) {
        --uninstall.uninstallRecordCounter;
        reset = newRecord;
    }
    uninstall.uninstallRecordName = "QOR_" + std::to_string(uninstall.uninstallRecordCounter);
    uninstall.logChanges = std::make_unique<LogChanges>();
    uninstall.logChanges->recordName = uninstall.uninstallRecordName;
    if (reset) {
        std::vector<std::vector<std::string>> before;
        before.reserve(uninstall.uninstallLog->Count());
        for (const ListSection& section : uninstall.uninstallLog->Sections()) before.push_back(section.lines);
        AddListSection(uninstall.uninstallLog.get(), "[" + uninstall.uninstallRecordName + "]", "[Start]", reset);
        uninstall.logChanges->emptied = EmptiedEntries(before, *uninstall.uninstallLog);
    }
    if (read && JournalEnabled()) {
        uninstall.journal = std::make_unique<UninstallJournal>();
        if (!uninstall.journal->Create(script.uninstallLogPath, uninstall.uninstallRecordName)) uninstall.journal.reset();
    }
    return read ? 1 : 0;
}

int CSetupINIParser::ReplaySection(SectionList& list, const std::string& sectionName, int mode) {
    ListSection* section = FindListSection(&list, sectionName);
    if (!section) return 0;
    // A log can name sections in a circle; nesting is bounded like section
    // calls are.
    CallLevel level(*this);
    if (!level.Entered()) return 0;
    if (!EnterSection()) return 0;
    int result = 1;
    // The handlers may add entries to this very list (a replayed WriteReg
    // records its DeleteReg): walk the lines that were there at the start, by
    // index, each one copied before it is handed on.
    size_t count = section->lines.size();
    for (size_t i = 1; !commands.runStopped && i < count && i < section->lines.size(); ++i) {
        std::string line = section->lines[i];
        if (IsSectionHeader(line, ' '))
            result &= ReplaySection(list, line, MODE_RUN);
        else
            result &= DispatchLine(line, mode, nullptr, SCOPE_ITEMS);
    }
    return result;
}

void CSetupINIParser::WriteLogBack() {
    LogLock lock(script.uninstallLogPath);
    // A log that cannot be written is said; the journal keeps what it lacks.
    auto write = [&](const SectionList& list) {
        if (WriteSectionList(list, script.uninstallLogPath)) return true;
        ReportNotDone("not written", script.uninstallLogPath, Active().GetLastError());
        return false;
    };
    if (!uninstall.logChanges) {
        // A replayed log is written back as it was read.
        if (write(*uninstall.uninstallLog) && uninstall.journal) uninstall.journal->Remove();
        return;
    }
    // Other loads of this log may have ended since it was read: this load's
    // changes are applied to the log as it is now, not the list of then.
    SectionList disk;
    if (!ReadSectionList(disk, script.uninstallLogPath)) return;
    std::vector<std::string> merged =
        MergeOrphanJournals(disk, script.uninstallLogPath, uninstall.journal ? uninstall.journal->Path() : std::string());
    ApplyChanges(disk, *uninstall.logChanges);
    if (!write(disk)) return;
    if (uninstall.journal) uninstall.journal->Remove();
    RemoveJournals(merged);
}

int CSetupINIParser::FinaliseParse() {
    expr.isExecList.reset();
    // ReplaySections is either the script's own list (owned here) or, after a
    // replay, the uninstall log's list, which goes below.
    script.replaySections = nullptr;
    script.loadedSections.reset();
    script.sectionTable.Clear();
    uninstall.softwareKeyRecords.reset();
    if (uninstall.uninstallLog) {
        // A parse that never read the log has nothing to say about it: an
        // existing file stays as it is.
        if (uninstall.uninstallLogRead) WriteLogBack();
        uninstall.uninstallLog.reset();
    }
    // A journal whose entries did not reach the log stays for the next load.
    uninstall.journal.reset();
    uninstall.logChanges.reset();
    uninstall.uninstallLogRead = false;
    script.hardwareKey.reset();
    script.checkLog.Close();
    script.firstCopy.Close();
    // Queries answer nothing once the parse is over: the working copies may
    // still lie on disk (TerminateINI leaves them), but they belong to it.
    script.currentProfileFile.clear();
    script.parsed = false;
    return 1;
}

}  // namespace qor
