// The 25 exports: thin wrappers around the one parser object. Each forwards
// its arguments, copies the answer into the caller's buffer, writes at most
// one setup-log entry and returns. No exception crosses this boundary.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frame/parser.h"
#include "inf/inf_queries.h"
#include "platform/base_library.h"
#include "qorparse.h"
#include "query/string_token.h"

using qor::CSetupINIParser;
using qor::LOG_STATUS_ERROR;
using qor::LOG_STATUS_OK;

namespace {

// The parser object lives exactly as long as the loaded library: built when
// the library is loaded, destroyed when it is unloaded.
struct ParserHolder {
    // Stays null when construction throws; Guarded tests it, so the exports that go through
    // Guarded then answer with their failure value and the library still loads.
    CSetupINIParser* parser = nullptr;
    ParserHolder() {
        // This runs while the library is being loaded, where an exception has no caller to handle
        // it, so it must end here.
        try {
            parser = new CSetupINIParser();
        } catch (...) {
            parser = nullptr;
        }
    }
    ~ParserHolder() {
        delete parser;
        parser = nullptr;
    }
} g_holder;

// A std::string must not be built from a null pointer, so null becomes the empty string. An export
// that has to tell null from empty passes the raw pointer on or tests it before calling this.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// Copies text with its zero into buffer, cut to QOR_MAX_ANSWER_SIZE bytes in
// all; gives the length copied.
size_t CopyOut(char* buffer, const std::string& text) {
    // One byte is kept for the zero: a text of exactly QOR_MAX_ANSWER_SIZE bytes loses its last
    // one. The caller's real buffer size is unknown here, so buffers must hold QOR_MAX_ANSWER_SIZE
    // bytes or be known to fit the text.
    const size_t length = std::min(text.size(), size_t(QOR_MAX_ANSWER_SIZE - 1));
    // A null buffer is skipped, yet the length is still returned as if the text had been copied.
    if (buffer) {
        std::memcpy(buffer, text.data(), length);
        buffer[length] = '\0';
    }
    return length;
}

// The answer as the caller receives it.
std::string Cut(std::string text) {
    // The same limit as in CopyOut. Cutting first makes the logged text and the returned length
    // agree with what the buffer receives.
    if (text.size() >= QOR_MAX_ANSWER_SIZE) text.resize(QOR_MAX_ANSWER_SIZE - 1);
    return text;
}

// The message of a run's log entry: empty, unless the run was stopped.
std::string RunMessage(const CSetupINIParser& p) {
    if (!p.commandRunner.RunStopped()) return {};
    return "stopped after entering " + std::to_string(QOR_MAX_SECTION_WALKS) + " sections";
}

// Any nonzero result counts as success here, negative ones included; exports whose failure value
// is -1 must not pass it through this.
uint32_t StatusOf(int result) { return result != 0 ? LOG_STATUS_OK : LOG_STATUS_ERROR; }

// Runs body on the parser; a missing parser or an exception gives failure.
// The caller then finds every registry change of the call committed; where
// the registry could not keep changes it had taken, the call fails and each
// lost change is told.
template <typename Body>
int Guarded(int failure, Body body) {
    if (!g_holder.parser) return failure;
    int result = failure;
    try {
        result = body(*g_holder.parser);
    } catch (...) {
        result = failure;
    }
    try {
        std::vector<qor::platform::LostRegistryChange> lost;
        if (!qor::platform::Active().CommitRegistryChanges(lost)) result = failure;
        g_holder.parser->commandRunner.TellLostRegistryChanges(lost);
    } catch (...) {
        // Committed all the same by the next call, or when the library goes.
    }
    return result;
}

}  // namespace

extern "C" {

int QOR_CALL ParseINI(char* scriptPath, int newRecord, char* scriptName) {
    return Guarded(0, [&](CSetupINIParser& p) {
        std::string path = Text(scriptPath);
        int result = p.ParseINI(path, newRecord, Text(scriptName));
        // Logged after the parse for both outcomes; WriteCheckLog does nothing unless the setup
        // log is open by then.
        p.WriteCheckLog(path.c_str(), "ParseINI()", StatusOf(result));
        return result;
    });
}

int QOR_CALL UpdateINIVariable(char* name, char* value) {
    return Guarded(0, [&](CSetupINIParser& p) {
        std::string n = Text(name), v = Text(value);
        int result = p.UpdateINIVariable(n, v);
        std::string message = n + " -> " + v;
        p.WriteCheckLog(message.c_str(), "UpdateINIVariable()", StatusOf(result));
        return result;
    });
}

int QOR_CALL GetINIString(char* section, char* key, char* answer) {
    return Guarded(0, [&](CSetupINIParser& p) {
        std::string s = Text(section), k = Text(key);
        // GetString receives this string filled with blanks, not empty. If it leaves the text
        // untouched, the blanks are what is cut, copied, logged and counted.
        std::string text(1024, ' ');
        int result = p.GetString(s, k, text);
        text = Cut(std::move(text));
        CopyOut(answer, text);
        std::string message = "GetINIString(" + s + "," + k + ") = " + text;
        p.WriteCheckLog(message.c_str(), "GetINIString()", StatusOf(result));
        // The length is returned, not result, which reaches only the log. A return of 0 can thus
        // mean an empty answer as well as an exception or a missing parser.
        return int(text.size());
    });
}

int QOR_CALL GetINFInstallSection(char* infPath, char* hardwareId, char* section) {
    return Guarded(0, [&](CSetupINIParser& p) {
        std::string text;
        // The search needs no parser state; the parser is used only for the log entry. The section
        // buffer is written whatever the result.
        int result = qor::FindInstallSection(Text(infPath), Text(hardwareId), text);
        text = Cut(std::move(text));
        CopyOut(section, text);
        std::string message = "InstallSection = " + text;
        p.WriteCheckLog(message.c_str(), "GetINFInstallSection()", StatusOf(result));
        return result;
    });
}

int QOR_CALL GetINIDataFromFileName(char* fileName, char* itemKey, char* answer) {
    return Guarded(0, [&](CSetupINIParser& p) {
        std::string f = Text(fileName), k = Text(itemKey), text;
        int result = p.DataFromFileName("File", f, k, text);
        text = Cut(std::move(text));
        CopyOut(answer, text);
        std::string message = "GetINIData(" + f + "," + k + ") = " + text;
        p.WriteCheckLog(message.c_str(), "GetINIDataFromFileName()", StatusOf(result));
        return result;
    });
}

int QOR_CALL GetINIStringToken(char* text, char* token, int index, char* openMark,
                               char* closeMark, int keepRest) {
    // Works without Guarded because it uses neither the parser nor the registry, so it also
    // answers when the parser could not be built. Null marks are allowed and count as empty.
    if (!text || !token) return 0;
    try {
        std::string t = text, out;
        // Measured before the call, which may rewrite t. For a text of 10 characters room is 10: a
        // rest of 11 would need 12 bytes with its zero, so the export gives 0 and leaves both
        // buffers as they were.
        const size_t room = t.size();
        int result = qor::GetINIStringToken(t, out, index, Text(openMark), Text(closeMark), keepRest);
        // The caller's buffers hold the input's length: marks longer than one
        // character rewrite the tokens passed over longer than they stood,
        // and that text must not run past the end of the buffer.
        if (result && keepRest && t.size() > room) return 0;
        if (result) {
            CopyOut(token, out);
            // Only with keepRest does the caller's text change; it then holds what t has become,
            // ready to be passed in again for a further token.
            if (keepRest) CopyOut(text, t);
        }
        return result;
    } catch (...) {
        return 0;
    }
}

int QOR_CALL ExecuteINI(void) {
    return Guarded(1, [&](CSetupINIParser& p) {
        int result = p.commandRunner.RunScript(nullptr);
        p.WriteCheckLog(RunMessage(p).c_str(), "ExecuteINI()", StatusOf(result));
        return result;
    });
}

int QOR_CALL GetINIComponent(char* identifier, char* subIdentifier, char* name,
                             char* description, char* display, char* select, char* size) {
    return Guarded(-1, [&](CSetupINIParser& p) {
        // These four are input and output at once: GetComponent reads the caller's values and may
        // replace them.
        std::string id = Text(identifier), sub = Text(subIdentifier), n = Text(name),
                    d = Text(description);
        int32_t shown = 0, selected = 0;
        uint32_t bytes = 0;
        int result = p.GetComponent(id, sub, n, d, shown, selected, bytes);
        // 0 is a valid answer here, so failure is -1. On failure no buffer is touched and the
        // caller keeps its own values.
        if (result >= 0) {
            CopyOut(identifier, id);
            CopyOut(subIdentifier, sub);
            CopyOut(name, n);
            CopyOut(description, d);
            // The three numbers go back as decimal text, so a size of 2048 arrives as the four
            // characters "2048".
            CopyOut(display, std::to_string(shown));
            CopyOut(select, std::to_string(selected));
            CopyOut(size, std::to_string(bytes));
        }
        return result;
    });
}

int QOR_CALL ExecuteINIComponent(char* identifier) {
    return Guarded(0, [&](CSetupINIParser& p) { return p.RunComponent(Text(identifier), nullptr); });
}

int QOR_CALL GetINIComponentInfo(char* identifier, char* itemKey, char* answer) {
    return Guarded(0, [&](CSetupINIParser& p) {
        std::string text;
        int result = p.GetItemInfo(Text(identifier), Text(itemKey), text);
        // Copied even when the item is not found, unlike in GetINIHierarchyItemInfo, which leaves
        // the buffer alone on a result of 0.
        CopyOut(answer, text);
        return result;
    });
}

int QOR_CALL CloseINI(void) {
    return Guarded(1, [&](CSetupINIParser& p) {
        p.WriteCheckLog("Parser terminate!", "CloseINI()", LOG_STATUS_OK);
        // The clean-up runs either way: the files it removes are recorded
        // in the journal too.
        const int kept = p.FinaliseParse();
        p.RunInfCleanup();
        return kept;
    });
}

int QOR_CALL GetINFData(char* infPath, char* hardwareId, char* query, char* answer) {
    return Guarded(0, [&](CSetupINIParser&) {
        std::string text;
        // hardwareId is passed as the raw pointer, so a null one reaches the query as null. The
        // query's own result is dropped; the caller gets the length copied.
        qor::QueryInfData(Text(infPath), hardwareId, Text(query), text,
                          qor::CQORBaseTool::GetCurrentOS());
        return int(CopyOut(answer, text));
    });
}

int QOR_CALL SetParserData(char* key, char* data) {
    return Guarded(0, [&](CSetupINIParser& p) { return p.SetParserData(key, data); });
}

int QOR_CALL Uninstall(char* uninstallLogPath, char* recordName) {
    if (!uninstallLogPath || !recordName) return 0;
    return Guarded(0, [&](CSetupINIParser& p) {
        // Declared outside the if block because record points into it and must stay valid until
        // RunUninstall returns.
        std::string bracketed;
        const char* record = nullptr;
        // An empty name is passed on as a null record, while a name such as "ABC" becomes "[ABC]".
        // A null name was already refused above.
        if (*recordName) {
            bracketed = std::string("[") + recordName + "]";
            record = bracketed.c_str();
        }
        int result = p.RunUninstall(uninstallLogPath, "[Start]", record, nullptr);
        p.RunInfCleanup();
        return result;
    });
}

int QOR_CALL WriteRegUninstallString(char* displayName, char* command, char* option) {
    if (!displayName || !command) return 0;
    return Guarded(0, [&](CSetupINIParser& p) {
        return p.RegisterUninstall(displayName, command, option);
    });
}

int QOR_CALL WriteINICommand(char* logName, char* kind, char* text, char* recordName) {
    if (!text) return 0;
    return Guarded(0, [&](CSetupINIParser& p) {
        // Tested inside Guarded, so pending registry changes are still committed on this path; a
        // null text returns before that.
        if (!logName) return 0;
        return p.AddUninstallEntry(logName, Text(kind), text, recordName, 1);
    });
}

int QOR_CALL GetINIHierarchyItemValue(char* itemKey, char* valueKey, char* value, char* info) {
    return Guarded(-1, [&](CSetupINIParser& p) {
        std::string v = Text(value), i = Text(info);
        int result = p.GetHierarchyItem(Text(itemKey), Text(valueKey), v, i);
        // As in GetINIComponent, 0 is a valid answer and the buffers are written only when the
        // result is not negative.
        if (result >= 0) {
            CopyOut(value, v);
            CopyOut(info, i);
        }
        return result;
    });
}

int QOR_CALL PrepareINIHierarchyQuery(void) {
    return Guarded(1, [&](CSetupINIParser& p) { return p.PrepareHierarchyQuery(); });
}

int QOR_CALL GetINIHierarchyItemInfo(char* identifier, char* itemKey, char* answer) {
    return Guarded(0, [&](CSetupINIParser& p) {
        std::string text;
        int result = p.GetItemInfo(Text(identifier), Text(itemKey), text);
        if (result) CopyOut(answer, text);
        return result;
    });
}

int QOR_CALL RunSetup(void) {
    return Guarded(1, [&](CSetupINIParser& p) { return p.RunSetup(); });
}

int QOR_CALL ExecuteINICommand(char* commandKeyword) {
    return Guarded(1, [&](CSetupINIParser& p) {
        int result = p.commandRunner.RunScript(commandKeyword);
        p.WriteCheckLog(RunMessage(p).c_str(), "ExecuteINICommand()", StatusOf(result));
        return result;
    });
}

int QOR_CALL ExecuteINICommandInComponent(char* identifier, char* commandKeyword) {
    return Guarded(0, [&](CSetupINIParser& p) {
        return p.RunComponent(Text(identifier), commandKeyword);
    });
}

int QOR_CALL GetISExecuteCommand(char* program, char* parameters) {
    return Guarded(0, [&](CSetupINIParser& p) {
        std::string prog, params;
        int result = p.commandRunner.GetISExecuteCommand(prog, params);
        CopyOut(program, prog);
        CopyOut(parameters, params);
        return result;
    });
}

int QOR_CALL TerminateINI(void) {
    return Guarded(1, [&](CSetupINIParser& p) {
        // Logged under CloseINI's name: the setup log has always read so.
        p.WriteCheckLog("Parser terminate!", "CloseINI()", LOG_STATUS_OK);
        // RunInfCleanup is not called here, so the work it would do is left undone when a parse
        // ends this way.
        p.FinaliseParse();
        return 1;
    });
}

int QOR_CALL Launch64ProcbyBatchEx(char* parameter, int mode) {
    return Guarded(0, [&](CSetupINIParser& p) {
        std::string copy = Text(parameter);
        return p.commandRunner.Launch64ProcbyBatch(copy, mode);
    });
}

}  // extern "C"
