#include "engine.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace qorsetup {

namespace {
std::string ProgramFolder() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, size_t(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}
}  // namespace

std::string LibraryPath() {
    if (const char* env = std::getenv("QOR_LIBRARY"); env && *env) return env;
    std::string lib = ProgramFolder() + "/../lib/";
    for (const char* name : {"libqorparse.so.1", "libqorparse.so"}) {
        std::string candidate = lib + name;
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    return lib + "libqorparse.so.1";
}

Engine::Engine() : path_(LibraryPath()) {
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error("cannot load the engine " + path_ + ": " + dlerror());
#define QORSETUP_RESOLVE(name)                                                        \
    name = reinterpret_cast<decltype(name)>(dlsym(handle_, #name));                   \
    if (!name) throw std::runtime_error(path_ + " does not export " #name);
    QORSETUP_RESOLVE(ParseINI)
    QORSETUP_RESOLVE(UpdateINIVariable)
    QORSETUP_RESOLVE(GetINIString)
    QORSETUP_RESOLVE(GetINFInstallSection)
    QORSETUP_RESOLVE(GetINIDataFromFileName)
    QORSETUP_RESOLVE(GetINIStringToken)
    QORSETUP_RESOLVE(ExecuteINI)
    QORSETUP_RESOLVE(GetINIComponent)
    QORSETUP_RESOLVE(ExecuteINIComponent)
    QORSETUP_RESOLVE(GetINIComponentInfo)
    QORSETUP_RESOLVE(CloseINI)
    QORSETUP_RESOLVE(GetINFData)
    QORSETUP_RESOLVE(SetParserData)
    QORSETUP_RESOLVE(Uninstall)
    QORSETUP_RESOLVE(WriteRegUninstallString)
    QORSETUP_RESOLVE(WriteINICommand)
    QORSETUP_RESOLVE(GetINIHierarchyItemValue)
    QORSETUP_RESOLVE(PrepareINIHierarchyQuery)
    QORSETUP_RESOLVE(GetINIHierarchyItemInfo)
    QORSETUP_RESOLVE(RunSetup)
    QORSETUP_RESOLVE(ExecuteINICommand)
    QORSETUP_RESOLVE(ExecuteINICommandInComponent)
    QORSETUP_RESOLVE(GetISExecuteCommand)
    QORSETUP_RESOLVE(TerminateINI)
    QORSETUP_RESOLVE(Launch64ProcbyBatchEx)
#undef QORSETUP_RESOLVE
}

Engine::~Engine() { Unload(); }

void Engine::Unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace qorsetup
