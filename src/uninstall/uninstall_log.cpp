#include "uninstall/uninstall_log.h"

#include <unordered_set>
#include <vector>

#include "frame/parser.h"
#include "platform/platform.h"
#include "script/text.h"
#include "script/text_file.h"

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

// The kind section that a record names for kind, made when the record has no
// line for it. Null when the record's line for the kind is unusable.
ListSection* KindSectionOf(CSetupINIParser& p, SectionList& list, ListSection& record,
                           const std::string& kind) {
    for (const std::string& line : record.lines) {
        // A substring test: the kind "Delete" joins "DeleteFile=...".
        if (line.find(kind) == std::string::npos) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) return nullptr;
        std::string target = line.substr(eq + 1);
        TrimChar(target, '"', TRIM_BOTH);
        return FindListSection(&list, target);
    }
    std::string name = "[" + p.uninstallRecordName + "." + kind + "]";
    record.Append(kind + "=" + name);
    return AddListSection(&list, name, nullptr, 1);
}

}  // namespace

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

    std::string temporary = path + ".tmp";
    std::unique_ptr<File> out = os.CreateFileA(temporary, GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (!out) return 0;
    bool written = out->Write(text.data(), uint32_t(text.size()));
    written = out->Flush() && written;
    out.reset();
    if (!written || !os.MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING)) {
        os.DeleteFileA(temporary);
        return 0;
    }
    return 1;
}

int CSetupINIParser::AddUninstallEntry(const std::string& logName, const std::string& kind,
                                       const std::string& text, const char* recordName,
                                       int flags) {
    if (logName.empty()) return 0;
    if (flags & COND_NO_UNINSTALL) return 1;

    std::string recordSection;
    if (!recordName || !*recordName)
        recordSection = "[" + uninstallRecordName + "]";
    else if (!IsSectionHeader(recordName, ' '))
        recordSection = std::string("[") + recordName + "]";
    else
        recordSection = recordName;

    SectionList fileList;
    SectionList* list = nullptr;
    bool inMemory = EqualsNoCase(logName, IN_MEMORY_LOG_NAME);
    if (inMemory) {
        list = uninstallLog.get();
        if (!list) return 0;
    } else {
        if (!ReadSectionList(fileList, logName)) return 0;
        list = &fileList;
    }

    ListSection* record = FindListSection(list, recordSection);
    if (!record) return 0;
    ListSection* kindSection = KindSectionOf(*this, *list, *record, kind);
    if (!kindSection) return 0;
    std::string entry = EnsureQuoted(text);
    if (!ListContainsLine(*kindSection, entry)) kindSection->Append(entry);

    // An entry that did not reach its file is not recorded.
    if (!inMemory) return WriteSectionList(fileList, logName);
    return 1;
}

int CSetupINIParser::OpenUninstallRecord(int newRecord) {
    if (!uninstallLog) uninstallLog = std::make_unique<SectionList>();

    // One read serves both the list and the record scan.
    std::vector<std::string> lines;
    bool read = false;
    {
        TextFile file;
        if (file.Open(uninstallLogPath)) {
            file.Rewind();
            std::string line;
            while (file.ReadLine(line)) lines.push_back(std::move(line));
            read = true;
        }
    }
    if (read) {
        ReadSectionListFromLines(*uninstallLog, lines);
        uninstallLogRead = true;

        // The scan looks for each record line anywhere in the file, ignoring
        // letter case; a set of the file's folded lines makes each step one
        // lookup instead of a pass over the file.
        std::unordered_set<std::string> folded;
        folded.reserve(lines.size());
        for (const std::string& line : lines)
            if (line.size() >= 8 && line.front() == '"') folded.insert(FoldCase(line));
        while (folded.count(FoldCase(QuotedRecordLine(uninstallRecordCounter))))
            ++uninstallRecordCounter;
    }

    int reset = 1;
    if (uninstallRecordCounter > 0) {
        --uninstallRecordCounter;
        reset = newRecord;
    }
    uninstallRecordName = "QOR_" + std::to_string(uninstallRecordCounter);
    if (reset) AddListSection(uninstallLog.get(), "[" + uninstallRecordName + "]", "[Start]", reset);
    return read ? 1 : 0;
}

int CSetupINIParser::ReplaySection(SectionList& list, const std::string& sectionName, int mode) {
    ListSection* section = FindListSection(&list, sectionName);
    if (!section) return 0;
    // A log can name sections in a circle; nesting is bounded like section
    // calls are.
    if (callDepth >= MAX_CALL_DEPTH) return 0;
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(callDepth);
    if (!EnterSection()) return 0;
    int result = 1;
    // The handlers may add entries to this very list (a replayed WriteReg
    // records its DeleteReg): walk the lines that were there at the start, by
    // index, each one copied before it is handed on.
    size_t count = section->lines.size();
    for (size_t i = 1; !runStopped && i < count && i < section->lines.size(); ++i) {
        std::string line = section->lines[i];
        if (IsSectionHeader(line, ' '))
            result &= ReplaySection(list, line, MODE_RUN);
        else
            result &= DispatchLine(line, mode, nullptr, SCOPE_ITEMS);
    }
    return result;
}

int CSetupINIParser::FinaliseParse() {
    isExecList.reset();
    // ReplaySections is either the script's own list (owned here) or, after a
    // replay, the uninstall log's list, which goes below.
    replaySections = nullptr;
    loadedSections.reset();
    sectionTable.Clear();
    softwareKeyRecords.reset();
    if (uninstallLog) {
        // A parse that never read the log has nothing to say about it: an
        // existing file stays as it is.
        if (uninstallLogRead) WriteSectionList(*uninstallLog, uninstallLogPath);
        uninstallLog.reset();
    }
    uninstallLogRead = false;
    hardwareKey.reset();
    checkLog.Close();
    firstCopy.Close();
    // Queries answer nothing once the parse is over: the working copies may
    // still lie on disk (TerminateINI leaves them), but they belong to it.
    currentProfileFile.clear();
    parsed = false;
    return 1;
}

}  // namespace qor
