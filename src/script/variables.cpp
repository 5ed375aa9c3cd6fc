#include "script/variables.h"

#include <cstring>

#include "platform/platform.h"
#include "script/substitution.h"

namespace qor {

int SetVariable(ScriptState& state, const std::string& name, const std::string& value) {
    const std::string marked = "@" + name;
    int found = state.variables.FindForward(marked);
    if (found >= 0) {
        state.variables.SetValue(size_t(found), value);
        return 1;
    }
    return state.variables.Append(marked, value) < 0 ? 0 : 1;
}

int ApplyVariables(ScriptState& state) {
    // Opened once and kept open until the finalisation, as the format of a
    // parse says; the lines themselves are taken from memory.
    if (!state.firstCopy.IsOpen() && !state.firstCopy.OpenForReading(state.firstCopyPath)) return 0;

    // The table is rebuilt from the unreplaced lines, so every call applies
    // all pairs with their current values; headers keep their text. The
    // lines stay the same from call to call, so their sections are kept.
    state.sectionTable.Rebuild(state.firstCopyLines);

    // The second working copy gets every line replaced, headers included,
    // with the table's replacements: each line is replaced once. It is
    // written beside itself and then moved over the old one, so a failed
    // write never leaves a half-written copy for the profile reader.
    state.sectionTable.ApplyVariables(state.variables);
    platform::Services& os = platform::Active();
    const std::string partial = state.secondCopyPath + ".new";
    TextFile second;
    bool written = second.Create(partial);
    if (written) {
        written = state.sectionTable.KeptEveryReplacement()
                      ? state.sectionTable.WriteReplacedLines(second)
                      : WriteLinesWithSubstitution(state.firstCopyLines, second, state.variables) != 0;
        written = second.Close() && written;
    }
    if (!written ||
        !os.MoveFileExA(partial, state.secondCopyPath, platform::MOVEFILE_REPLACE_EXISTING)) {
        second.Close();
        os.DeleteFileA(partial);
        return 0;
    }

    state.currentProfileFile = state.secondCopyPath;
    return 1;
}

int SetParserData(ScriptState& state, const char* key, const char* data) {
    if (!key) return 0;
    if (std::strcmp(key, "HardwareKey") != 0) return 0;
    state.hardwareKey = std::make_unique<std::string>(data ? data : "");
    return 1;
}

}  // namespace qor
