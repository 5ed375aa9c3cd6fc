// ParseINI: from a setup script on disk to the loaded state.
#include <utility>

#include "frame/parser.h"
#include "platform/base_library.h"
#include "platform/platform.h"
#include "script/text.h"
#include "script/text_encoding.h"

namespace qor {

using namespace qor::platform;

int CSetupINIParser::ReadColourDepth() {
    Services& os = Active();
    int x = 0, y = 0;
    os.GetCursorPos(x, y);
    std::string device;
    if (CQORBaseTool::IsSupportMultiMonitorOS()) {
        uintptr_t monitor = os.MonitorFromPoint(x, y, MONITOR_DEFAULTTOPRIMARY);
        if (!os.GetMonitorDeviceName(monitor, device)) device.clear();
        if (device.size() > 32) device.resize(32);
    } else {
        device = "DISPLAY";
    }
    int bits = 0;
    if (!os.GetDeviceCaps(device, BITSPIXEL, bits)) return 0;
    return bits;
}

void CSetupINIParser::ReadStartupTable() {
    VariableTable pairs;
    ReadKeyValueSection(script.firstCopyLines, "Startup", pairs, 1);
    query.startupTable.clear();
    query.startupTable.reserve(1024);
    for (size_t i = 0; i < pairs.Count(); ++i) {
        const std::string& key = pairs.Name(i);
        if (key.empty() || key[0] != '#') continue;
        StartupRow row;
        row.name = key;
        row.condition = pairs.Value(i);
        row.value = NextField(row.condition);
        query.startupTable.push_back(std::move(row));
    }
}

int CSetupINIParser::ParseINI(const std::string& scriptPath, int newRecord,
                              const std::string& name) {
    InitialiseParse(name);
    script.parsed = false;
    // The finalisation of an earlier parse released the deferred-command
    // list; a new parse needs an empty one.
    if (!expr.isExecList) expr.isExecList = std::make_unique<ISExecList>();
    expr.commandFilter = ALL_COMMANDS;
    script.colourDepth = ReadColourDepth();

    TextFile source;
    if (!source.OpenForReading(scriptPath)) return 0;
    TextFile first;
    if (!first.Create(script.firstCopyPath)) return 0;
    script.currentProfileFile = script.firstCopyPath;
    TextFile second;
    if (!second.Create(script.secondCopyPath)) return 0;
    if (!script.checkLog.Create(script.checkLogPath)) return 0;

    // A byte-order mark that an editor wrote is no part of the script's text.
    std::vector<std::string> scriptLines;
    const bool read = ReadDecodedLines(source, scriptLines);
    source.Close();
    if (!read) return 0;

    BuildConstantTable(scriptLines, script.constants);
    const bool copied =
        MoveLinesWithSubstitution(std::move(scriptLines), first, script.constants, script.firstCopyLines);
    if (!copied || !first.Flush()) {
        // A torn working copy (a full disk) is no script to answer from.
        script.currentProfileFile.clear();
        return 0;
    }

    script.variables.Clear();
    script.variables.SetCapacity(MAX_VARIABLES);

    script.sectionTable.Build(script.firstCopyLines);
    OpenUninstallRecord(newRecord);

    first.Close();
    second.Close();
    script.firstCopy.Close();

    ReadStartupTable();

    script.loadedSections = std::make_unique<SectionList>();
    ReadSectionListFromLines(*script.loadedSections, script.firstCopyLines);
    script.replaySections = script.loadedSections.get();
    script.parsed = true;
    return 1;
}

}  // namespace qor
