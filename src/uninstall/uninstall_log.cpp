#include "uninstall/uninstall_log.h"

#include <iterator>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "script/text.h"

namespace qor {

using namespace qor::platform;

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
                            int reset, TakenEntries* taken) {
    if (!list || name.empty()) return nullptr;
    if (parent) {
        ListSection* p = FindListSection(list, parent);
        if (!p) p = AddListSection(list, parent, nullptr, 1);
        if (!p) return nullptr;
        std::string quoted = "\"" + name + "\"";
        if (!ListContainsLine(*p, quoted)) p->Append(quoted);
        return AddListSection(list, name, nullptr, 1, taken);
    }
    ListSection* s = FindListSection(list, name);
    if (!s) return &list->AppendSection(name);
    if (reset) ClearListSection(*list, name, taken);
    return s;
}

void ClearListSection(SectionList& list, const std::string& name, TakenEntries* taken) {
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
        std::vector<std::string>& lines = top.section->lines;
        if (taken && lines.size() > 1)
            taken->emplace_back(top.section, std::vector<std::string>(std::make_move_iterator(lines.begin() + 1),
                                                                      std::make_move_iterator(lines.end())));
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

    // One buffer of the exact size: a large log is not built by doubling.
    auto eachWritten = [&](auto&& put) {
        for (const ListSection& section : list.Sections())
            for (const std::string& line : section.lines)
                if (!IsBlankLine(line)) put(line, IsSectionHeader(line, ' '));
    };
    size_t size = 0;
    eachWritten([&](const std::string& line, bool header) { size += line.size() + (header ? 4 : 2); });
    std::string text;
    text.reserve(size);
    eachWritten([&](const std::string& line, bool header) {
        if (header) text += "\r\n";
        text += line;
        text += "\r\n";
    });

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

}  // namespace qor
