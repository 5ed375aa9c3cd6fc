// The one parser object: the exports drive a parse through it. Its state is
// one struct per module (script, expr, query here; the commands' and the
// uninstall machinery's members below); the operations of the lower modules
// are free functions and classes on those structs, and the members named
// after them forward to them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_runner.h"
#include "commands/command_state.h"
#include "expr/change_recorder.h"
#include "expr/command_codes.h"
#include "expr/expr_state.h"
#include "expr/script_runner.h"
#include "expr/section_replayer.h"
#include "query/queries.h"
#include "query/query_state.h"
#include "script/script_state.h"
#include "uninstall/uninstall_state.h"

namespace qor {

// Setup-log status words.
constexpr uint32_t LOG_STATUS_OK = 0x1000;
constexpr uint32_t LOG_STATUS_ERROR = 0x10000000;

// The dispatcher (commandRunner) is the script runner of the queries and the
// uninstall side; the parser is the commands' change recorder and replayer,
// which it hands on to the uninstall module: it wires the siblings together.
class CSetupINIParser : public ChangeRecorder, public SectionReplayer {
public:
    CSetupINIParser();
    ~CSetupINIParser();
    CSetupINIParser(const CSetupINIParser&) = delete;
    CSetupINIParser& operator=(const CSetupINIParser&) = delete;

    // ---- frame/parser.cpp ------------------------------------------------
    // Starts a parse of scriptName: the script's names and paths (StartParse,
    // script/loading.h), and the uninstall state of a new parse.
    void InitialiseParse(const std::string& scriptName);
    // The setup log: a four-line entry when the log is open.
    void WriteCheckLog(const char* message, const char* functionName, uint32_t status);
    // True between a successful ParseINI and the finalisation.
    bool IsParsed() const { return script.parsed; }

    // Starts a parse of scriptName and loads the script at scriptPath
    // (LoadScript), opens the uninstall record and builds the Startup table.
    // 1 with the parse open; 0 when the script cannot be loaded (the parse
    // stays closed).
    int ParseINI(const std::string& scriptPath, int newRecord, const std::string& scriptName);
    // Sets the installer variable name and applies every variable to the
    // loaded script (SetVariable, ApplyVariables; "QOR_SWKey" also records
    // the software key of the uninstall record). 1; 0 with no parse open, a
    // full table, or a working copy that cannot be written.
    int UpdateINIVariable(const std::string& name, const std::string& value);
    // SetParserData of script/variables.h.
    int SetParserData(const char* key, const char* data);

    // EvaluateExpression (expr/evaluator.h) on the parse's stacks.
    int EvaluateExpression(const std::string& expression, int32_t& value);
    // TestCondition (expr/conditions.h) on the parse's context.
    int TestCondition(const std::string& conditionText, const std::string* lineText);

    // The queries the exports call (query/queries.h; the rest through
    // queries).
    int GetString(const std::string& section, const std::string& key, std::string& answer);
    int GetComponent(std::string& identifier, std::string& subIdentifier, std::string& name,
                     std::string& description, int32_t& display, int32_t& select,
                     uint32_t& size);
    int GetItemInfo(const std::string& identifier, const std::string& itemKey,
                    std::string& answer);
    int RunComponent(const std::string& identifier, const char* commandKeyword);
    int DataFromFileName(const std::string& selector, const std::string& fileName,
                         const std::string& itemKey, std::string& answer);
    int GetHierarchyItem(const std::string& itemKey, const std::string& valueKey,
                         std::string& value, std::string& info);
    int PrepareHierarchyQuery();

    // The progress dialog's setup step (commands/progress_dialog.h). The
    // dispatcher's operations are called on commandRunner.
    int RunSetup();

    // ---- frame/parser_commands.cpp: the recorder and the replayer ---------
    int RecordChange(const std::string& kind, const std::string& text, int flags) override;
    void DeferCopyInPlace(const std::string& workCopy,
                          const std::string& destinationFolder) override;
    void DeferDelete(const std::string& path) override;
    int ReplayEntries(SectionList* replaySections, const std::string& sectionName, int mode) override;

    // ---- frame/parser_commands.cpp: forwarders to uninstall/ --------------
    // Each passes the uninstall state, the parse's paths and the dispatcher
    // as the script runner to the function of the same name; the contracts are
    // in uninstall_record.h, uninstall_replay.h, parse_end.h,
    // uninstall_runner.h and registration.h.
    int AddUninstallEntry(const std::string& logName, const std::string& kind,
                          const std::string& text, const char* recordName, int flags);
    int OpenUninstallRecord(int newRecord);
    int ReplaySection(SectionList& list, const std::string& sectionName, int mode);
    int RunUninstall(const std::string& logPath, const std::string& startName,
                     const char* recordName, const char* filter);
    int RunInfCleanup();
    int RegisterUninstall(const std::string& displayName, const std::string& command,
                          const char* option);
    int AddSoftwareKeyRecord(const std::string& recordName);
    // Ends the parse: releases the ISExec list, the script's section list and
    // the section table, ends the uninstall log's part (EndUninstallParse), drops
    // the hardware key, closes the setup log and the first working copy and
    // forgets the profile file. 0 when what the parse recorded did not reach
    // the uninstall log (it waits in the journal), else 1.
    int FinaliseParse();

    // ---- inf/ (no parser state; the exports call these directly) ----------

    // ===== State (members are public: the modules are the object's parts) ==

    // The state of the lower modules.
    ScriptState script;
    ExprState expr;
    QueryState query;

    // The state of the upper modules.
    CommandState commands;
    UninstallState uninstall;

    // The dispatcher and the commands on that state; the parser itself is
    // their change recorder and replayer.
    CommandRunner commandRunner{commands, script, expr, *this, *this};

    // The queries on the lower state, measuring and running components
    // through the dispatcher (declared after it: it is made first).
    Queries queries{script, expr, query, commandRunner};
};

}  // namespace qor
