#include "platform/emulated/registry/registry_impl.h"


namespace qor::platform::emulated {

namespace {

// The system's own limit of 512 levels of keys.
constexpr size_t MAX_KEY_DEPTH = 512;

// Paths whose key rows a connection keeps; more start the list anew.
constexpr size_t MAX_WALKED = 100000;
// While a file of changes is held: it names its keys in the file's order,
// each once, so the last few thousand walks are all it finds again, and its
// memory stays the same however long the file.
constexpr size_t MAX_WALKED_HELD = 4096;

bool IsTextType(uint32_t type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

bool RegistryStore::Impl::KeyExists(int64_t id) {
    Query q = Prepare("SELECT 1 FROM keys WHERE id = ?");
    return q.Bind(id).Step() == SQLITE_ROW;
}

int64_t RegistryStore::Impl::Child(int64_t parent, const std::string& name) {
    Query q = Prepare("SELECT id FROM keys WHERE parent = ? AND folded = ?");
    int rc = q.Bind(parent).Bind(Fold(name)).Step();
    if (rc == SQLITE_ROW) return q.Int(0);
    return rc == SQLITE_DONE ? 0 : -1;
}

long RegistryStore::Impl::Opened(HKEY key, uint32_t right, int64_t& id, Handle** handle) {
    uint32_t access = 0;
    if (!KeyOf(key, id, access, handle)) return ERROR_INVALID_HANDLE;
    return (access & right) ? Ok : static_cast<long>(ERROR_ACCESS_DENIED);
}

long RegistryStore::Impl::Walk(int64_t start, const Path& parts, bool create, int64_t& id) {
    id = start;
    if (parts.empty()) return Ok;
    std::string name = WalkedName(start, parts);
    if (auto found = walked.find(name); found != walked.end()) {
        id = found->second;
        return Ok;
    }
    // A new key is most often a sibling of the last one: its parent's walk
    // is kept too, and a walk from there is one step.
    const size_t last = parts.size() - 1;
    std::string parentName = last ? name.substr(0, name.rfind('\\')) : std::string();
    size_t from = 0;
    if (last)
        if (auto found = walked.find(parentName); found != walked.end()) {
            id = found->second;
            from = last;
        }
    int64_t parent = id;
    bool made = false;  // below a key made here, nothing is there yet
    for (size_t i = from; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        // The last piece of a key to make is most often new: made first,
        // looked up when it was there.
        const bool makeFirst = create && i == last && !made;
        int64_t child = 0;
        if (!made && !makeFirst) {
            child = Child(id, part);
            if (child < 0) return ERROR_REGISTRY_IO_FAILED;
            if (child == 0 && !create) return ERROR_FILE_NOT_FOUND;
        }
        if (child == 0) {
            Query insert = Prepare("INSERT OR IGNORE INTO keys(parent, name, folded) VALUES(?, ?, ?)");
            int rc = insert.Bind(id).Bind(part).Bind(Fold(part)).Step();
            // The foreign key fails when the parent was deleted meanwhile.
            if (rc == SQLITE_CONSTRAINT) return ERROR_KEY_DELETED;
            if (rc != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
            if (sqlite3_changes(db) == 0) {
                child = Child(id, part);
                if (child <= 0) return ERROR_REGISTRY_IO_FAILED;
            } else {
                child = sqlite3_last_insert_rowid(db);
                made = true;
            }
        }
        parent = id;
        id = child;
    }
    if (walked.size() + 2 > (holding ? MAX_WALKED_HELD : MAX_WALKED)) walked.clear();
    if (last) walked.emplace(std::move(parentName), parent);
    walked.emplace(std::move(name), id);
    return Ok;
}

std::string RegistryStore::Impl::WalkedName(int64_t start, const Path& parts) {
    std::string name = std::to_string(start);
    for (const auto& part : parts) name += '\\' + Fold(part);
    return name;
}

void RegistryStore::Impl::CheckWalked() {
    Query q = Prepare("PRAGMA data_version");
    int64_t version = q.Step() == SQLITE_ROW ? q.Int(0) : -2;
    if (version != walkedVersion || version < 0) walked.clear();
    walkedVersion = version;
}

HKEY RegistryStore::Impl::NewHandle(int64_t id, uint32_t access, Path mirror, std::string named) {
    HKEY handle = nextHandle;
    nextHandle += 4;
    Handle& h = handles[handle];
    h.id = id;
    h.access = access;
    h.mirror = std::move(mirror);
    h.named = std::move(named);
    return handle;
}

std::string RegistryStore::Impl::NamedKey(HKEY base, const std::string& subKey) const {
    // Only a batch's losses are told, by name.
    if (!batching) return {};
    std::string named;
    if (IsRootHandle(base)) {
        for (const auto& r : ROOTS)
            if (r.handle == base) named = r.shortName;
    } else if (auto found = handles.find(base); found != handles.end()) {
        named = found->second.named;
    }
    if (!subKey.empty()) named += '\\' + subKey;
    return named;
}

long RegistryStore::Impl::Create(HKEY base, const std::string& subKey, uint32_t access, HKEY& key,
                                 std::string named) {
    Target target;
    if (long rc = ViewPath(base, subKey, access, target); rc != Ok) return rc;
    const auto& [baseId, baseAccess, parts, mirror, root] = target;
    if (parts.size() > MAX_KEY_DEPTH) return ERROR_INVALID_PARAMETER;
    // Counted in characters, as the system counts them.
    for (const auto& part : parts)
        if (Utf16Length(part) > MAX_KEY_NAME_CHARS) return ERROR_INVALID_PARAMETER;
    int64_t id = 0;
    // Most creations find the key already there: no write lock for them. A
    // file carried out whole makes most of its keys: its walk that makes a
    // key finds one that is there.
    if (!(holding && batch.open && (baseAccess & KEY_CREATE_SUB_KEY))) {
        Snapshot lookup(*this);
        if (Resolve(baseId, parts, id) == Ok) {
            key = NewHandle(id, access, mirror, std::move(named));
            return Ok;
        }
    }
    if (!(baseAccess & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    Change change(*this, true);
    if (!change.Began()) return ERROR_REGISTRY_IO_FAILED;
    // A root's row is never deleted; a key's may have gone under its handle.
    if (!IsRootRow(baseId) && !KeyExists(baseId)) return ERROR_KEY_DELETED;
    if (long rc = CreatePath(baseId, parts, id); rc != Ok) return rc;
    int64_t copy = 0;
    if (!mirror.empty())
        if (long rc = MirrorOf(mirror, copy); rc != Ok) return rc;
    if (!change.Commit()) return ERROR_REGISTRY_IO_FAILED;
    key = NewHandle(id, access, mirror, std::move(named));
    return Ok;
}

long RegistryStore::Impl::SetValue(int64_t id, const std::string& name, uint32_t type, const void* data,
              uint32_t size) {
    // An existing value keeps its place and the spelling of its name.
    Query q = Prepare(
        "INSERT INTO vals(owner, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
        "ON CONFLICT(owner, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    int rc = q.Bind(id).Bind(name).Bind(Fold(name)).Bind(static_cast<int64_t>(type))
                 .BindBlob(data, size).Step();
    ++localChanges;
    if (rc == SQLITE_DONE) return Ok;
    // The foreign key fails when another handle deleted the key meanwhile.
    return (rc & 0xFF) == SQLITE_CONSTRAINT ? ERROR_KEY_DELETED : ERROR_REGISTRY_IO_FAILED;
}

bool RegistryStore::Impl::List(const char* sql, int64_t id, std::vector<std::string>& names) {
    Query q = Prepare(sql);
    q.Bind(id);
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) names.push_back(q.Text(0));
    return rc == SQLITE_DONE;
}

long RegistryStore::Impl::Entry(HKEY key, uint32_t right, Handle::Listing Handle::*which, const char* sql,
           uint32_t index, std::string& name) {
    int64_t id = 0;
    Handle* handle = nullptr;
    if (long rc = Opened(key, right, id, &handle); rc != Ok) return rc;
    Handle::Listing& listing = handle->*which;
    int64_t userId = 0;
    const bool merged = key == HKEY_CLASSES_ROOT && which == &Handle::subKeys && views.userClasses &&
                        Resolve(RootId(HKEY_CURRENT_USER), CLASSES, userId) == Ok;
    auto stamp = Stamp();
    if (listing.stamp != stamp && index == 0 && !merged) {
        // The first entry alone (the test whether a key is empty, made
        // after every deleted value) needs no list of them all.
        Query q = Prepare(sql);
        q.Bind(id);
        int rc = q.Step();
        if (rc == SQLITE_ROW) {
            name = q.Text(0);
            return Ok;
        }
        return rc == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : ERROR_REGISTRY_IO_FAILED;
    }
    if (listing.stamp != stamp) {
        listing.names.clear();
        std::vector<std::string> machine, user;
        if (!List(sql, id, machine) || (merged && !List(sql, userId, user))) return ERROR_REGISTRY_IO_FAILED;
        if (!merged) {
            listing.names = std::move(machine);
        } else {
            // Both in folded order: merged in one pass, the user's spelling first.
            size_t m = 0, u = 0;
            while (m < machine.size() || u < user.size()) {
                int order = m == machine.size() ? 1 : u == user.size() ? -1
                                                     : Fold(machine[m]).compare(Fold(user[u]));
                if (order >= 0) listing.names.push_back(user[u++]);
                else listing.names.push_back(machine[m++]);
                if (order == 0) ++m;
            }
        }
        listing.stamp = stamp;
    }
    if (index >= listing.names.size()) return ERROR_NO_MORE_ITEMS;
    name = listing.names[index];
    return Ok;
}

long RegistryStore::CreateKey(HKEY root, const std::string& ansiSubKey, uint32_t access, HKEY& key) {
    key = 0;
    const std::string subKey = Stored(ansiSubKey);
    return impl_->Guarded(
        [&] { return impl_->Create(root, subKey, access, key, impl_->NamedKey(root, ansiSubKey)); });
}

long RegistryStore::OpenKey(HKEY root, const std::string& ansiSubKey, uint32_t access, HKEY& key) {
    key = 0;
    const std::string subKey = Stored(ansiSubKey);
    return impl_->Guarded([&]() -> long {
        Impl::Target target;
        if (long rc = impl_->ViewPath(root, subKey, access, target); rc != Ok) return rc;
        int64_t id = 0;
        Impl::Snapshot lookup(*impl_);
        if (long rc = impl_->Resolve(target.baseId, target.parts, id); rc != Ok) return rc;
        // A walk that found the path found keys that exist; only the base key
        // itself may have gone under its handle.
        if (target.parts.empty() && !impl_->KeyExists(id)) return ERROR_KEY_DELETED;
        key = impl_->NewHandle(id, access, std::move(target.mirror), impl_->NamedKey(root, ansiSubKey));
        return Ok;
    });
}

long RegistryStore::CloseKey(HKEY key) {
    std::lock_guard lock(impl_->mutex);
    if (IsRootHandle(key)) return Ok;
    return impl_->handles.erase(key) ? Ok : static_cast<long>(ERROR_INVALID_HANDLE);
}

long RegistryStore::SetValue(HKEY key, const std::string& ansiName, uint32_t type, const void* data,
                             uint32_t size) {
    const std::string name = Stored(ansiName);
    std::string text;
    if (data && IsTextType(type)) {
        text = Stored(std::string(static_cast<const char*>(data), size));
        data = text.data();
        size = static_cast<uint32_t>(text.size());
    }
    return impl_->Guarded([&]() -> long {
        int64_t id = 0;
        Impl::Handle* handle = nullptr;
        if (long rc = impl_->Opened(key, KEY_SET_VALUE, id, &handle); rc != Ok) return rc;
        if (!data && size) return ERROR_INVALID_PARAMETER;
        if (Utf16Length(name) > MAX_VALUE_NAME_CHARS) return ERROR_INVALID_PARAMETER;
        const Path& mirror = handle->mirror;
        Impl::Change change(*impl_, !mirror.empty());
        if (!change.Began()) return ERROR_REGISTRY_IO_FAILED;
        if (long rc = impl_->SetValue(id, name, type, data, size); rc != Ok) return rc;
        if (!mirror.empty()) {
            int64_t copy = 0;
            if (long rc = impl_->MirrorOf(mirror, copy); rc != Ok) return rc;
            if (long rc = impl_->SetValue(copy, name, type, data, size); rc != Ok) return rc;
        }
        return change.Commit(LostRegistryChange::VALUE_WRITTEN, handle->named, ansiName)
                   ? Ok
                   : ERROR_REGISTRY_IO_FAILED;
    });
}

long RegistryStore::QueryValue(HKEY key, const std::string& ansiName, uint32_t& type,
                               std::vector<uint8_t>& data) {
    data.clear();
    type = REG_NONE;
    const std::string name = Stored(ansiName);
    long result = impl_->Guarded([&]() -> long {
        int64_t id = 0;
        if (long rc = impl_->Opened(key, KEY_QUERY_VALUE, id); rc != Ok) return rc;
        Query q = impl_->Prepare("SELECT type, data FROM vals WHERE owner = ? AND folded = ?");
        int rc = q.Bind(id).Bind(Fold(name)).Step();
        if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
        if (rc != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
        type = static_cast<uint32_t>(q.Int(0));
        data = q.Blob(1);
        return Ok;
    });
    if (result == Ok && IsTextType(type)) {
        std::string text = Shown(std::string(data.begin(), data.end()));
        data.assign(text.begin(), text.end());
    }
    return result;
}

long RegistryStore::DeleteValue(HKEY key, const std::string& ansiName) {
    const std::string name = Stored(ansiName);
    return impl_->Guarded([&]() -> long {
        int64_t id = 0;
        Impl::Handle* handle = nullptr;
        if (long rc = impl_->Opened(key, KEY_SET_VALUE, id, &handle); rc != Ok) return rc;
        const Path& mirror = handle->mirror;
        Impl::Change change(*impl_, !mirror.empty());
        if (!change.Began()) return ERROR_REGISTRY_IO_FAILED;
        auto erase = [&](int64_t owner, bool& deleted) {
            Query q = impl_->Prepare("DELETE FROM vals WHERE owner = ? AND folded = ?");
            if (q.Bind(owner).Bind(Fold(name)).Step() != SQLITE_DONE) return false;
            deleted = sqlite3_changes(impl_->db) != 0;
            return true;
        };
        bool deleted = false, copyDeleted = false;
        if (!erase(id, deleted)) return ERROR_REGISTRY_IO_FAILED;
        int64_t copy = 0;
        if (!mirror.empty() && impl_->Resolve(RootId(HKEY_LOCAL_MACHINE), mirror, copy) == Ok &&
            !erase(copy, copyDeleted))
            return ERROR_REGISTRY_IO_FAILED;
        if (!deleted) return change.Commit() ? static_cast<long>(ERROR_FILE_NOT_FOUND) : ERROR_REGISTRY_IO_FAILED;
        return change.Commit(LostRegistryChange::VALUE_DELETED, handle->named, ansiName) ? Ok
                                                                                          : ERROR_REGISTRY_IO_FAILED;
    });
}

long RegistryStore::DeleteKey(HKEY root, const std::string& ansiSubKey, uint32_t access) {
    const std::string subKey = Stored(ansiSubKey);
    return impl_->Guarded([&]() -> long {
        Impl::Target target;
        if (long rc = impl_->ViewPath(root, subKey, access, target); rc != Ok) return rc;
        Impl::Change change(*impl_, !target.mirror.empty());
        if (!change.Began()) return ERROR_REGISTRY_IO_FAILED;
        int64_t id = 0;
        if (long rc = impl_->Resolve(target.baseId, target.parts, id); rc != Ok) return rc;
        // A root key is never deleted (nor the home of HKCR or HKCC through it).
        if (target.root) return ERROR_ACCESS_DENIED;
        if (!impl_->KeyExists(id)) return ERROR_KEY_DELETED;
        // 0: deleted; else the call's result.
        auto erase = [&](int64_t which) -> long {
            int rc = impl_->Prepare("SELECT 1 FROM keys WHERE parent = ? LIMIT 1").Bind(which).Step();
            if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
            if (rc != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
            impl_->walked.clear();
            if (impl_->Prepare("DELETE FROM keys WHERE id = ?").Bind(which).Step() != SQLITE_DONE)
                return ERROR_REGISTRY_IO_FAILED;
            return Ok;
        };
        if (long rc = erase(id); rc != Ok) return rc;
        // The reflected copy goes too, unless it holds keys of its own.
        int64_t copy = 0;
        if (!target.mirror.empty() &&
            impl_->Resolve(RootId(HKEY_LOCAL_MACHINE), target.mirror, copy) == Ok &&
            erase(copy) == ERROR_REGISTRY_IO_FAILED)
            return ERROR_REGISTRY_IO_FAILED;
        return change.Commit(LostRegistryChange::KEY_DELETED, impl_->NamedKey(root, ansiSubKey), {})
                   ? Ok
                   : ERROR_REGISTRY_IO_FAILED;
    });
}

long RegistryStore::EnumKey(HKEY key, uint32_t index, std::string& name) {
    name.clear();
    long result = impl_->Guarded([&] {
        return impl_->Entry(key, KEY_ENUMERATE_SUB_KEYS, &Impl::Handle::subKeys,
                            "SELECT name FROM keys WHERE parent = ? ORDER BY folded", index, name);
    });
    name = Shown(name);
    return result;
}

long RegistryStore::EnumValue(HKEY key, uint32_t index, std::string& name) {
    name.clear();
    // Values keep the order they were first written in, as the system keeps them.
    long result = impl_->Guarded([&] {
        return impl_->Entry(key, KEY_QUERY_VALUE, &Impl::Handle::values,
                            "SELECT name FROM vals WHERE owner = ? ORDER BY id", index, name);
    });
    name = Shown(name);
    return result;
}

}  // namespace qor::platform::emulated
