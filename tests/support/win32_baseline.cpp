/*
 * Records drive C: and chosen registry keys once, then compares later scans with that record to
 * undo what a test did. TheBaseline makes the record on first use; the restore functions scan
 * again, remove entries the record lacks and then put back what it kept of the changed or lost
 * ones. Scans are maps keyed by lower-case path, since Windows ignores case in names, while the
 * entries keep the original spelling for system calls. RegistryWatch listens on the same list of
 * keys, so that a caller can ask whether a registry comparison is needed.
 */
#include "win32_baseline.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "win32_helpers.h"
#include "win32_system_facts.h"

namespace qortest::win32 {

namespace {

// ------------------------------------------------------- drive C: snapshot

struct FileState {
    std::string path;
    bool directory = false;
    uint64_t size = 0;
    FILETIME written{};
    std::optional<std::string> bytes;  // kept for small files of the Windows folder
};

using FileSnapshot = std::map<std::string, FileState>;  // by lower-case path

// Paths in skip are neither recorded nor entered. A folder that cannot be searched adds nothing
// below itself.
void ScanFolder(const std::string& folder, const std::set<std::string>& skip, FileSnapshot& out) {
    WIN32_FIND_DATAA data;
    HANDLE search = ::FindFirstFileA((folder + "\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> folders;
    do {
        std::string name = data.cFileName;
        if (name == "." || name == "..") continue;
        std::string path = folder + "\\" + name;
        std::string key = Lower(path);
        if (skip.count(key)) continue;
        FileState state;
        state.path = path;
        state.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301. The cast comes
        // first because a 32-bit value cannot be shifted by 32.
        state.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        state.written = data.ftLastWriteTime;
        out[key] = std::move(state);
        // Links lead out of the drive (Wine links the profile folders to the
        // host's home).
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            folders.push_back(path);
    } while (::FindNextFileA(search, &data));
    ::FindClose(search);
    // Subfolders are entered after the search is closed, so only one search handle is open however
    // deep the tree goes. A link has its own entry in out but is not followed.
    for (const auto& f : folders) ScanFolder(f, skip, out);
}

// ------------------------------------------------------- registry snapshot

struct RegValue {
    std::string name;
    DWORD type = 0;
    std::vector<uint8_t> data;
    // The name is left out because values are matched by lower-case name; a change of letter case
    // alone is no difference.
    bool operator==(const RegValue& o) const { return type == o.type && data == o.data; }
};

struct RegKeyState {
    ::HKEY root = nullptr;
    REGSAM view = 0;  // KEY_WOW64_64KEY for the 64-bit view
    std::string path;
    std::map<std::string, RegValue> values;  // by lower-case name
};

using RegSnapshot = std::map<std::string, RegKeyState>;  // by root + lower-case path

struct WatchedKey {
    ::HKEY root;
    const char* rootName;
    const char* path;
    int depth;  // levels of subkeys looked at; -1 for all
    REGSAM view = 0;
};

constexpr int ALL_LEVELS = -1;

// The keys that scripts and the library write below: the software keys
// whole (but for the large Classes key, whose first level is enough to see a
// new class), the first levels of the other roots.
// On a 64-bit system the 64-bit view of HKLM\Software is watched too (its
// Wow6432Node is the 32-bit view, watched already).
const std::vector<WatchedKey>& WatchedKeys() {
    static const std::vector<WatchedKey> keys = [] {
        std::vector<WatchedKey> k = {
            {HKEY_LOCAL_MACHINE, "HKLM", "Software", ALL_LEVELS},
            {HKEY_CURRENT_USER, "HKCU", "Software", ALL_LEVELS},
            {HKEY_LOCAL_MACHINE, "HKLM", "Software\\Classes", 1},
            {HKEY_CURRENT_USER, "HKCU", "Software\\Classes", 1},
            {HKEY_LOCAL_MACHINE, "HKLM", "System\\CurrentControlSet\\Control\\Session Manager", 0},
            {HKEY_USERS, "HKU", "", 2},
            {HKEY_CURRENT_CONFIG, "HKCC", "", 2},
            {HKEY_DYN_DATA, "HKDD", "", 1},
        };
        // The name "HKLM64" goes into the snapshot key, so the same path in the two views gets two
        // entries instead of one overwriting the other.
        if (RealIs64Bit()) k.push_back({HKEY_LOCAL_MACHINE, "HKLM64", "Software", ALL_LEVELS, KEY_WOW64_64KEY});
        return k;
    }();
    return keys;
}

void ReadValues(::HKEY key, RegKeyState& state) {
    DWORD count = 0, longestName = 0, longestData = 0;
    if (::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                           &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    // The reported name length leaves out the closing zero, and the extra data byte keeps the
    // buffer from being empty when no value holds data.
    std::vector<char> name(longestName + 2);
    std::vector<uint8_t> data(longestData + 1);
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        LONG r = ::RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type, data.data(),
                                 &dataSize);
        // A value may have grown since the sizes were asked for. The buffers grow and --i cancels
        // the loop's ++i, so the same index is read again; at 0 the unsigned counter wraps round
        // and returns to 0.
        if (r == ERROR_MORE_DATA) {
            name.resize(name.size() * 2 + 256);
            data.resize(data.size() * 2 + 256);
            --i;
            continue;
        }
        if (r != ERROR_SUCCESS) break;
        RegValue value;
        value.name.assign(name.data(), nameSize);
        value.type = type;
        value.data.assign(data.begin(), data.begin() + dataSize);
        state.values[Lower(value.name)] = std::move(value);
    }
}

// With depth 0 only the key's own values are read; with 2 its children and grandchildren are read
// too. A key that cannot be opened is left out together with all below it.
void ScanKey(::HKEY root, const std::string& rootName, const std::string& path, int depth,
             RegSnapshot& out, REGSAM view) {
    ::HKEY key = nullptr;
    if (::RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return;
    RegKeyState state;
    state.root = root;
    state.view = view;
    state.path = path;
    ReadValues(key, state);
    out[rootName + "\\" + Lower(path)] = std::move(state);
    if (depth != 0) {
        std::vector<std::string> children;
        char name[256];
        for (DWORD i = 0;; ++i) {
            DWORD size = sizeof name;
            if (::RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            children.emplace_back(name, size);
        }
        for (const auto& child : children) {
            std::string childPath = path.empty() ? child : path + "\\" + child;
            // Classes has its own entry in WatchedKeys, one level deep; without this line the
            // unlimited scan of Software would walk through it whole.
            if (depth == ALL_LEVELS && Lower(childPath) == "software\\classes") continue;
            if (view && Lower(childPath) == "software\\wow6432node") continue;
            // A limited depth counts down to 0, where the descent ends; ALL_LEVELS is handed on
            // unchanged.
            ScanKey(root, rootName, childPath, depth == ALL_LEVELS ? ALL_LEVELS : depth - 1, out,
                    view);
        }
    }
    ::RegCloseKey(key);
}


RegSnapshot ScanRegistry() {
    RegSnapshot snapshot;
    for (const auto& w : WatchedKeys()) ScanKey(w.root, w.rootName, w.path, w.depth, snapshot, w.view);
    return snapshot;
}

// ------------------------------------------------------------ the baseline

struct Baseline {
    FileSnapshot files;
    RegSnapshot registry;
    std::set<std::string> skip;  // lower-case folders never looked at
};

Baseline& TheBaseline() {
    // A local static runs the scan once, even when several threads ask together. The object is not
    // deleted, so it stays usable while the program shuts down.
    static Baseline* baseline = [] {
        auto* b = new Baseline;
        // The user profiles are left out: the library writes nowhere there,
        // and Wine links their folders to the host's home.
        b->skip = {"c:\\qortest", "c:\\users"};
        // RestoreFilesTo scans with the same skip set. If the two differed, a folder left out here
        // would look new there and be removed.
        ScanFolder("C:", b->skip, b->files);
        // Small files of the Windows folder (its INI files) are kept, so a
        // test that changes one can be undone.
        char windows[MAX_PATH + 1];
        UINT n = ::GetWindowsDirectoryA(windows, MAX_PATH);
        std::string windowsKey = Lower(std::string(windows, n)) + "\\";
        for (auto& [key, state] : b->files) {
            if (state.directory || state.size > 256 * 1024) continue;
            // Only files directly in the Windows folder pass: with "c:\windows\" as the prefix,
            // "c:\windows\win.ini" does, while "c:\windows\system32\x.ini" has a further backslash
            // and does not.
            if (key.rfind(windowsKey, 0) != 0 || key.find('\\', windowsKey.size()) != std::string::npos)
                continue;
            state.bytes = ReadWhole(state.path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        }
        b->registry = ScanRegistry();
        return b;
    }();
    return *baseline;
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

void RestoreFilesTo(const Baseline& base) {
    FileSnapshot now;
    ScanFolder("C:", base.skip, now);
    // New entries go, deepest first.
    std::vector<const FileState*> added;
    for (const auto& [key, state] : now)
        if (!base.files.count(key)) added.push_back(&state);
    // A path is longer than that of the folder holding it, so sorting by length puts contents
    // before their folder. The pointers lead into now, which must not change while they are in
    // use.
    std::sort(added.begin(), added.end(),
              [](const FileState* a, const FileState* b) { return a->path.size() > b->path.size(); });
    for (const FileState* state : added) RemoveTree(state->path);
    // Changed or lost files come back where their bytes were kept.
    for (const auto& [key, state] : base.files) {
        // The map lists "c:\a" before "c:\a\b", so a lost folder is made again before the files in
        // it are written.
        if (state.directory) {
            if (!now.count(key)) MakeFolders(state.path);
            continue;
        }
        // Size and last write time decide whether a file changed; its contents are not compared.
        auto it = now.find(key);
        bool changed = it == now.end() || it->second.size != state.size ||
                       !SameTime(it->second.written, state.written);
        if (!changed) continue;
        // The attributes are reset first because a read-only file could not be opened for writing.
        if (state.bytes) {
            ::SetFileAttributesA(state.path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (WriteWhole(state.path, *state.bytes)) {
                // Writing gave the file a new time. The recorded one is put back, or the next
                // comparison would take the file for changed again.
                HANDLE h = ::CreateFileA(state.path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (h != INVALID_HANDLE_VALUE) {
                    ::SetFileTime(h, nullptr, nullptr, &state.written);
                    ::CloseHandle(h);
                }
                continue;
            }
        }
        std::fprintf(stderr, "test support: %s was changed by the test and is not restored\n",
                     state.path.c_str());
    }
}

void RestoreRegistryTo(const Baseline& base) {
    RegSnapshot now = ScanRegistry();
    std::vector<const RegKeyState*> added;
    for (const auto& [key, state] : now)
        if (!base.registry.count(key)) added.push_back(&state);
    std::sort(added.begin(), added.end(), [](const RegKeyState* a, const RegKeyState* b) {
        return a->path.size() > b->path.size();
    });
    // A new key at the last level looked at may have keys below it.
    for (const RegKeyState* state : added) {
        if (!state->view) {
            ::SHDeleteKeyA(state->root, state->path.c_str());
            continue;
        }
        // SHDeleteKeyA knows no views: it is given the parent opened in the
        // 64-bit one.
        size_t cut = state->path.rfind('\\');
        // "Software\A\B" is split into the parent "Software\A" and the name "B". Without a
        // backslash the parent is the root, and cut + 1 wraps to 0, so the whole path serves as
        // the name.
        std::string parent = cut == std::string::npos ? "" : state->path.substr(0, cut);
        ::HKEY handle = nullptr;
        if (::RegOpenKeyExA(state->root, parent.c_str(), 0, KEY_ALL_ACCESS | state->view, &handle) !=
            ERROR_SUCCESS)
            continue;
        ::SHDeleteKeyA(handle, state->path.substr(cut + 1).c_str());
        ::RegCloseKey(handle);
    }
    for (const auto& [key, state] : base.registry) {
        auto it = now.find(key);
        // The sizes are compared first because std::equal, given only the start of the second map,
        // would otherwise run past its end. Both maps are sorted by lower-case name, so equal sets
        // line up pair by pair.
        if (it != now.end() && it->second.values.size() == state.values.size() &&
            std::equal(state.values.begin(), state.values.end(), it->second.values.begin(),
                       [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }))
            continue;
        ::HKEY handle = nullptr;
        // Opens a changed key or creates a lost one again; in the second case there is no current
        // state, so all recorded values are written.
        if (::RegCreateKeyExA(state.root, state.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | state.view,
                              nullptr, &handle, nullptr) != ERROR_SUCCESS)
            continue;
        // Values the test added are deleted under the spelling found now, as the record has none
        // for them.
        if (it != now.end())
            for (const auto& [name, value] : it->second.values)
                if (!state.values.count(name)) ::RegDeleteValueA(handle, value.name.c_str());
        for (const auto& [name, value] : state.values) {
            if (it != now.end()) {
                auto v = it->second.values.find(name);
                if (v != it->second.values.end() && v->second == value) continue;
            }
            ::RegSetValueExA(handle, value.name.c_str(), 0, value.type,
                             value.data.empty() ? nullptr : value.data.data(),
                             static_cast<DWORD>(value.data.size()));
        }
        ::RegCloseKey(handle);
    }
}

}  // namespace

// The first of these three calls makes the record. A restore that came first would record the
// machine as it stands and find nothing to undo.
void TakeBaseline() { TheBaseline(); }
void RestoreFiles() { RestoreFilesTo(TheBaseline()); }
void RestoreRegistry() { RestoreRegistryTo(TheBaseline()); }

struct RegistryWatch::Handles {
    // The two lists do not pair up by index: a key is kept for closing even when its event could
    // not be made.
    std::vector<::HKEY> keys;
    std::vector<HANDLE> events;
    // Set when some key cannot be watched; Changed then answers true, so that a change there is
    // not missed.
    bool unknown = false;
};

RegistryWatch::RegistryWatch() : handles_(std::make_unique<Handles>()) {
    for (const auto& w : WatchedKeys()) {
        ::HKEY key = nullptr;
        if (::RegOpenKeyExA(w.root, w.path, 0, KEY_NOTIFY | w.view, &key) != ERROR_SUCCESS) {
            handles_->unknown = true;
            continue;
        }
        // A manual-reset event stays signalled once a change sets it, so asking Changed does not
        // use up the answer.
        HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // The notice covers either the key alone or everything below it, so for a key with a
        // limited depth it can also report changes deeper than ScanKey looks.
        if (!event || ::RegNotifyChangeKeyValue(key, w.depth != 0 ? TRUE : FALSE,
                                                REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                                event, TRUE) != ERROR_SUCCESS)
            handles_->unknown = true;
        handles_->keys.push_back(key);
        if (event) handles_->events.push_back(event);
    }
}

RegistryWatch::~RegistryWatch() {
    // Closing a watched key signals its event, so Changed must be asked before the watch ends.
    for (HANDLE e : handles_->events) ::CloseHandle(e);
    for (::HKEY k : handles_->keys) ::RegCloseKey(k);
}

bool RegistryWatch::Changed() const {
    if (handles_->unknown) return true;
    // A wait time of 0 only looks at the event and returns at once.
    for (HANDLE e : handles_->events)
        if (::WaitForSingleObject(e, 0) == WAIT_OBJECT_0) return true;
    return false;
}

}  // namespace qortest::win32
