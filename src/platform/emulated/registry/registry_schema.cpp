#include "platform/emulated/registry/registry_impl.h"

#include "platform/os_flags.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qor::platform::emulated {

namespace {

// PRAGMA user_version: what the database holds. Before version 3 names were
// folded by ASCII letters only, and HKCR and HKCC were trees of their own.
constexpr int SCHEMA_BASE = 1;         // the keys every system has
constexpr int SCHEMA_WOW64 = 2;        // and the 32-bit view's copy of them
constexpr int SCHEMA_VIEWS = 3;        // the keys every system has, HKCR and HKCC as views
constexpr int SCHEMA_VIEWS_WOW64 = 4;  // and the 32-bit view's copy of them
constexpr int SCHEMA_KNOWN = SCHEMA_VIEWS_WOW64;  // above it: a later build's

bool HasWow64Keys(int version) { return version == SCHEMA_WOW64 || version == SCHEMA_VIEWS_WOW64; }

}  // namespace

bool RegistryStore::Impl::Broken(const std::string& why) {
    open = false;
    failure = ERROR_REGISTRY_CORRUPT;
    problem = why;
    return false;
}

bool RegistryStore::Impl::Failed(int rc, const char* doing) {
    if ((rc & 0xFF) == SQLITE_NOTADB) return Broken("is not a registry database");
    if (IsCorruption(rc)) return Broken("is damaged (" + std::string(sqlite3_errmsg(db)) + ")");
    problem = std::string("cannot be ") + doing + " (" + (db ? sqlite3_errmsg(db) : "no memory") + ")";
    return false;
}

// What the file holds must be a registry this build knows, whole: a file
// that is no database, a damaged one, or a schema version of a later build
// is refused rather than read wrongly or written over.
bool RegistryStore::Impl::CheckDatabase() {
    int version = 0;
    {
        // The first read of the file's header.
        Query q = Prepare("PRAGMA user_version");
        int rc = q.Step();
        if (rc != SQLITE_ROW) return Failed(rc, "read");
        version = static_cast<int>(q.Int(0));
    }
    if (version < 0 || version > SCHEMA_KNOWN)
        return Broken("has schema version " + std::to_string(version) +
                      ", which this build does not know (it knows 1 to " +
                      std::to_string(SCHEMA_KNOWN) + ")");
    std::string tables;
    {
        Query q = Prepare("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) {
            std::string name = q.Text(0);
            if (name != "sqlite_sequence") tables += (tables.empty() ? "" : ",") + name;
        }
        if (rc != SQLITE_DONE) return Failed(rc, "read");
    }
    // A new database is empty, or holds the tables a first opener is making.
    if (version == 0 && !tables.empty() && tables != "keys,vals")
        return Broken("is another database (tables " + tables + "), not a registry");
    if (version > 0 && tables != "keys,vals")
        return Broken("lacks the registry's tables (it holds " +
                      (tables.empty() ? std::string("none") : tables) + ")");
    if (version > 0) {
        Query q = Prepare("PRAGMA quick_check(1)");
        int rc = q.Step();
        if (rc != SQLITE_ROW) return Failed(rc, "read");
        std::string verdict = q.Text(0);
        if (verdict != "ok") return Broken("is damaged (" + verdict + ")");
    }
    return true;
}

// A new registry is made whole under a name of its own and then linked in
// place, so that no opener ever finds an empty file under the registry's
// name: a 0-byte registry.db is damage (a cut copy, a full disk), refused like
// any other, never taken for a new registry and written over.
bool RegistryStore::Impl::PlaceNewDatabase(const std::string& path) {
    std::string made = path + ".new-" + std::to_string(::getpid()) + "-" +
                       std::to_string(reinterpret_cast<uintptr_t>(this));
    {
        Impl fresh;
        fresh.views = views;
        ::unlink(made.c_str());
        if (!fresh.OpenDatabase(made, true)) {
            problem = fresh.problem;
            ::unlink(made.c_str());
            return false;
        }
    }
    // The last connection's close has put the whole database into the file.
    const bool linked = ::link(made.c_str(), path.c_str()) == 0 || errno == EEXIST;  // EEXIST: another was first
    const int error = errno;
    ::unlink(made.c_str());
    ::unlink((made + "-wal").c_str());
    ::unlink((made + "-shm").c_str());
    if (!linked) problem = std::string("cannot be made (") + std::strerror(error) + ")";
    return linked;
}

bool RegistryStore::Impl::OpenDatabase(const std::string& path, bool create) {
    if (!create) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                problem = std::string("cannot be opened (") + std::strerror(errno) + ")";
                return false;
            }
            if (!PlaceNewDatabase(path)) return false;
        } else if (S_ISREG(st.st_mode) && st.st_size == 0) {
            return Broken("is empty (0 bytes), not a registry");
        }
    }
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOFOLLOW |
                                 SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) return Failed(rc, "opened");
    sqlite3_extended_result_codes(db, 0);
    // Shared with the INF installer and started programs: wait for them.
    sqlite3_busy_timeout(db, 5000);
    if (!CheckDatabase()) return false;
    rc = Prepare("PRAGMA journal_mode = WAL").Step();
    if (rc != SQLITE_ROW) return Failed(rc, "opened");
    // The log is copied into the database every 10 000 pages rather than
    // every 1 000 (and cut back to 4 MiB after): a long run copies the pages
    // it changes again and again, and syncs both files, a tenth as often.
    if (!Exec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; PRAGMA wal_autocheckpoint = 10000;"
              "PRAGMA journal_size_limit = 4194304;"))
        return Failed(sqlite3_errcode(db), "opened");
    const char* schema =
        "CREATE TABLE IF NOT EXISTS keys("
        "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
        "  parent INTEGER REFERENCES keys(id),"
        "  name TEXT NOT NULL,"
        "  folded TEXT NOT NULL,"
        "  UNIQUE(parent, folded));"
        "CREATE TABLE IF NOT EXISTS vals("
        "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
        "  owner INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
        "  name TEXT NOT NULL,"
        "  folded TEXT NOT NULL,"
        "  type INTEGER NOT NULL,"
        "  data BLOB NOT NULL,"
        "  UNIQUE(owner, folded));"
        // Values are listed in the order they were written: the first of a
        // key is then one index step away.
        "CREATE INDEX IF NOT EXISTS vals_by_owner ON vals(owner, id);";
    {
        Transaction transaction(*this);
        if (!transaction.Began()) return false;
        if (!Exec(schema)) return false;
        if (!transaction.Commit()) return false;
    }
    Seed();
    // What seeding walked may have been undone with it.
    walked.clear();
    return true;
}

// Fills a new database with the keys every system has. Done once per
// database, under the write lock, so two first openers do not both seed.
// Moves the values and subkeys of key from below key to: a name to already
// has keeps to's key (the two merged below it) and to's value. Inside the
// caller's transaction; false on a database failure.
bool RegistryStore::Impl::MergeInto(int64_t from, int64_t to) {
    if (Prepare("UPDATE OR IGNORE vals SET owner = ? WHERE owner = ?").Bind(to).Bind(from).Step() != SQLITE_DONE ||
        Prepare("DELETE FROM vals WHERE owner = ?").Bind(from).Step() != SQLITE_DONE)
        return false;
    std::vector<std::pair<int64_t, std::string>> children;
    {
        Query q = Prepare("SELECT id, name FROM keys WHERE parent = ?");
        q.Bind(from);
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) children.emplace_back(q.Int(0), q.Text(1));
        if (rc != SQLITE_DONE) return false;
    }
    for (const auto& [child, name] : children) {
        int64_t same = Child(to, name);
        if (same < 0) return false;
        if (same == 0) {
            if (Prepare("UPDATE keys SET parent = ? WHERE id = ?").Bind(to).Bind(child).Step() != SQLITE_DONE)
                return false;
            continue;
        }
        if (!MergeInto(child, same) || Prepare("DELETE FROM keys WHERE id = ?").Bind(child).Step() != SQLITE_DONE)
            return false;
    }
    return true;
}

// A database of a build before letter-case folding and root views: names
// folded anew, and what was kept under HKCR and HKCC moved to their homes.
bool RegistryStore::Impl::UpgradeToViews() {
    for (auto [select, update] : {std::pair{"SELECT id, name, folded FROM keys",
                                            "UPDATE OR IGNORE keys SET folded = ? WHERE id = ?"},
                                  std::pair{"SELECT id, name, folded FROM vals",
                                            "UPDATE OR IGNORE vals SET folded = ? WHERE id = ?"}}) {
        std::vector<std::pair<int64_t, std::string>> refolded;
        {
            Query q = Prepare(select);
            int rc;
            while ((rc = q.Step()) == SQLITE_ROW) {
                std::string folded = Fold(q.Text(1));
                if (folded != q.Text(2)) refolded.emplace_back(q.Int(0), std::move(folded));
            }
            if (rc != SQLITE_DONE) return false;
        }
        // A name that now equals another one's keeps its old folding: listed
        // and exported still, found by name no more.
        for (const auto& [id, folded] : refolded)
            if (Prepare(update).Bind(folded).Bind(id).Step() != SQLITE_DONE) return false;
    }
    for (auto [alias, home] : {std::pair{HKEY_CLASSES_ROOT, CLASSES},
                               std::pair{HKEY_CURRENT_CONFIG, CurrentConfigHome(views.win9x)}}) {
        int64_t to = 0;
        if (CreatePath(RootId(HKEY_LOCAL_MACHINE), home, to) != Ok || !MergeInto(RootId(alias), to)) return false;
    }
    return true;
}

// Fills a new database with the keys every system has, or brings one of an
// earlier version up to this one. Done once per database, under the write
// lock, so two first openers do not both seed.
void RegistryStore::Impl::Seed() {
    auto version = [this] {
        Query q = Prepare("PRAGMA user_version");
        return q.Step() == SQLITE_ROW ? static_cast<int>(q.Int(0)) : -1;
    };
    auto wanted = [this](int have) {
        return views.is64Bit || HasWow64Keys(have) ? SCHEMA_VIEWS_WOW64 : SCHEMA_VIEWS;
    };
    if (int have = version(); have >= wanted(have)) return;
    Transaction transaction(*this);
    if (!transaction.Began()) return;
    const int have = version();
    const int want = wanted(have);
    if (have < 0 || have >= want) return;

    static const char* const SOURCE_PATH = "C:\\WINDOWS\\OPTIONS\\CABS";
    auto make = [this](int64_t root, const Path& path) {
        int64_t id = 0;
        CreatePath(root, path, id);
        return id;
    };
    const int64_t machine = RootId(HKEY_LOCAL_MACHINE);
    auto windowsKeys = [&](const Path& software) {
        Path current = Joined(software, {"Microsoft", "Windows", "CurrentVersion"});
        for (const char* sub : {"Run", "RunOnce", "Uninstall"}) make(machine, Joined(current, {sub}));
        // The list of installed programs is never empty on a real system, so
        // removing a package's entry never prunes the list's own key.
        make(machine, Joined(current, {"Uninstall", "SystemComponents"}));
        int64_t setup = make(machine, Joined(current, {"Setup"}));
        if (setup > 0) {
            std::string text(SOURCE_PATH);
            SetValue(setup, "SourcePath", REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1));
        }
    };
    if (have < SCHEMA_BASE) {
        for (const auto& r : ROOTS) {
            Query q = Prepare("INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(?, NULL, ?, ?)");
            q.Bind(RootId(r.handle)).Bind(std::string(r.longName)).Bind(Fold(r.longName)).Step();
        }
        windowsKeys({"Software"});
        make(machine, {"SYSTEM", "CurrentControlSet"});
        make(RootId(HKEY_CURRENT_USER), {"Software"});
    } else if (have < SCHEMA_VIEWS && !UpgradeToViews()) {
        return;
    }
    if (have < SCHEMA_VIEWS) {
        // The homes of the views, which every system has.
        make(machine, CLASSES);
        make(machine, CurrentConfigHome(views.win9x));
        make(RootId(HKEY_CURRENT_USER), CLASSES);
    }
    if (HasWow64Keys(want) && !HasWow64Keys(have)) {
        windowsKeys({"Software", "Wow6432Node"});
        make(machine, {"Software", "Wow6432Node", "Classes"});
    }
    char pragma[40];
    std::snprintf(pragma, sizeof pragma, "PRAGMA user_version = %d", want);
    if (!Exec(pragma)) return;
    transaction.Commit();
}

RegistryStore::RegistryStore(const std::string& databaseHostPath, bool is64Bit)
    : RegistryStore(databaseHostPath, RegistryViews::Of(OS_FLAG_NT | OS_FLAG_WINXP, is64Bit)) {}

RegistryStore::RegistryStore(const std::string& databaseHostPath, const RegistryViews& views)
    : impl_(std::make_unique<Impl>()) {
    impl_->views = views;
    try {
        // Opening writes the schema: it waits for no batch of this process.
        Impl::CommitOthers(impl_.get());
        impl_->open = impl_->OpenDatabase(databaseHostPath);
        if (!impl_->open && impl_->problem.empty()) impl_->problem = "cannot be opened";
    } catch (...) {
        impl_->open = false;
        impl_->problem = "cannot be opened (no memory)";
    }
}

RegistryStore::~RegistryStore() = default;

bool RegistryStore::IsOpen() const { return impl_->open; }

std::string RegistryStore::Problem() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open ? std::string() : impl_->problem;
}

}  // namespace qor::platform::emulated
