// Loading a setup script: the names and paths of a parse, and the way from a
// script on disk to the tables of a ScriptState.
#pragma once

#include <string>

#include "script/script_state.h"

namespace qor {

// "QOR" for "VGA", "QO" + the text after the first "VGA", "QORVideo" for
// "Video", else empty.
std::string ComputeScriptPrefix(const std::string& scriptName);

// Starts a parse of scriptName: sets the name and prefix, drops the hardware
// key and the loaded section list, takes the system folder from the platform
// (cut to MAX_PATH_CHARS), makes a new work folder beside a placeholder file
// in the temporary folder, and derives from them the paths of the working
// copies, the setup log and the uninstall log and the uninstall INF's install
// section. A placeholder name the platform
// cannot give is derived as "<temporary folder>vga.TMP" all the same.
void StartParse(ScriptState& state, const std::string& scriptName);

// The display's colour depth in bits per pixel (the primary monitor's where
// the system has several); 0 when the platform cannot tell.
int ReadColourDepth();

// Loads the script at scriptPath into state: reads the colour depth, creates
// both working copies and the setup log, writes the first copy with the
// constants substituted (its lines stay in firstCopyLines), empties the
// variable table, builds the section table, and makes the script's own
// section list due (LoadedSections makes it on first use). 1 on success; 0 when the
// script cannot be read, is 4 GiB or longer, or a file cannot be created or
// written (a torn first copy is then no profile file either). Does not set
// parsed.
int LoadScript(ScriptState& state, const std::string& scriptPath);

// The loaded script's own section list, in which item trees look their
// parents up: made from its lines the first time it is asked for. Null
// before a load and after DropLoadedSections.
SectionList* LoadedSections(ScriptState& state);
// Releases the script's section list; LoadedSections gives null until the
// next load.
void DropLoadedSections(ScriptState& state);

}  // namespace qor
