#include "script/loading.h"

#include <utility>

#include "platform/base_library.h"
#include "platform/platform.h"
#include "script/substitution.h"
#include "script/text_encoding.h"

namespace qor {

using namespace qor::platform;

std::string ComputeScriptPrefix(const std::string& name) {
    size_t vga = name.find("VGA");
    if (vga != std::string::npos) {
        if (name == "VGA") return "QOR";
        // Text before VGA is dropped: "MyVGA2" gives "QO2", and a longer name that ends in VGA
        // gives just "QO".
        return "QO" + name.substr(vga + 3);
    }
    if (name == "Video") return "QORVideo";
    return {};
}

void StartParse(ScriptState& state, const std::string& name) {
    state.scriptName = name;
    state.scriptPrefix = ComputeScriptPrefix(name);
    state.hardwareKey.reset();
    DropLoadedSections(state);

    Services& os = Active();
    state.systemFolder = os.GetSystemDirectoryA();
    if (state.systemFolder.size() > MAX_PATH_CHARS) state.systemFolder.resize(MAX_PATH_CHARS);

    std::string temp = os.GetTempPathA();
    std::string& placeholder = state.placeholderFile;
    placeholder.clear();
    if (os.GetTempFileNameA(temp, "vga", 0, placeholder) == 0 && placeholder.empty())
        placeholder = temp + "vga.TMP";  // the paths are derived all the same
    size_t dot = placeholder.rfind('.');
    state.workFolder = dot == std::string::npos ? placeholder : placeholder.substr(0, dot);
    placeholder = state.workFolder + ".TMP";
    os.CreateDirectoryA(state.workFolder);

    state.firstCopyPath = state.workFolder + "\\" + name + "setup1.ini";
    state.secondCopyPath = state.workFolder + "\\" + name + "setup2.ini";
    state.checkLogPath = state.workFolder + "\\" + name + "checklog.txt";
    state.uninstallLogPath = state.systemFolder + "\\" + name + "qorunist.ini";
    state.installSectionName = "InfExecute_" + name;
}

int ReadColourDepth() {
    Services& os = Active();
    int x = 0, y = 0;
    os.GetCursorPos(x, y);
    std::string device;
    if (CQORBaseTool::IsSupportMultiMonitorOS()) {
        // The monitor under the cursor is the one measured; the primary monitor stands in when the
        // point lies on none.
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

int LoadScript(ScriptState& state, const std::string& scriptPath) {
    state.colourDepth = ReadColourDepth();

    TextFile source;
    if (!source.OpenForReading(scriptPath)) return 0;
    TextFile first;
    if (!first.Create(state.firstCopyPath)) return 0;
    state.currentProfileFile = state.firstCopyPath;
    TextFile second;
    if (!second.Create(state.secondCopyPath)) return 0;
    if (!state.checkLog.Create(state.checkLogPath)) return 0;

    // A byte-order mark that an editor wrote is no part of the script's text.
    LineStore lines;
    const bool read = ReadDecodedLines(source, lines);
    source.Close();
    if (!read) return 0;

    BuildConstantTable(lines, state.constants);
    // The working copy is written while the constants are replaced and the
    // section table is built beside it.
    SectionTable table;
    bool copied = false;
    const bool replaced = SubstituteAndWrite(lines, state.constants, first,
                                             [&](const LineStore& done) { table.Build(done); }, copied);
    copied = copied && first.Flush();
    if (!replaced || !copied) {
        // A torn working copy (a full disk), or a text past the store's
        // limit, is no script to answer from.
        state.currentProfileFile.clear();
        return 0;
    }
    // Only now: the section table of an earlier load refers into the lines
    // they replace.
    state.firstCopyLines = std::move(lines);
    state.sectionTable = std::move(table);
    state.sectionTable.FollowLines(state.firstCopyLines);

    state.variables.Clear();
    state.variables.SetCapacity(MAX_VARIABLES);

    first.Close();
    second.Close();
    state.firstCopy.Close();

    // The section list is made from the lines when it is first asked for.
    state.scriptListPending = true;
    return 1;
}

SectionList* LoadedSections(ScriptState& state) {
    if (state.scriptListPending) {
        state.scriptListPending = false;
        state.loadedSections = std::make_unique<SectionList>();
        ReadSectionListFromLines(*state.loadedSections, state.firstCopyLines);
    }
    return state.loadedSections.get();
}

void DropLoadedSections(ScriptState& state) {
    state.scriptListPending = false;
    state.loadedSections.reset();
}

}  // namespace qor
