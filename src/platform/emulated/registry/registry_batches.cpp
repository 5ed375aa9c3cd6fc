#include "platform/emulated/registry/registry_impl.h"

#include <pthread.h>

namespace qor::platform::emulated {

namespace {

// Changes are committed in batches: one commit per change would spend most
// of a long WriteReg section on the database's locks and log frames. A batch
// is one transaction, so a process killed half-way loses the batch whole and
// never leaves half of it. It is committed by the change that makes it
// BATCH_CHANGES long or BATCH_AGE old, when another connection of this
// process is used, and by CommitPending (the machine calls it before it does
// anything else, and the engine before it returns to its caller): the write
// lock is not held long, and a program started next, a log written next or
// the caller find the changes committed.
constexpr int BATCH_CHANGES = 10000;
constexpr auto BATCH_AGE = std::chrono::milliseconds(50);

// Set when a batch of changes that calls were told succeeded could not be
// committed (a full disk): KeptEverything reports it once, with the changes
// lost meanwhile.
std::atomic<bool> g_batchLost{false};
std::mutex g_lostMutex;
std::vector<LostRegistryChange> g_lost;

// The Win32 error that tells why SQLite could not keep a batch.
uint32_t LossError(int rc) {
    return (rc & 0xFF) == SQLITE_FULL ? ERROR_DISK_FULL : ERROR_REGISTRY_IO_FAILED;
}

}  // namespace

bool RegistryStore::Impl::OpenBatch() {
    if (batch.open) return true;
    if (Prepare("BEGIN IMMEDIATE").Step() != SQLITE_DONE) return false;
    CheckWalked();
    batch.open = true;
    batch.changes = 0;
    batch.began = Clock::now();
    pending = true;
    return true;
}

bool RegistryStore::Impl::CommitBatch(bool noted) {
    if (!batch.open) return true;
    batch.open = false;
    pending = false;
    ++localChanges;
    const int rc = Prepare("COMMIT").Step();
    if (rc == SQLITE_DONE) {
        batch.notes.clear();
        return true;
    }
    if (!sqlite3_get_autocommit(db)) Prepare("ROLLBACK").Step();
    walked.clear();
    LoseBatch(rc, noted);
    return false;
}

bool RegistryStore::Impl::AfterChange(bool noted) {
    ++localChanges;
    if (!batch.open) return false;
    if (sqlite3_get_autocommit(db)) {
        batch.open = false;
        pending = false;
        walked.clear();
        if (holding) heldLost = true;
        // The changes before this one went with it.
        LoseBatch(sqlite3_errcode(db), noted);
        return false;
    }
    ++batch.changes;
    if (holding) return true;
    if (!batching || batch.changes >= BATCH_CHANGES || Clock::now() - batch.began >= BATCH_AGE)
        return CommitBatch(noted);
    return true;
}

void RegistryStore::Impl::RollbackBatch() {
    if (!batch.open) return;
    batch.open = false;
    pending = false;
    if (!sqlite3_get_autocommit(db)) Prepare("ROLLBACK").Step();
    walked.clear();
    batch.notes.clear();
}

void RegistryStore::Impl::NoteChange(LostRegistryChange::Kind kind, const std::string& named,
                                     const std::string& value) {
    if (!batching || holding) return;
    batch.lastNote = batch.notes.size();
    batch.notes += static_cast<char>('0' + kind);
    batch.notes += named;
    batch.notes += '\0';
    batch.notes += value;
    batch.notes += '\0';
}

void RegistryStore::Impl::LoseBatch(int rc, bool butNewest) {
    std::string notes = std::exchange(batch.notes, {});
    if (butNewest) notes.resize(batch.lastNote);
    if (!batching || batch.changes == 0) return;
    g_batchLost = true;
    const uint32_t error = LossError(rc);
    std::lock_guard lock(g_lostMutex);
    for (size_t at = 0; at < notes.size();) {
        const size_t keyEnd = notes.find('\0', at + 1);
        const size_t valueEnd = notes.find('\0', keyEnd + 1);
        LostRegistryChange& lost = g_lost.emplace_back();
        lost.kind = static_cast<LostRegistryChange::Kind>(notes[at] - '0');
        lost.key.assign(notes, at + 1, keyEnd - at - 1);
        lost.value.assign(notes, keyEnd + 1, valueEnd - keyEnd - 1);
        lost.error = error;
        at = valueEnd + 1;
    }
}

Query RegistryStore::Impl::Prepare(const char* sql) {
    auto found = statements.find(sql);
    if (found != statements.end()) return Query(found->second);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(statement);
        return Query(nullptr);
    }
    statements.emplace(sql, statement);
    return Query(statement);
}

std::pair<int64_t, uint64_t> RegistryStore::Impl::Stamp() {
    Query q = Prepare("PRAGMA data_version");
    int64_t version = q.Step() == SQLITE_ROW ? q.Int(0) : -2;
    return {version, localChanges};
}


// Every connection of this process, for CommitOthers and fork().
struct RegistryStore::Impl::Connections {
    std::mutex mutex;
    std::vector<Impl*> list;
};

// Made before any other static object and gone after all of them, so that a
// connection that a static object holds is listed while it lives.
constinit RegistryStore::Impl::Connections RegistryStore::Impl::connections;

RegistryStore::Impl::Connections& RegistryStore::Impl::TheConnections() { return connections; }

// Around fork(): the batches are committed and no other thread is inside a
// call while the process is copied; a child must not use the parent's
// connections (it opens its own).
void RegistryStore::Impl::BeforeFork() {
    Connections& c = TheConnections();
    c.mutex.lock();
    for (Impl* impl : c.list) {
        impl->mutex.lock();
        impl->CommitBatch();
    }
}

void RegistryStore::Impl::AfterForkInParent() {
    Connections& c = TheConnections();
    for (Impl* impl : c.list) impl->mutex.unlock();
    c.mutex.unlock();
}

void RegistryStore::Impl::AfterForkInChild() {
    Connections& c = TheConnections();
    for (Impl* impl : c.list) impl->mutex.unlock();
    c.list.clear();
    c.mutex.unlock();
}

RegistryStore::Impl::Impl() {
    Connections& c = TheConnections();
    std::lock_guard lock(c.mutex);
    static const bool forkHandled = ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
    (void)forkHandled;
    c.list.push_back(this);
}

RegistryStore::Impl::~Impl() {
    {
        Connections& c = TheConnections();
        std::lock_guard lock(c.mutex);
        std::erase(c.list, this);
    }
    if (db) CommitBatch();
    for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
    if (db) sqlite3_close_v2(db);
}

void RegistryStore::Impl::CommitOthers(Impl* self) {
    Connections& c = TheConnections();
    std::lock_guard lock(c.mutex);
    for (Impl* impl : c.list) {
        // A held transaction ends only as its owner says.
        if (impl == self || !impl->pending || impl->holding) continue;
        std::lock_guard other(impl->mutex);
        impl->CommitBatch();
    }
}

void RegistryStore::CommitPending() { Impl::CommitOthers(nullptr); }

bool RegistryStore::KeptEverything(std::vector<LostRegistryChange>* lost) {
    std::lock_guard lock(g_lostMutex);
    if (lost) {
        lost->insert(lost->end(), std::make_move_iterator(g_lost.begin()), std::make_move_iterator(g_lost.end()));
    }
    g_lost.clear();
    return !g_batchLost.exchange(false);
}

void RegistryStore::BatchChanges() {
    std::lock_guard lock(impl_->mutex);
    impl_->batching = true;
}

void RegistryStore::HoldChanges() {
    std::lock_guard lock(impl_->mutex);
    impl_->CommitBatch();
    impl_->holding = true;
}

bool RegistryStore::EndHeldChanges(bool keep) {
    std::lock_guard lock(impl_->mutex);
    impl_->holding = false;
    const bool whole = !std::exchange(impl_->heldLost, false);
    if (keep && whole && impl_->open) return impl_->CommitBatch();
    impl_->RollbackBatch();
    return !keep;
}


}  // namespace qor::platform::emulated
