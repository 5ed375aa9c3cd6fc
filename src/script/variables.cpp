// Installer variables (@name) and installer data set from outside.
#include <cstring>

#include "frame/parser.h"
#include "platform/platform.h"
#include "script/text.h"

namespace qor {

namespace {

// Only a line holding "@" can hold an installer variable.
bool MayHoldVariable(const std::string& line) { return line.find('@') != std::string::npos; }

}  // namespace

int CSetupINIParser::UpdateINIVariable(const std::string& name, const std::string& value) {
    // Before a load, or after the finalisation released the tables, there is
    // nothing to apply the variable to.
    if (!script.parsed) return 0;

    const std::string marked = "@" + name;
    int found = script.variables.FindForward(marked);
    if (found >= 0) {
        script.variables.SetValue(size_t(found), value);
    } else if (script.variables.Append(marked, value) < 0) {
        return 0;  // the table is full and stays as it was
    }
    if (EqualsNoCase(name, "QOR_SWKey")) AddSoftwareKeyRecord(uninstall.uninstallRecordName);

    // Opened once and kept open until the finalisation, as the format of a
    // parse says; the lines themselves are taken from memory.
    if (!script.firstCopy.IsOpen() && !script.firstCopy.OpenForReading(script.firstCopyPath)) return 0;

    // The table is rebuilt from the unreplaced lines, so every call applies
    // all pairs with their current values; headers keep their text.
    script.sectionTable.Build(script.firstCopyLines);
    for (size_t s = 0; s < script.sectionTable.Count(); ++s) {
        Section& lines = script.sectionTable.At(s);
        for (size_t i = 1; i < lines.size(); ++i)
            if (MayHoldVariable(lines[i])) SubstituteLine(lines[i], script.variables);
    }

    // The second working copy gets every line replaced, headers included. It
    // is written beside itself and then moved over the old one, so a failed
    // write never leaves a half-written copy for the profile reader.
    platform::Services& os = platform::Active();
    const std::string partial = script.secondCopyPath + ".new";
    TextFile second;
    bool written = second.Create(partial);
    if (written) {
        std::string text;
        for (const std::string& line : script.firstCopyLines) {
            text.assign(line);
            if (MayHoldVariable(text)) SubstituteLine(text, script.variables);
            text.append("\r\n");
            written = second.Write(text) && written;
        }
        written = second.TruncateHere() && written;
        written = second.Close() && written;
    }
    if (!written || !os.MoveFileExA(partial, script.secondCopyPath, platform::MOVEFILE_REPLACE_EXISTING)) {
        second.Close();
        os.DeleteFileA(partial);
        return 0;
    }

    script.currentProfileFile = script.secondCopyPath;
    return 1;
}

int CSetupINIParser::SetParserData(const char* key, const char* data) {
    if (!key) return 0;
    if (std::strcmp(key, "HardwareKey") != 0) return 0;
    script.hardwareKey = std::make_unique<std::string>(data ? data : "");
    return 1;
}

}  // namespace qor
