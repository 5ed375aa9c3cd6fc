// The journal beside an uninstall log, and the lock that orders the loads
// that read and write one log.
//
// The log file is written only when a parse ends; the journal keeps what the
// parse recorded meanwhile, one line per entry, appended before the change
// the entry records is made. A parse that ends normally applies its changes
// to the log as it is on disk then and removes its journal; one that is
// killed leaves its journal, and the next load of that log merges it in.
//
// Files beside the log "X" (for example C:\WINDOWS\system32\VGAqorunist.ini):
//   X.lock       held exclusively while a load reads and writes the log;
//                removed by its holder when it lets go
//   X.journal*   one per living load (X.journal, X.journal2, ...); the owner
//                holds it open and locked, so a journal that can be opened
//                for writing belongs to nobody any more
#pragma once

#include <memory>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "script/section_list.h"

namespace qor {

// The bound of a journal's lines, line end included: an entry whose line
// would be longer is not journalled (the load keeps it in memory instead),
// so a reader never holds more than this of a line, whatever the file holds.
constexpr size_t MAX_JOURNAL_LINE_BYTES = size_t(1) << 20;

// One entry as AddUninstallEntry took it for the in-memory log.
struct JournalEntry {
    std::string recordSection;  // "[QOR_0]" or the caller's record header
    std::string kind;           // "DeleteFile", "DeleteReg", ...
    std::string entry;          // the text, already quoted (EnsureQuoted)
};

// What one load did to the in-memory log, so that the same can be done to
// the log as another load may have left it meanwhile.
struct LogChanges {
    std::string recordName;  // UninstallRecordName, "QOR_n"
    // Entries the record's emptying at load removed, by section header.
    std::vector<std::pair<std::string, LineArray>> emptied;
    // The entries added, in the order they were added. Those that reached
    // the load's journal while every earlier one did are read back from it
    // when they are applied, and not held here: a large install would
    // otherwise hold its entries a second time until its end.
    class Added {
    public:
        // journalled: the entry reached the journal.
        void Add(const JournalEntry& entry, bool journalled);
        size_t Count() const { return journalled_ + targetOf_.size(); }
        // How many of the first entries are in the journal only.
        size_t Journalled() const { return journalled_; }
        // f(record section, kind, entry) for each entry held here, in order;
        // they come after the journalled ones.
        template <class F>
        void ForEachHeld(F f) const {
            for (size_t i = 0; i < targetOf_.size(); ++i)
                f(targets_[targetOf_[i]].first, targets_[targetOf_[i]].second, entries_[i]);
        }

    private:
        size_t journalled_ = 0;
        // Record section and kind repeat from entry to entry: each pair is
        // held once, and each entry's text is kept without a block of its own.
        LineArray entries_;
        std::vector<uint32_t> targetOf_;
        std::vector<std::pair<std::string, std::string>> targets_;
        std::unordered_map<std::string, uint32_t> targetIndex_;
    } added;
};

// The exclusive lock of one log, taken at construction (waiting for other
// loads) and released at destruction. Held() is false when the lock file
// could be neither opened nor locked; the caller then goes on unlocked.
class LogLock {
public:
    explicit LogLock(const std::string& logPath);
    ~LogLock();
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;
    bool Held() const { return held_; }

private:
    // Each attempt waits for the holder of the moment; a new one is needed
    // only when the holder removed the file meanwhile.
    static constexpr int LOCK_ATTEMPTS = 100;
    std::string path_;
    std::unique_ptr<platform::File> file_;
    bool held_ = false;
    bool keep_ = false;
};

// The journal this load appends to.
class UninstallJournal {
public:
    UninstallJournal() = default;
    ~UninstallJournal();  // closes; the file stays for the next load to merge
    UninstallJournal(const UninstallJournal&) = delete;
    UninstallJournal& operator=(const UninstallJournal&) = delete;

    // Makes a new journal under a free name beside the log, held by this
    // load, headed by the record name. Call with the log's lock held. False
    // when none can be made (the load then keeps no journal).
    bool Create(const std::string& logPath, const std::string& recordName);
    // Appends one entry with one write. False when it did not reach the file
    // (the file is cut back to its last whole entry).
    bool Append(const JournalEntry& entry);
    // Hands f the first count entries of the journal, in order. False when
    // they cannot all be read back (what was read was handed on).
    bool ReadBack(size_t count, const std::function<void(const JournalEntry&)>& f);
    // Closes and deletes the journal (its entries reached the log).
    void Remove();
    const std::string& Path() const { return path_; }

private:
    std::unique_ptr<platform::File> file_;
    std::string path_;
    uint64_t size_ = 0;
};

// Switches journals off for this process (benchmarks compare the cost).
void SetJournalEnabled(bool enabled);
bool JournalEnabled();

// Ensures that [Start] lists the record and that the record section exists,
// without emptying anything.
void EnsureRecord(SectionList& list, const std::string& recordName);
// Adds entry to list as AddUninstallEntry adds it, without emptying any
// section: a record without a line for the kind gets one, naming a kind
// section after recordName. False when the record or kind section is
// missing or unusable.
bool ApplyEntry(SectionList& list, const std::string& recordName, const std::string& recordSection,
                const std::string& kind, std::string_view entry);
// Applies a load's changes to the log as read now: the emptied entries go
// (a line naming a section goes only when that section is left empty), the
// record is ensured, the added entries are added, the journalled ones read
// back from journal. False when some of those could not be read back (or
// there is no journal to read them from): the journal then still holds
// them, and must stay for the next load to merge.
bool ApplyChanges(SectionList& list, const LogChanges& changes, UninstallJournal* journal);

// True when some journal file lies beside the log, whoever holds it.
bool HasJournalFiles(const std::string& logPath);
// Merges into list (the log as read from logPath) every journal beside the
// log that no living load holds, except the one at ownJournal. Call with the
// log's lock held. Gives the paths merged, to be deleted once the log is
// written.
std::vector<std::string> MergeOrphanJournals(SectionList& list, const std::string& logPath,
                                             const std::string& ownJournal);
// Deletes the journals that were merged.
void RemoveJournals(const std::vector<std::string>& paths);

}  // namespace qor
