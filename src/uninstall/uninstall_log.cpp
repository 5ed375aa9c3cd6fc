#include "uninstall/uninstall_log.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "script/text.h"

namespace qor {

using namespace qor::platform;

ListSection* KindSectionOf(SectionList& list, ListSection& record, const std::string& kind,
                           const std::string& recordName, int reset) {
    for (std::string_view line : record) {
        // A substring test: the kind "Delete" joins "DeleteFile=...".
        if (line.find(kind) == std::string_view::npos) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return nullptr;
        // The text after it without the double quotes at either end, as
        // TrimChar takes them, but without a copy: this runs for every entry.
        std::string_view target = line.substr(eq + 1);
        while (!target.empty() && target.front() == '"') target.remove_prefix(1);
        while (!target.empty() && target.back() == '"') target.remove_suffix(1);
        return FindListSection(&list, target);
    }
    std::string name = "[" + recordName + "." + kind + "]";
    record.Append(kind + "=" + name);
    return AddListSection(&list, name, nullptr, reset);
}

ListSection* FindListSection(SectionList* list, std::string_view name) {
    return list ? list->Find(name) : nullptr;
}

int ListContainsLine(const ListSection& section, std::string_view text) {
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
        if (top.next < top.section->size()) {
            const std::string_view line = (*top.section)[top.next++];
            if (IsCommentLine(line)) continue;
            std::string part = BracketedPart(line);
            if (part.empty()) continue;
            ListSection* named = list.Find(part);
            if (named && inProgress.insert(named).second) stack.push_back({named, 1});
            continue;
        }
        const ListSection& section = *top.section;
        if (taken && section.size() > 1) {
            std::vector<std::string_view> entries;
            entries.reserve(section.size() - 1);
            for (size_t i = 1; i < section.size(); ++i) entries.push_back(section[i]);
            taken->emplace_back(top.section, std::move(entries));
        }
        top.section->ClearEntries();
        inProgress.erase(top.section);
        stack.pop_back();
    }
}

std::string BracketedPart(std::string_view line) {
    size_t open = line.find('[');
    if (open == std::string_view::npos) return {};
    size_t close = line.find(']', open + 1);
    if (close == std::string_view::npos) return {};
    return std::string(line.substr(open, close - open + 1));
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

    // Written from the list's own text in blocks: the whole text is never
    // held apart from the list.
    FileReplacement out(path);
    for (const ListSection& section : list.Sections())
        for (std::string_view line : section) {
            if (IsBlankLine(line)) continue;
            if (IsSectionHeader(line, ' ')) out.Write("\r\n");
            out.Write(line);
            out.Write("\r\n");
        }
    // On the disk before it replaces the old log: the journals it makes
    // redundant are removed next.
    return out.Commit(true) ? 1 : 0;
}

bool ReplaceFileText(const std::string& path, const std::string& text, bool toDisk) {
    FileReplacement out(path);
    out.Write(text);
    return out.Commit(toDisk);
}

namespace {
constexpr size_t WRITE_BLOCK_BYTES = 65536;
}

FileReplacement::FileReplacement(const std::string& path) : path_(path), temporary_(path + ".tmp") {
    out_ = Active().CreateFileA(temporary_, GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (!out_) {
        failed_ = true;
        return;
    }
    // Held while it is written: a half-written file that nobody holds is a
    // killed writer's, and the machine may clear it away.
    out_->LockFileEx(LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
}

FileReplacement::~FileReplacement() {
    if (out_) Discard();
}

bool FileReplacement::FlushBuffer() {
    if (!failed_ && !buffer_.empty() && !out_->Write(buffer_.data(), uint32_t(buffer_.size())))
        failed_ = true;
    buffer_.clear();
    return !failed_;
}

bool FileReplacement::Write(std::string_view text) {
    if (failed_) return false;
    if (buffer_.size() + text.size() <= WRITE_BLOCK_BYTES) {
        if (buffer_.capacity() < WRITE_BLOCK_BYTES) buffer_.reserve(WRITE_BLOCK_BYTES);
        buffer_.append(text);
        return true;
    }
    if (!FlushBuffer()) return false;
    if (text.size() < WRITE_BLOCK_BYTES) {
        buffer_.append(text);
        return true;
    }
    // A piece larger than a block goes as it is, in writes a 32-bit size can tell.
    for (size_t at = 0; at < text.size();) {
        const size_t step = std::min<size_t>(text.size() - at, size_t(1) << 30);
        if (!out_->Write(text.data() + at, uint32_t(step))) {
            failed_ = true;
            return false;
        }
        at += step;
    }
    return true;
}

void FileReplacement::Discard() {
    Services& os = Active();
    out_.reset();
    uint32_t error = os.GetLastError();  // the caller may tell why
    os.DeleteFileA(temporary_);
    os.SetLastError(error);
}

bool FileReplacement::Commit(bool toDisk) {
    if (!out_) return false;
    bool written = FlushBuffer();
    written = (toDisk ? out_->FlushFileBuffers() : out_->Flush()) && written;
    if (written) {
        out_.reset();
        if (Active().MoveFileExA(temporary_, path_, MOVEFILE_REPLACE_EXISTING)) return true;
    }
    Discard();
    return false;
}

}  // namespace qor
