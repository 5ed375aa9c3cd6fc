#include "uninstall/uninstall_journal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "script/text.h"
#include "uninstall/uninstall_log.h"

namespace qor {

using namespace qor::platform;

namespace {

constexpr const char* JOURNAL_MAGIC = "QORJOURNAL\t1\t";
constexpr const char* JOURNAL_SUFFIX = ".journal";

bool g_journalEnabled = true;

// Fields are kept on one line: the separators and line ends in a text are
// written as escapes.
void AppendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

// Appends text with this writer's escapes undone to out.
void AppendUnescaped(std::string_view text, std::string& out) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char next = text[++i];
        if (next == 't' || next == 'n' || next == 'r' || next == '\\') {
            out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
        } else {
            // Not an escape this writer makes: the backslash is the text's own.
            out += '\\';
            out += next;
        }
    }
}

std::string Unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendUnescaped(text, out);
    return out;
}

// The fields of line between tabs, unescaped, into fields; the strings
// already there are reused, so a reader of many lines allocates little.
void SplitTabs(std::string_view line, std::vector<std::string>& fields) {
    size_t count = 0;
    for (size_t start = 0;;) {
        const size_t tab = line.find('\t', start);
        if (count == fields.size()) fields.emplace_back();
        fields[count].clear();
        AppendUnescaped(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start),
                        fields[count]);
        ++count;
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    fields.resize(count);
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The whole lines of a journal, read in blocks up to limit bytes: a line
// without its end (a killed write) is no line, and one longer than any this
// writer makes is passed over without being held.
class JournalLines {
public:
    JournalLines(File& file, uint64_t limit) : file_(file), left_(limit), block_(READ_CHUNK_BYTES) {}
    // True when the file begins with prefix (reads the first block).
    bool BeginsWith(std::string_view prefix) {
        if (at_ == end_ && !Fill()) return false;
        return size_t(end_ - at_) >= prefix.size() && std::memcmp(at_, prefix.data(), prefix.size()) == 0;
    }
    // The next whole line, valid until the next call; false at the end or
    // on a read error.
    bool Next(std::string_view& line) {
        held_.clear();
        for (;;) {
            if (at_ == end_ && !Fill()) return false;
            const char* stop = static_cast<const char*>(std::memchr(at_, '\n', size_t(end_ - at_)));
            const char* begin = at_;
            at_ = stop ? stop + 1 : end_;
            // A line as long as the limit, its end not counted, is no entry.
            if (!skipping_ && held_.size() + size_t((stop ? stop : end_) - begin) >= MAX_JOURNAL_LINE_BYTES) {
                skipping_ = true;
                std::string().swap(held_);
            }
            if (!stop) {
                if (!skipping_) held_.append(begin, end_);
                continue;
            }
            if (skipping_) {
                skipping_ = false;
                continue;
            }
            if (held_.empty()) {
                line = std::string_view(begin, size_t(stop - begin));
            } else {
                held_.append(begin, stop);
                line = held_;
            }
            return true;
        }
    }

private:
    bool Fill() {
        if (left_ == 0) return false;
        uint32_t got = 0;
        const uint32_t want = uint32_t(std::min<uint64_t>(left_, block_.size()));
        if (!file_.Read(block_.data(), want, got) || got == 0) return false;
        left_ -= got;
        at_ = block_.data();
        end_ = at_ + got;
        return true;
    }

    File& file_;
    uint64_t left_;
    std::vector<char> block_;
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    std::string held_;  // a line that crosses blocks
    bool skipping_ = false;
};

// Applies one journal, read from its start, to list.
void MergeJournal(SectionList& list, File& file) {
    JournalLines lines(file, UINT64_MAX);
    std::string_view line;
    // Anything else is no journal: not read on.
    if (!lines.BeginsWith(JOURNAL_MAGIC) || !lines.Next(line)) return;
    std::string recordName = Unescaped(line.substr(std::strlen(JOURNAL_MAGIC)));
    if (recordName.empty()) return;
    EnsureRecord(list, recordName);
    std::vector<std::string> fields;
    while (lines.Next(line)) {
        SplitTabs(line, fields);
        if (fields.size() != 4 || fields[0] != "E") continue;
        ApplyEntry(list, recordName, fields[1], fields[2], fields[3]);
    }
}

// The trimmed texts of lines, for membership tests: an open-addressed table
// of their numbers, the texts staying where they are.
class TrimmedSet {
public:
    explicit TrimmedSet(const LineArray& lines) : lines_(lines) {
        size_t size = 16;
        while (size < lines.size() * 2) size *= 2;
        slots_.assign(size, 0);
        for (size_t i = 0; i < lines.size(); ++i) {
            size_t at = Find(TrimmedView(lines[i]));
            if (slots_[at] == 0) slots_[at] = uint32_t(i + 1);
        }
    }
    bool Contains(std::string_view text) const { return slots_[Find(TrimmedView(text))] != 0; }

private:
    size_t Find(std::string_view trimmed) const {
        const size_t mask = slots_.size() - 1;
        for (size_t i = std::hash<std::string_view>{}(trimmed) & mask;; i = (i + 1) & mask)
            if (slots_[i] == 0 || TrimmedView(lines_[slots_[i] - 1]) == trimmed) return i;
    }

    const LineArray& lines_;
    std::vector<uint32_t> slots_;
};

}  // namespace

void SetJournalEnabled(bool enabled) { g_journalEnabled = enabled; }
bool JournalEnabled() { return g_journalEnabled; }

LogLock::LogLock(const std::string& logPath) : path_(logPath + ".lock") {
    Services& os = Active();
    // Opened for reading with every kind of sharing: anyone may open it while
    // it is locked, and then waits for the lock itself. The holder removes
    // the file on its way out (so none stays beside the log when no load
    // holds it), and a waiter then holds a file that is no longer at the
    // path: it lets go and takes the one there now. A file being removed can
    // refuse an open for a moment (a delete pending on Windows).
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        file_ = os.CreateFileA(path_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               OPEN_ALWAYS);
        if (!file_) {
            os.Sleep(1);
            continue;
        }
        if (!file_->LockFileEx(LOCKFILE_EXCLUSIVE_LOCK)) break;
        if (file_->IsAt(path_)) {
            held_ = true;
            return;
        }
        // A backend that cannot tell keeps the file, as before.
        if (os.GetLastError() == ERROR_INVALID_FUNCTION) {
            held_ = true;
            keep_ = true;
            return;
        }
        file_.reset();
    }
    file_.reset();
}

LogLock::~LogLock() {
    if (!held_) return;
    // Removed while still held: whoever opened it meanwhile finds, once it
    // has the lock, that it is no longer at the path.
    if (!keep_) file_->DeleteWhileHeld(path_);
    file_->UnlockFileEx();
}

UninstallJournal::~UninstallJournal() = default;

bool UninstallJournal::Create(const std::string& logPath, const std::string& recordName) {
    Services& os = Active();
    // Names in use are those of living loads (orphans were merged and removed
    // before this under the same lock): one more than their count is enough.
    size_t taken = os.FindFiles(logPath + JOURNAL_SUFFIX + "*").size();
    for (size_t n = 1; n <= taken + 1; ++n) {
        std::string candidate = logPath + JOURNAL_SUFFIX + (n == 1 ? "" : std::to_string(n));
        // Shared for reading only: no other load can open it for writing
        // while this one lives, which is how they tell it from an orphan.
        // Readable too: the parse's end reads its entries back from it.
        file_ = os.CreateFileA(candidate, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
        if (!file_) {
            if (os.GetLastError() == ERROR_FILE_EXISTS) continue;
            return false;
        }
        path_ = candidate;
        file_->LockFileEx(LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
        std::string header = JOURNAL_MAGIC;
        AppendEscaped(header, recordName);
        header += '\n';
        size_ = 0;
        if (!file_->Write(header.data(), uint32_t(header.size()))) {
            Remove();
            return false;
        }
        size_ = header.size();
        return true;
    }
    return false;
}

bool UninstallJournal::Append(const JournalEntry& entry) {
    if (!file_) return false;
    std::string line = "E\t";
    AppendEscaped(line, entry.recordSection);
    line += '\t';
    AppendEscaped(line, entry.kind);
    line += '\t';
    AppendEscaped(line, entry.entry);
    line += '\n';
    // Longer than a reader takes: kept by the load alone.
    if (line.size() > MAX_JOURNAL_LINE_BYTES) return false;
    if (file_->Write(line.data(), uint32_t(line.size()))) {
        size_ += line.size();
        return true;
    }
    // Half an entry would join the next one into a line that means nothing.
    uint32_t error = Active().GetLastError();
    if (file_->Seek(size_)) file_->SetEnd();
    Active().SetLastError(error);
    return false;
}

bool UninstallJournal::ReadBack(size_t count, const std::function<void(const JournalEntry&)>& f) {
    if (count == 0) return true;
    if (!file_ || !file_->Seek(0)) return false;
    size_t handed = 0;
    // Up to the end of the last whole entry written: a journal of a large
    // install is never held whole.
    JournalLines lines(*file_, size_);
    std::string_view line;
    std::vector<std::string> fields;
    JournalEntry entry;
    for (bool header = true; handed < count && lines.Next(line); header = false) {
        if (header) continue;
        SplitTabs(line, fields);
        if (fields.size() != 4 || fields[0] != "E") continue;
        // Swapped, not moved: the strings' room goes round again.
        entry.recordSection.swap(fields[1]);
        entry.kind.swap(fields[2]);
        entry.entry.swap(fields[3]);
        f(entry);
        ++handed;
    }
    // Appends go on where they stopped.
    const bool placed = file_->Seek(size_);
    return handed == count && placed;
}

void UninstallJournal::Remove() {
    if (!file_) return;
    file_.reset();
    Active().DeleteFileA(path_);
    path_.clear();
}

void EnsureRecord(SectionList& list, const std::string& recordName) {
    std::string header = "[" + recordName + "]";
    ListSection* start = list.Find("[Start]");
    if (!start) start = &list.AppendSection("[Start]");
    std::string quoted = "\"" + header + "\"";
    if (!ListContainsLine(*start, quoted)) start->Append(quoted);
    if (!list.Find(header)) list.AppendSection(header);
}

bool ApplyEntry(SectionList& list, const std::string& recordName, const std::string& recordSection,
                const std::string& kind, std::string_view entry) {
    ListSection* record = list.Find(recordSection);
    if (!record) return false;
    ListSection* kindSection = KindSectionOf(list, *record, kind, recordName, 0);
    if (!kindSection) return false;
    kindSection->AppendIfNew(entry);
    return true;
}

void LogChanges::Added::Add(const JournalEntry& entry, bool journalled) {
    if (journalled && targetOf_.empty()) {
        ++journalled_;
        return;
    }
    uint32_t target;
    const bool sameAsLast = !targets_.empty() && targets_.back().first == entry.recordSection &&
                            targets_.back().second == entry.kind;
    if (sameAsLast) {
        target = uint32_t(targets_.size() - 1);
    } else {
        // The length in front keeps the pair apart whatever the texts hold.
        std::string key = std::to_string(entry.recordSection.size()) + ':' + entry.recordSection + entry.kind;
        auto [it, isNew] = targetIndex_.emplace(std::move(key), uint32_t(targets_.size()));
        if (isNew) targets_.emplace_back(entry.recordSection, entry.kind);
        target = it->second;
    }
    entries_.push_back(entry.entry);
    targetOf_.push_back(target);
}

bool ApplyChanges(SectionList& list, const LogChanges& changes, UninstallJournal* journal) {
    // Plain entries first, then the lines naming sections: such a line stays
    // while the section it names holds entries another load put there.
    auto removeFrom = [&](bool namingSections) {
        for (const auto& [header, entries] : changes.emptied) {
            ListSection* section = list.Find(header);
            if (!section) continue;
            const TrimmedSet gone(entries);
            section->KeepEntriesIf([&](std::string_view line) {
                std::string named = BracketedPart(line);
                bool drop = namingSections == !named.empty() && gone.Contains(line);
                if (drop && namingSections) {
                    const ListSection* target = list.Find(named);
                    for (size_t j = 1; target && target != section && j < target->size(); ++j)
                        if (!IsBlankLine((*target)[j])) drop = false;
                }
                return !drop;
            });
        }
    };
    removeFrom(false);
    removeFrom(true);
    EnsureRecord(list, changes.recordName);
    bool complete = true;
    if (changes.added.Journalled() > 0) {
        complete = journal && journal->ReadBack(changes.added.Journalled(), [&](const JournalEntry& e) {
            ApplyEntry(list, changes.recordName, e.recordSection, e.kind, e.entry);
        });
    }
    changes.added.ForEachHeld([&](const std::string& recordSection, const std::string& kind,
                                  std::string_view entry) {
        ApplyEntry(list, changes.recordName, recordSection, kind, entry);
    });
    return complete;
}

bool HasJournalFiles(const std::string& logPath) {
    for (const FindData& found : Active().FindFiles(logPath + JOURNAL_SUFFIX + "*"))
        if (!(found.attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    return false;
}

std::vector<std::string> MergeOrphanJournals(SectionList& list, const std::string& logPath,
                                             const std::string& ownJournal) {
    Services& os = Active();
    std::vector<std::string> merged;
    std::string folder = FolderOf(logPath);
    for (const FindData& found : os.FindFiles(logPath + JOURNAL_SUFFIX + "*")) {
        if (found.attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::string path = folder + found.name;
        if (!ownJournal.empty() && os.EqualIgnoringCase(path, ownJournal)) continue;
        // A living load holds its journal: opening it for writing fails.
        std::unique_ptr<File> file =
            os.CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
        if (!file) continue;
        MergeJournal(list, *file);
        merged.push_back(path);
    }
    return merged;
}

void RemoveJournals(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) Active().DeleteFileA(path);
}

}  // namespace qor
