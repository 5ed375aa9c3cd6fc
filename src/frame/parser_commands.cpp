// The parser's side of the interfaces through which the commands and the
// uninstall log reach each other, and its members that the commands and the
// uninstall module carry out.
#include "frame/parser.h"

#include "commands/progress_dialog.h"
#include "uninstall/parse_end.h"
#include "uninstall/registration.h"
#include "uninstall/uninstall_record.h"
#include "uninstall/uninstall_replay.h"
#include "uninstall/uninstall_runner.h"
#include "script/loading.h"

namespace qor {

int CSetupINIParser::RunSetup() { return qor::RunSetup(); }

int CSetupINIParser::RecordChange(const std::string& kind, const std::string& text, int flags) {
    return AddUninstallEntry(IN_MEMORY_LOG_NAME, kind, text, nullptr, flags);
}

void CSetupINIParser::DeferCopyInPlace(const std::string& workCopy,
                                       const std::string& destinationFolder) {
    if (uninstall.infWriter) uninstall.infWriter->AddCopyInPlace(workCopy, destinationFolder);
}

void CSetupINIParser::DeferDelete(const std::string& path) {
    if (uninstall.infWriter) uninstall.infWriter->AddDeferredDelete(path);
}

int CSetupINIParser::ReplayEntries(SectionList* replaySections, const std::string& sectionName, int mode) {
    return replaySections ? ReplaySection(*replaySections, sectionName, mode) : 1;
}

int CSetupINIParser::AddUninstallEntry(const std::string& logName, const std::string& kind,
                                       const std::string& text, const char* recordName, int flags) {
    return qor::AddUninstallEntry(uninstall, logName, kind, text, recordName, flags);
}

int CSetupINIParser::OpenUninstallRecord(int newRecord) {
    return qor::OpenUninstallRecord(uninstall, script.uninstallLogPath, newRecord);
}

int CSetupINIParser::ReplaySection(SectionList& list, const std::string& sectionName, int mode) {
    return qor::ReplaySection(commandRunner, list, sectionName, mode);
}

int CSetupINIParser::RunUninstall(const std::string& logPath, const std::string& startName,
                                  const char* recordName, const char* filter) {
    return qor::RunUninstall(uninstall, commandRunner, logPath, startName, recordName, filter);
}

int CSetupINIParser::RunInfCleanup() { return qor::RunInfCleanup(uninstall, script); }

int CSetupINIParser::RegisterUninstall(const std::string& displayName, const std::string& command,
                                       const char* option) {
    return qor::RegisterUninstall(uninstall, commandRunner, displayName, command, option);
}

int CSetupINIParser::AddSoftwareKeyRecord(const std::string& recordName) {
    return qor::AddSoftwareKeyRecord(uninstall, recordName);
}

int CSetupINIParser::FinaliseParse() {
    expr.isExecList.reset();
    DropLoadedSections(script);
    script.sectionTable.Clear();
    const bool logKept = EndUninstallParse(uninstall, script.uninstallLogPath);
    script.hardwareKey.reset();
    script.checkLog.Close();
    script.firstCopy.Close();
    // Queries answer nothing once the parse is over: the working copies may
    // still lie on disk (TerminateINI leaves them), but they belong to it.
    script.currentProfileFile.clear();
    script.parsed = false;
    return logKept ? 1 : 0;
}

}  // namespace qor
