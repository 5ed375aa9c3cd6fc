// Weak placeholders for operations that are still being written, so the
// library links while its modules grow. Each real definition replaces its
// placeholder at link time.
#include "frame/parser.h"
#include "inf/inf_queries.h"
#include "query/string_token.h"
#include "uninstall/inf_writer.h"
#include "platform/base_library.h"

#define QOR_PENDING __attribute__((weak))

namespace qor {

QOR_PENDING int CSetupINIParser::UpdateINIVariable(const std::string& name, const std::string& value) { return 0; }
QOR_PENDING int CSetupINIParser::SetParserData(const char* key, const char* data) { return 0; }
QOR_PENDING int CSetupINIParser::EvaluateExpression(const std::string& expression, int32_t& value) { return 0; }
QOR_PENDING int CSetupINIParser::TestCondition(const std::string& conditionText, const std::string* lineText) { return 0; }
QOR_PENDING int CSetupINIParser::GetString(const std::string& section, const std::string& key, std::string& answer) { return 0; }
QOR_PENDING int CSetupINIParser::NextItem(const std::string& header, const std::string* key, std::string& answer) { return 0; }
QOR_PENDING int CSetupINIParser::StartupLookup(const std::string& name, std::string& answer) { return 0; }
QOR_PENDING int CSetupINIParser::ProfileLookup(const std::string& section, const std::string& key, std::string& answer) { return 0; }
QOR_PENDING int CSetupINIParser::SectionLineLookup(const std::string& section, const std::string& key, std::string& answer) { return 0; }
QOR_PENDING int CSetupINIParser::DataFromFileName(const std::string& selector, const std::string& fileName, const std::string& itemKey, std::string& answer) { return 0; }
QOR_PENDING int CSetupINIParser::GetComponent(std::string& identifier, std::string& subIdentifier, std::string& name, std::string& description, int32_t& display, int32_t& select, uint32_t& size) { return 0; }
QOR_PENDING std::string CSetupINIParser::FindComponentSection(const std::string& identifier) { return {}; }
QOR_PENDING int CSetupINIParser::ReadComponentRecord(const std::string& section, ComponentRecord& record) { return 0; }
QOR_PENDING uint32_t CSetupINIParser::ComponentSize(const std::string& section) { return 0; }
QOR_PENDING int CSetupINIParser::HasSubComponents(const std::string& section) { return 0; }
QOR_PENDING int CSetupINIParser::GetItemInfo(const std::string& identifier, const std::string& itemKey, std::string& answer) { return 0; }
QOR_PENDING int CSetupINIParser::RunComponent(const std::string& identifier, const char* commandKeyword) { return 0; }
QOR_PENDING int CSetupINIParser::GetHierarchyItem(const std::string& itemKey, const std::string& valueKey, std::string& value, std::string& info) { return 0; }
QOR_PENDING int CSetupINIParser::SectionHasLineContaining(const std::string& section, const std::string& text) { return 0; }
QOR_PENDING std::string CSetupINIParser::FindSectionWithKeyValue(const std::string& key, const std::string& value) { return {}; }
QOR_PENDING int CSetupINIParser::PrepareHierarchyQuery() { return 0; }
QOR_PENDING int CSetupINIParser::RunScript(const char* filter) { return 0; }
QOR_PENDING int CSetupINIParser::RunStartSection() { return 0; }
QOR_PENDING int CSetupINIParser::RunFixedSections() { return 0; }
QOR_PENDING int CSetupINIParser::FindSection(const std::string& name) const { return 0; }
QOR_PENDING int CSetupINIParser::DispatchLine(std::string line, int mode, uint32_t* total, int scope) { return 0; }
QOR_PENDING int CSetupINIParser::WalkSection(int index, int mode, uint32_t* total, int scope) { return 0; }
QOR_PENDING int CSetupINIParser::CallSection(std::string line) { return 0; }
QOR_PENDING int CSetupINIParser::DoCopyFile(std::string line, uint32_t* total, int mode) { return 0; }
QOR_PENDING int CSetupINIParser::DoDeleteFile(std::string line) { return 0; }
QOR_PENDING int CSetupINIParser::DoWriteReg(std::string line) { return 0; }
QOR_PENDING int CSetupINIParser::DoDeleteReg(std::string line) { return 0; }
QOR_PENDING int CSetupINIParser::DoWriteProfile(std::string line) { return 0; }
QOR_PENDING int CSetupINIParser::DoExecute(std::string line) { return 0; }
QOR_PENDING int CSetupINIParser::WaitForInstallShield(const std::string& command) { return 0; }
QOR_PENDING int CSetupINIParser::GetISExecuteCommand(std::string& program, std::string& parameters) { return 0; }
QOR_PENDING int CSetupINIParser::Launch64ProcbyBatch(const std::string& parameter, int mode) { return 0; }
QOR_PENDING int CSetupINIParser::RunSetup() { return 0; }
QOR_PENDING int CSetupINIParser::AddUninstallEntry(const std::string& logName, const std::string& kind, const std::string& text, const char* recordName, int flags) { return 0; }
QOR_PENDING int CSetupINIParser::OpenUninstallRecord(int newRecord) { return 0; }
QOR_PENDING int CSetupINIParser::ReplaySection(SectionList& list, const std::string& sectionName, int mode) { return 0; }
QOR_PENDING int CSetupINIParser::FinaliseParse() { return 0; }
QOR_PENDING int CSetupINIParser::RunUninstall(const std::string& logPath, const std::string& startName, const char* recordName, const char* filter) { return 0; }
QOR_PENDING int CSetupINIParser::ReplayStartSection(SectionList& list, const std::string& startName, const char* recordName) { return 0; }
QOR_PENDING int CSetupINIParser::ReplayRecords(SectionList& list, ListSection& start, const char* recordName) { return 0; }
QOR_PENDING int CSetupINIParser::RunInfCleanup() { return 0; }
QOR_PENDING int CSetupINIParser::RegisterUninstall(const std::string& displayName, const std::string& command, const char* option) { return 0; }
QOR_PENDING int CSetupINIParser::WriteUninstallValue(const std::string& keyPath, const std::string& valueName, const std::string& data, const char* option) { return 0; }
QOR_PENDING int CSetupINIParser::AddSoftwareKeyRecord(const std::string& recordName) { return 0; }

QOR_PENDING int FindInstallSection(const std::string&, const std::string&, std::string& a) { a.clear(); return 0; }
QOR_PENDING int QueryInfData(const std::string&, const char*, const std::string&, std::string& a, uint32_t) { a.clear(); return 0; }
QOR_PENDING int GetINIStringToken(std::string&, std::string&, int, const std::string&, const std::string&, int) { return 0; }
QOR_PENDING UninstallInfWriter::UninstallInfWriter(const std::string& n) : installSection_(n) {}
QOR_PENDING std::string UninstallInfWriter::FileListSectionFor(const std::string&, ListKind) { return {}; }
QOR_PENDING int UninstallInfWriter::AddCopyInPlace(const std::string&, const std::string&) { return 1; }
QOR_PENDING int UninstallInfWriter::AddDeferredDelete(const std::string&) { return 1; }
QOR_PENDING int UninstallInfWriter::WriteInfFile(const std::string&) { return 0; }

}  // namespace qor
