#include "qortool/machine.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/emulated/tool_access.h"
#include "platform/platform.h"

namespace qortool {

namespace emu = qor::platform::emulated;

namespace {

emu::MachineSettings SettingsOf(const NewMachine& m) {
    emu::MachineSettings s;
    if (m.os) s.os = *m.os;
    s.osFlags = m.osFlags;
    s.is64Bit = m.is64Bit;
    s.multiMonitor = m.multiMonitor;
    if (m.colourDepth) s.colourDepth = *m.colourDepth;
    s.hostDrive = m.hostDrive;
    s.dialogTicks = m.dialogTicks;
    return s;
}

void AddSteps(std::vector<RestartStep>& steps, RestartStep::Outcome outcome,
              const std::vector<emu::RestartOperation>& ops) {
    for (const auto& op : ops) steps.push_back({outcome, op.what, op.target, op.error});
}

}  // namespace

std::string MachineFolder() { return emu::MachineFolder(); }
void UseMachine(const std::string& hostFolder) { emu::UseMachine(hostFolder); }
std::string RegistryFile() { return (std::filesystem::path(emu::MachineFolder()) / "registry.db").string(); }
std::string RegistryProblem() { return emu::RegistryProblem(); }

std::vector<std::string> CheckNewMachine(const NewMachine& settings, const std::string& hostFolder) {
    return emu::CheckSettings(SettingsOf(settings), hostFolder);
}

bool InitMachine(const std::string& hostFolder, const NewMachine& settings) {
    return emu::InitMachine(hostFolder, SettingsOf(settings));
}

bool CompleteMachine(const std::string& hostFolder) { return emu::CompleteMachine(hostFolder); }
bool IsCompleteMachine(const std::string& hostFolder) { return emu::IsCompleteMachine(hostFolder); }

std::vector<std::string> MachineRefusals(const std::string& hostFolder) {
    return emu::MachineRefusals(hostFolder);
}

bool HoldsMachine(const std::string& hostFolder) {
    struct stat st {};
    return ::lstat((hostFolder + "/" + emu::SETTINGS_FILE).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RemoveMachine(const std::string& hostFolder, std::string& error) {
    return emu::RemoveMachine(hostFolder, error);
}

std::string SettingsText(const std::string& hostFolder) {
    std::string text;
    return emu::ReadSettingsText(hostFolder, text) ? text : std::string();
}

std::vector<std::string> SettingsProblems(const std::string& hostFolder) {
    std::vector<std::string> texts;
    for (const auto& problem : emu::ReadMachineSettings(hostFolder).problems)
        texts.push_back(emu::SettingsProblemText(hostFolder, problem));
    return texts;
}

MachineFacts ActiveMachine() {
    auto& os = qor::platform::Active();
    const emu::MachineSettings& s = emu::ActiveSettings();
    MachineFacts f;
    uint32_t flags = emu::SystemFlagsOf(s);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", flags);
    std::string name = emu::FlagsOfSystemName(s.os) == flags ? s.os : "a flag word of its own";
    f.system = name + " (flags " + hex + ", " + (emu::Is64BitOf(s) ? "64-bit" : "32-bit") + ")";
    f.systemFlags = os.GetSystemFlags();
    f.is64Bit = os.Is64BitSystem();
    os.GetDeviceCaps("DISPLAY", qor::platform::BITSPIXEL, f.colourDepth);
    f.multiMonitor = os.HasMonitorFunctions() && s.multiMonitor;
    f.hostDrive = s.hostDrive;
    f.windowsFolder = os.GetWindowsDirectoryA();
    f.systemFolder = os.GetSystemDirectoryA();
    f.tempFolder = os.GetTempPathA();
    os.GetSystemWow64DirectoryA(f.wow64Folder);
    return f;
}

std::string WindowsFolder() { return qor::platform::Active().GetWindowsDirectoryA(); }
std::string SystemFolder() { return qor::platform::Active().GetSystemDirectoryA(); }
std::string TempFolder() { return qor::platform::Active().GetTempPathA(); }

std::string HostPath(const std::string& windowsPath, bool as64BitProgram) {
    return emu::HostPath(windowsPath, as64BitProgram);
}
std::string WindowsPathOf(const std::string& hostPath) { return emu::WindowsPathOf(hostPath); }

std::vector<Drive> Drives() {
    std::vector<Drive> drives;
    for (const emu::DriveRoot& d : emu::MachineDrives()) drives.push_back({d.letter, d.host, d.mapsHost});
    return drives;
}

PathKind KindOfPath(const std::string& windowsPath) {
    uint32_t attributes = qor::platform::Active().GetFileAttributesA(windowsPath);
    if (attributes == qor::platform::INVALID_FILE_ATTRIBUTES) return PathKind::MISSING;
    return attributes & qor::platform::FILE_ATTRIBUTE_DIRECTORY ? PathKind::FOLDER : PathKind::FILE;
}

std::vector<std::string> FindNames(const std::string& windowsPattern) {
    std::vector<std::string> names;
    for (const auto& found : qor::platform::Active().FindFiles(windowsPattern)) names.push_back(found.name);
    return names;
}

bool SameName(const std::string& a, const std::string& b) {
    return qor::platform::Active().EqualIgnoringCase(a, b);
}

std::string Utf8FromMachineText(const std::string& text) {
    return emu::Utf8FromAnsi(text, emu::ActiveSettings().codePage);
}
std::string MachineTextFromUtf8(const std::string& text) {
    return emu::AnsiFromUtf8(text, emu::ActiveSettings().codePage);
}

namespace {

emu::RegistryStore MachineRegistryStore(bool asStored) {
    auto& os = qor::platform::Active();
    return emu::RegistryStore(RegistryFile(), emu::RegistryViews::Of(os.GetSystemFlags(), !asStored && os.Is64BitSystem()));
}

}  // namespace

std::string ExportRegistry(const std::string& key, bool asStored) {
    std::string text;
    WriteRegistryExport(key, [&text](const std::string& piece) {
        text += piece;
        return true;
    }, asStored);
    return text;
}

bool WriteRegistryExport(const std::string& key, const std::function<bool(const std::string&)>& write,
                         bool asStored) {
    emu::RegistryStore store = MachineRegistryStore(asStored);
    return store.IsOpen() && store.Export(key, write);
}

bool ImportRegistry(const std::string& hostPath, size_t& entries, bool& utf8Marked, std::string& error) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) {
        error = "cannot be read";
        return false;
    }
    emu::RegistryStore store = MachineRegistryStore(false);
    auto read = [&in](char* buffer, size_t size) -> long {
        in.read(buffer, std::streamsize(size));
        if (in.bad()) return -1;
        return long(in.gcount());
    };
    return emu::ImportRegFile(store, read, entries, utf8Marked, error, emu::ActiveSettings().codePage);
}

void WaitForInfInstaller() { emu::WaitForInfInstaller(); }

std::vector<RestartStep> RestartMachine() {
    emu::RestartOutcome r = emu::RestartMachine();
    std::vector<RestartStep> steps;
    AddSteps(steps, RestartStep::DONE, r.done);
    AddSteps(steps, RestartStep::WAITING, r.waiting);
    AddSteps(steps, RestartStep::FAILED, r.failed);
    return steps;
}

bool MakeDryRunMachine(const std::string& hostFolder) { return emu::MakeDryRunMachine(hostFolder); }
std::vector<std::string> DryRunHostDifferences() { return emu::DryRunHostDifferences(); }

}  // namespace qortool
