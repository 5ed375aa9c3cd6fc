// What the registry store's parts share, private to registry/: the
// statement wrapper, the names of roots and paths, and the connection's
// state (RegistryStore::Impl). Its members are defined by concern:
// registry_batches.cpp (the connections of this process and their batches),
// registry_schema.cpp (opening, checking and seeding the database),
// registry_views.cpp (the roots that are views and the WoW64 views),
// registry_store.cpp (keys and values), registry_export.cpp (.reg text).
#pragma once

#include "platform/emulated/files/code_page.h"
#include "platform/emulated/machine/machine.h"
#include "platform/emulated/registry/registry_store.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qor::platform::emulated {

// SQLite's answers that the file is no database or a damaged one.
inline bool IsCorruption(int rc) {
    rc &= 0xFF;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

inline constexpr long Ok = static_cast<long>(ERROR_SUCCESS);

using Clock = std::chrono::steady_clock;

struct RootInfo {
    HKEY handle;
    const char* shortName;
    const char* longName;
};

// In the order a whole export lists them.
inline constexpr RootInfo ROOTS[] = {
    {HKEY_LOCAL_MACHINE, "HKLM", "HKEY_LOCAL_MACHINE"},
    {HKEY_CLASSES_ROOT, "HKCR", "HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, "HKCU", "HKEY_CURRENT_USER"},
    {HKEY_USERS, "HKU", "HKEY_USERS"},
    {HKEY_CURRENT_CONFIG, "HKCC", "HKEY_CURRENT_CONFIG"},
    {HKEY_DYN_DATA, "HKDD", "HKEY_DYN_DATA"},
};

inline bool IsRootHandle(HKEY key) {
    for (const auto& r : ROOTS)
        if (r.handle == key) return true;
    return false;
}

// Root keys have fixed row ids, so a root handle needs no lookup.
inline int64_t RootId(HKEY root) { return static_cast<int64_t>(root & 0xF) + 1; }
inline bool IsRootRow(int64_t id) { return id >= 1 && id <= RootId(HKEY_DYN_DATA); }

inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Upper case, as the system orders and compares registry names (stored as
// UTF-8; names written before as ANSI bytes fold by the code page).
inline std::string Fold(const std::string& name) { return FoldedUtf8(name, NameCodePage()); }

// A name equal to the ASCII name b ignoring case.
inline bool EqualsFolded(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return i == a.size() && !b[i];
}

inline const RootInfo* RootByName(const std::string& name) {
    for (const auto& r : ROOTS)
        if (EqualsFolded(name, r.shortName) || EqualsFolded(name, r.longName)) return &r;
    return nullptr;
}

// The pieces of a key path; empty pieces (doubled or closing backslashes)
// name nothing.
inline std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t cut = path.find('\\', start);
        if (cut == std::string::npos) cut = path.size();
        if (cut > start) parts.emplace_back(path, start, cut - start);
        start = cut + 1;
    }
    return parts;
}

// A prepared statement in use: bound, stepped, and reset when it goes, so the
// cached statement is ready for its next use.
class Query {
public:
    explicit Query(sqlite3_stmt* statement) : statement_(statement) {}
    ~Query() {
        if (statement_) {
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        }
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    bool Valid() const { return statement_ != nullptr; }
    Query& Bind(int64_t value) {
        if (statement_) sqlite3_bind_int64(statement_, ++bound_, value);
        return *this;
    }
    // Text and bytes are bound where they are, not copied (the copies were a
    // twentieth of a large import): bind and step in one expression, so that
    // they live while the statement reads them.
    Query& Bind(const std::string& text) {
        if (statement_)
            sqlite3_bind_text(statement_, ++bound_, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        return *this;
    }
    Query& BindBlob(const void* data, uint32_t size) {
        // A zero-length blob is still a blob, not NULL.
        if (statement_)
            sqlite3_bind_blob(statement_, ++bound_, size ? data : "", static_cast<int>(size), SQLITE_STATIC);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return statement_ ? sqlite3_step(statement_) : SQLITE_MISUSE; }
    int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string Text(int column) const {
        const void* p = sqlite3_column_blob(statement_, column);
        int n = sqlite3_column_bytes(statement_, column);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }
    std::vector<uint8_t> Blob(int column) const {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(statement_, column));
        int n = sqlite3_column_bytes(statement_, column);
        return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
    }

private:
    sqlite3_stmt* statement_;
    int bound_ = 0;
};

using Path = std::vector<std::string>;

inline Path Joined(Path head, const Path& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

inline const Path CLASSES = {"Software", "Classes"};

// The home of HKEY_CURRENT_CONFIG below HKLM.
inline Path CurrentConfigHome(bool win9x) {
    if (win9x) return {"Config", "0001"};
    return {"System", "CurrentControlSet", "Hardware Profiles", "Current"};
}

// Text is stored as UTF-8 and handed out in the machine's ANSI code page.
// Text written before (ANSI bytes that are no UTF-8) reads back as it was.
inline std::string Stored(const std::string& ansi) { return Utf8FromAnsi(ansi, ActiveCodePage()); }
inline std::string Shown(const std::string& stored) { return AnsiFromUtf8(stored, ActiveCodePage()); }

struct RegistryStore::Impl {
    struct Handle {
        int64_t id = 0;
        uint32_t access = 0;
        // The key's copy in the other view, below HKLM, where the registry
        // reflector keeps one (64-bit systems before 7); empty elsewhere.
        Path mirror;
        // Enumeration answers, kept while the database is unchanged, so that
        // walking all N entries by index costs N, not N squared.
        struct Listing {
            std::vector<std::string> names;
            std::pair<int64_t, uint64_t> stamp{-1, 0};
        };
        Listing subKeys, values;
        // The key as the caller named it: the root's short name, then the
        // paths given, for the report of a lost change.
        std::string named;
    };

    sqlite3* db = nullptr;
    bool open = false;
    long failure = ERROR_REGISTRY_IO_FAILED;  // what calls give while not open
    std::string problem;                      // why, in words
    RegistryViews views;
    std::mutex mutex;
    std::unordered_map<const char*, sqlite3_stmt*> statements;
    std::unordered_map<HKEY, Handle> handles;
    // The root keys' enumeration caches.
    std::unordered_map<HKEY, Handle> rootHandles;
    HKEY nextHandle = 0x1000;
    uint64_t localChanges = 0;  // this connection's writes
    int lookupError = SQLITE_OK;  // the last error inside a Snapshot
    // The key rows of paths walked before, by start row and folded path: a
    // walk costs a lookup per piece, and a run names the same keys again and
    // again. Forgotten whenever a key may have gone: deleted here, a change
    // undone, or the database changed by another connection.
    std::unordered_map<std::string, int64_t> walked;
    int64_t walkedVersion = -1;

    // The open batch: a write transaction that changes join until it is
    // committed. pending mirrors open for readers without the lock.
    struct Batch {
        bool open = false;
        int changes = 0;
        Clock::time_point began;
        // What the batch changed, for the report of its loss: per change a
        // kind byte, the key as named, NUL, the value's name, NUL. One
        // buffer kept from batch to batch, so that noting allocates nothing
        // of its own.
        std::string notes;
        size_t lastNote = 0;  // where the newest change's note begins
    };
    Batch batch;
    std::atomic<bool> pending{false};
    bool batching = false;  // else each call's change is committed at once
    bool holding = false;   // HoldChanges: one transaction until EndHeldChanges
    bool heldLost = false;  // part of the held transaction was undone by SQLite

    Impl();
    ~Impl();

    // Begins a batch unless one is open; false when the write lock cannot
    // be had.
    bool OpenBatch();

    // Commits the open batch (under the lock); false when it could not be
    // committed, and is then undone whole. noted: as for AfterChange.
    bool CommitBatch(bool noted = false);

    // After a change of a call (done or undone): a batch that SQLite rolled
    // back on an error is gone; a full or old one is committed. False when
    // the batch, and with it the change, is lost. noted: the change's note
    // is the newest, and its call reports the loss itself.
    bool AfterChange(bool noted = false);

    // Undoes the open batch whole.
    void RollbackBatch();

    // Notes a change of the engine's batch that its call is about to report
    // done (nothing outside a batch of BatchChanges, or while held).
    void NoteChange(LostRegistryChange::Kind kind, const std::string& named, const std::string& value);
    // The open batch is gone after the SQLite result rc: its noted changes
    // are lost, but for the newest one when its own call fails with it.
    void LoseBatch(int rc, bool butNewest);
    // The key as a caller names base and the path below it; empty on a
    // connection that does not batch its changes.
    std::string NamedKey(HKEY base, const std::string& subKey) const;

    // The cached statement for sql (a literal: its address is the key).
    Query Prepare(const char* sql);

    bool Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    // One read transaction for the several lookups of one call: the
    // database's locks are taken once, not once per statement. Inside a
    // transaction already it does nothing. Ending a read loses nothing; the
    // error of a failed lookup is kept for Guarded, which the ending would
    // hide.
    class Snapshot {
    public:
        explicit Snapshot(Impl& impl) : impl_(impl) {
            began_ = sqlite3_get_autocommit(impl_.db) &&
                     impl_.Prepare("BEGIN").Step() == SQLITE_DONE;
        }
        ~Snapshot() { End(); }
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;
        void End() {
            if (!began_) return;
            began_ = false;
            impl_.lookupError = sqlite3_errcode(impl_.db);
            impl_.Prepare("COMMIT").Step();
        }

    private:
        Impl& impl_;
        bool began_ = false;
    };

    // One call's change, made in the open batch (begun here when there is
    // none). A change of several statements is a savepoint of its own, so
    // that a call that fails half-way leaves nothing of itself behind; but
    // while changes are held, whose holder undoes them all when a call
    // fails.
    class Change {
    public:
        Change(Impl& impl, bool severalStatements)
            : impl_(impl), several_(severalStatements && !impl.holding) {
            began_ = impl_.OpenBatch() &&
                     (!several_ || impl_.Prepare("SAVEPOINT change").Step() == SQLITE_DONE);
        }
        ~Change() {
            if (!began_ || done_) return;
            if (several_ && !sqlite3_get_autocommit(impl_.db)) {
                impl_.Prepare("ROLLBACK TO change").Step();
                impl_.Prepare("RELEASE change").Step();
                impl_.walked.clear();
            }
            impl_.AfterChange();
        }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        bool Began() const { return began_; }
        // False when the change did not last (the batch was lost). kind, named
        // and value say what it was, for the report of a later loss.
        bool Commit() { return Done(false); }
        bool Commit(LostRegistryChange::Kind kind, const std::string& named, const std::string& value) {
            impl_.NoteChange(kind, named, value);
            if (Done(true)) return true;
            // Its call fails and says so itself.
            if (impl_.batch.open) impl_.batch.notes.resize(impl_.batch.lastNote);
            return false;
        }

    private:
        bool Done(bool noted) {
            done_ = true;
            bool released = !several_ || sqlite3_get_autocommit(impl_.db) ||
                            impl_.Prepare("RELEASE change").Step() == SQLITE_DONE;
            return impl_.AfterChange(noted) && released;
        }

        Impl& impl_;
        bool several_;
        bool began_ = false;
        bool done_ = false;
    };

    // A write transaction of its own, taken at once, so that concurrent
    // writers wait (busy timeout) instead of failing half-way. Only outside
    // a batch (making the database).
    class Transaction {
    public:
        explicit Transaction(Impl& impl) : impl_(impl) {
            began_ = impl_.Prepare("BEGIN IMMEDIATE").Step() == SQLITE_DONE;
        }
        ~Transaction() {
            if (began_ && !done_) impl_.Prepare("ROLLBACK").Step();
        }
        bool Began() const { return began_; }
        bool Commit() {
            done_ = true;
            bool ok = impl_.Prepare("COMMIT").Step() == SQLITE_DONE;
            if (!ok) impl_.Prepare("ROLLBACK").Step();
            ++impl_.localChanges;
            return ok;
        }

    private:
        Impl& impl_;
        bool began_ = false;
        bool done_ = false;
    };

    std::pair<int64_t, uint64_t> Stamp();

    // Resolves a handle to its key row and rights; false for an unknown one.
    // HKCR and HKCC resolve to their homes (row 0, which holds nothing, when
    // the home is missing). handle receives the handle's state (a root's too).
    bool KeyOf(HKEY key, int64_t& id, uint32_t& access, Handle** handle = nullptr);

    bool KeyExists(int64_t id);

    // The child row of parent named name; 0 when there is none, -1 on a
    // database failure.
    int64_t Child(int64_t parent, const std::string& name);

    // A key named by a base handle and a path below it.
    struct Target {
        int64_t baseId = 0;
        uint32_t baseAccess = 0;
        Path parts;
        Path mirror;        // its reflected copy below HKLM, if any
        bool root = false;  // a root key itself
    };

    // The path below HKLM that the asked view reaches, and in mirror (when
    // given) the key's reflected copy in the other view, if it has one.
    Path MachineView(Path parts, uint32_t access, Path* mirror) const;

    // The base key's row and rights, and the path below it that the asked view
    // reaches: HKCR and HKCC lead to their homes, and on a 64-bit machine the
    // 32-bit view of HKLM\Software is HKLM\Software\Wow6432Node.
    long ViewPath(HKEY base, const std::string& subKey, uint32_t access, Target& target);

    // The row of an open handle that holds right; its state in handle.
    long Opened(HKEY key, uint32_t right, int64_t& id, Handle** handle = nullptr);

    // Follows parts down from start. A missing piece is ERROR_FILE_NOT_FOUND,
    // or is made when create is set (inside the caller's transaction).
    long Walk(int64_t start, const Path& parts, bool create, int64_t& id);

    // The name of a walk in walked: the start row and the folded pieces.
    static std::string WalkedName(int64_t start, const Path& parts);

    // Forgets the walks when another connection changed the database since
    // they were made. Outside a transaction, or at the start of one.
    void CheckWalked();

    long Resolve(int64_t start, const Path& parts, int64_t& id) { return Walk(start, parts, false, id); }

    HKEY NewHandle(int64_t id, uint32_t access, Path mirror, std::string named);

    long CreatePath(int64_t start, const Path& parts, int64_t& id) { return Walk(start, parts, true, id); }

    // The reflected copy's row, made when missing (inside the caller's change).
    long MirrorOf(const Path& mirror, int64_t& id) { return CreatePath(RootId(HKEY_LOCAL_MACHINE), mirror, id); }

    // named: the key as the caller names it (NamedKey).
    long Create(HKEY base, const std::string& subKey, uint32_t access, HKEY& key, std::string named);

    long SetValue(int64_t id, const std::string& name, uint32_t type, const void* data,
                  uint32_t size);

    // The names that sql lists for the key row id (one bound id), added to
    // names; false on a database failure.
    bool List(const char* sql, int64_t id, std::vector<std::string>& names);

    // Entry index of the names that sql lists for the key (one bound id), from
    // the handle's cache while the database is unchanged. The subkeys of HKCR
    // are those of the user's classes and the machine's, each name once.
    long Entry(HKEY key, uint32_t right, Handle::Listing Handle::*which, const char* sql,
               uint32_t index, std::string& name);

    // Runs a call under the lock on an open database; an exception on the way
    // is a lack of memory.
    template <typename Call>
    long Guarded(Call&& call) {
        CommitOthers(this);
        std::lock_guard lock(mutex);
        if (!open) return failure;
        long rc;
        lookupError = SQLITE_OK;
        try {
            if (!batch.open) CheckWalked();
            rc = call();
        } catch (...) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        // Damage found on the way makes every later call say so too.
        if (rc == ERROR_REGISTRY_IO_FAILED &&
            (IsCorruption(sqlite3_errcode(db)) || IsCorruption(lookupError))) {
            Broken("is damaged (" + std::string(sqlite3_errmsg(db)) + ")");
            return failure;
        }
        return rc;
    }

    // Marks the database unusable because of what it holds; false.
    bool Broken(const std::string& why);
    // Marks it unusable after the SQLite result rc; false.
    bool Failed(int rc, const char* doing);

    void Seed();
    bool MergeInto(int64_t from, int64_t to);
    bool UpgradeToViews();
    bool OpenDatabase(const std::string& path, bool create = false);
    bool CheckDatabase();
    bool PlaceNewDatabase(const std::string& path);

    // Commits the open batches of this process's other connections, so that
    // this one reads what they wrote.
    static void CommitOthers(Impl* self);
    struct Connections;
    static Connections connections;
    static Connections& TheConnections();
    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();
};

}  // namespace qor::platform::emulated
