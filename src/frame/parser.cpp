#include "frame/parser.h"

#include "platform/base_library.h"
#include "platform/platform.h"
#include "uninstall/inf_writer.h"
#include "uninstall/uninstall_journal.h"

namespace qor {

using namespace qor::platform;

namespace {
const char* const SETUP_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Setup";
}

CSetupINIParser::CSetupINIParser() { InitialiseParse(""); }

CSetupINIParser::~CSetupINIParser() {
    try {
        Services& os = Active();
        os.RemoveDirectoryA(script.workFolder);
        // Deleting the placeholder must never take the temporary folder with
        // it: every later load would then fail to make its work folder.
        commands.protectedFolder = os.GetTempPathA();
        // Quoted, so that a comma or "=" in the path stays part of it.
        DoDeleteFile("\"" + script.placeholderFile + "\"");
        commands.protectedFolder.clear();
        if ((CQORBaseTool::GetCurrentOS() & 0x8) && !uninstall.savedSourcePath.empty())
            CQORReg::WriteKeyString("SourcePath", uninstall.savedSourcePath, SETUP_KEY, 0, 0);
    } catch (...) {
        // Unloading must not fail.
    }
}

std::string CSetupINIParser::ComputeScriptPrefix(const std::string& name) {
    size_t vga = name.find("VGA");
    if (vga != std::string::npos) {
        if (name == "VGA") return "QOR";
        return "QO" + name.substr(vga + 3);
    }
    if (name == "Video") return "QORVideo";
    return {};
}

void CSetupINIParser::InitialiseParse(const std::string& name) {
    script.scriptName = name;
    script.scriptPrefix = ComputeScriptPrefix(name);
    script.hardwareKey.reset();
    uninstall.uninstallLog = std::make_unique<SectionList>();
    // An abandoned parse's journal stays on disk for the next load to merge.
    uninstall.journal.reset();
    uninstall.logChanges.reset();
    uninstall.uninstallLogRead = false;
    uninstall.uninstallRecordName.clear();
    expr.replayActive = false;
    script.replaySections = nullptr;
    script.loadedSections.reset();
    uninstall.softwareKeyRecords = std::make_unique<std::vector<std::string>>();
    uninstall.uninstallRecordCounter = 0;
    expr.firstRun = 1;
    // The saved "SourcePath" outlives the parse: the first value saved in a
    // load is the one the unload restores, never a later work folder.

    Services& os = Active();
    script.systemFolder = os.GetSystemDirectoryA();
    if (script.systemFolder.size() > MAX_PATH_CHARS) script.systemFolder.resize(MAX_PATH_CHARS);

    std::string temp = os.GetTempPathA();
    script.placeholderFile.clear();
    if (os.GetTempFileNameA(temp, "vga", 0, script.placeholderFile) == 0 && script.placeholderFile.empty())
        script.placeholderFile = temp + "vga.TMP";  // the paths are derived all the same
    size_t dot = script.placeholderFile.rfind('.');
    script.workFolder = dot == std::string::npos ? script.placeholderFile : script.placeholderFile.substr(0, dot);
    script.placeholderFile = script.workFolder + ".TMP";
    os.CreateDirectoryA(script.workFolder);

    script.firstCopyPath = script.workFolder + "\\" + script.scriptName + "setup1.ini";
    script.secondCopyPath = script.workFolder + "\\" + script.scriptName + "setup2.ini";
    script.checkLogPath = script.workFolder + "\\" + script.scriptName + "checklog.txt";
    script.uninstallLogPath = script.systemFolder + "\\" + script.scriptName + "qorunist.ini";
    script.installSectionName = "InfExecute_" + script.scriptName;
    uninstall.infWriter = std::make_unique<UninstallInfWriter>(script.installSectionName);
}

void CSetupINIParser::WriteCheckLog(const char* message, const char* functionName,
                                    uint32_t status) {
    if (!script.checkLog.IsOpen()) return;
    const char* tag = status == LOG_STATUS_OK      ? "[OK]"
                      : status == LOG_STATUS_ERROR ? "[Error]"
                                                   : "[Status]";
    std::string entry = tag;
    entry += " - ";
    entry += functionName ? functionName : "";
    entry += "\r\n";
    entry += message ? message : "";
    entry += "\r\n\r\n\r\n";
    script.checkLog.Write(entry);
    script.checkLog.Flush();
}

}  // namespace qor
