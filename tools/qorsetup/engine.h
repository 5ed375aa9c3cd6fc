// The engine as an installer sees it: libqorparse.so loaded at run time, its
// 25 exports resolved by name.
#pragma once

#include <string>

#include "qorparse.h"

namespace qorsetup {

class Engine {
public:
    // Loads the library; the machine must be chosen (QOR_PREFIX) before.
    // Throws std::runtime_error with a one-line message on failure.
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Unloads the library: the engine's parser object is destroyed.
    void Unload();
    // The library file that was loaded.
    const std::string& Path() const { return path_; }

#define QORSETUP_EXPORT(name) decltype(&::name) name = nullptr;
    QORSETUP_EXPORT(ParseINI)
    QORSETUP_EXPORT(UpdateINIVariable)
    QORSETUP_EXPORT(GetINIString)
    QORSETUP_EXPORT(GetINFInstallSection)
    QORSETUP_EXPORT(GetINIDataFromFileName)
    QORSETUP_EXPORT(GetINIStringToken)
    QORSETUP_EXPORT(ExecuteINI)
    QORSETUP_EXPORT(GetINIComponent)
    QORSETUP_EXPORT(ExecuteINIComponent)
    QORSETUP_EXPORT(GetINIComponentInfo)
    QORSETUP_EXPORT(CloseINI)
    QORSETUP_EXPORT(GetINFData)
    QORSETUP_EXPORT(SetParserData)
    QORSETUP_EXPORT(Uninstall)
    QORSETUP_EXPORT(WriteRegUninstallString)
    QORSETUP_EXPORT(WriteINICommand)
    QORSETUP_EXPORT(GetINIHierarchyItemValue)
    QORSETUP_EXPORT(PrepareINIHierarchyQuery)
    QORSETUP_EXPORT(GetINIHierarchyItemInfo)
    QORSETUP_EXPORT(RunSetup)
    QORSETUP_EXPORT(ExecuteINICommand)
    QORSETUP_EXPORT(ExecuteINICommandInComponent)
    QORSETUP_EXPORT(GetISExecuteCommand)
    QORSETUP_EXPORT(TerminateINI)
    QORSETUP_EXPORT(Launch64ProcbyBatchEx)
#undef QORSETUP_EXPORT

private:
    void* handle_ = nullptr;
    std::string path_;
};

// Where the library is looked for: $QOR_LIBRARY, else next to this program
// (../lib/libqorparse.so.1 or ../lib/libqorparse.so).
std::string LibraryPath();

}  // namespace qorsetup
