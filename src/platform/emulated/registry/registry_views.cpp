#include "platform/emulated/registry/registry_impl.h"

#include "platform/os_flags.h"

namespace qor::platform::emulated {

namespace {

// The subkeys of HKLM\Software\Classes that hold in-process servers, which
// a 64-bit and a 32-bit program cannot share: redirected on every 64-bit
// system, and never reflected.
bool IsInProcessClassesKey(const std::string& name) {
    for (const char* key : {"CLSID", "DirectShow", "Interface", "Media Type", "MediaFoundation"})
        if (EqualsFolded(name, key)) return true;
    return false;
}

}  // namespace

RegistryViews RegistryViews::Of(uint32_t systemFlags, bool is64Bit) {
    RegistryViews views;
    views.is64Bit = is64Bit;
    views.sharedClasses = is64Bit && (systemFlags & OS_FLAG_2008R2) != 0;
    views.win9x = (systemFlags & OS_FLAGS_9X) != 0;
    views.userClasses = !views.win9x;
    return views;
}

bool RegistryStore::Impl::KeyOf(HKEY key, int64_t& id, uint32_t& access, Handle** handle) {
    if (IsRootHandle(key)) {
        id = RootId(key);
        if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_CONFIG) {
            Path home = key == HKEY_CLASSES_ROOT ? MachineView(CLASSES, 0, nullptr)
                                                 : CurrentConfigHome(views.win9x);
            if (Resolve(RootId(HKEY_LOCAL_MACHINE), home, id) != Ok) id = 0;
        }
        access = KEY_ALL_ACCESS;
        if (handle) *handle = &rootHandles[key];
        return true;
    }
    auto found = handles.find(key);
    if (found == handles.end()) return false;
    id = found->second.id;
    access = found->second.access;
    if (handle) *handle = &found->second;
    return true;
}

Path RegistryStore::Impl::MachineView(Path parts, uint32_t access, Path* mirror) const {
    if (!views.is64Bit || parts.empty() || !EqualsFolded(parts[0], "Software")) return parts;
    auto in32 = [](Path p) {
        p.insert(p.begin() + 1, "Wow6432Node");
        return p;
    };
    // Software\Classes\Wow6432Node is a link to the 32-bit view's Classes.
    if (parts.size() >= 3 && EqualsFolded(parts[1], "Classes") && EqualsFolded(parts[2], "Wow6432Node")) {
        parts.erase(parts.begin() + 2);
        return in32(std::move(parts));
    }
    const bool named32 = parts.size() >= 2 && EqualsFolded(parts[1], "Wow6432Node");
    Path native = parts;
    if (named32) native.erase(native.begin() + 1);
    const bool classes = native.size() >= 2 && EqualsFolded(native[1], "Classes");
    const bool inProcess = classes && native.size() >= 3 && IsInProcessClassesKey(native[2]);
    const bool redirect = !named32 && !(access & KEY_WOW64_64KEY) &&
                          !(classes && views.sharedClasses && !inProcess);
    if (mirror && classes && !views.sharedClasses && native.size() >= 3 && !inProcess)
        *mirror = named32 || redirect ? native : in32(native);
    return redirect ? in32(std::move(parts)) : parts;
}

long RegistryStore::Impl::ViewPath(HKEY base, const std::string& subKey, uint32_t access, Target& target) {
    if ((access & KEY_WOW64_64KEY) && (access & KEY_WOW64_32KEY)) return ERROR_INVALID_PARAMETER;
    Path parts = SplitPath(subKey);
    target.root = parts.empty() && IsRootHandle(base);
    if (base == HKEY_CLASSES_ROOT) {
        if (views.userClasses && !parts.empty()) {
            // The user's own key, where there is one.
            Path user = Joined(CLASSES, parts);
            int64_t id = 0;
            if (Resolve(RootId(HKEY_CURRENT_USER), user, id) == Ok) {
                target.baseId = RootId(HKEY_CURRENT_USER);
                target.baseAccess = KEY_ALL_ACCESS;
                target.parts = std::move(user);
                return Ok;
            }
        }
        parts = Joined(CLASSES, parts);
        base = HKEY_LOCAL_MACHINE;
    } else if (base == HKEY_CURRENT_CONFIG) {
        parts = Joined(CurrentConfigHome(views.win9x), parts);
        base = HKEY_LOCAL_MACHINE;
    }
    Handle* handle = nullptr;
    if (!KeyOf(base, target.baseId, target.baseAccess, &handle)) return ERROR_INVALID_HANDLE;
    if (base == HKEY_LOCAL_MACHINE)
        parts = MachineView(std::move(parts), access, &target.mirror);
    else if (!handle->mirror.empty())
        target.mirror = Joined(handle->mirror, parts);
    target.parts = std::move(parts);
    return Ok;
}

HKEY RegistryStore::RootOfName(const std::string& name) {
    const RootInfo* root = RootByName(name);
    return root ? root->handle : 0;
}

}  // namespace qor::platform::emulated
