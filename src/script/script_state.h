// What a parse keeps of its script: the names and paths of the parse, the
// working copies and the setup log, the loaded tables, and the facts of the
// machine that conditions test (hardware key, colour depth). Every module
// above reads it; the loader and the variable updates write it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/line_store.h"
#include "script/substitution.h"
#include "script/section_list.h"
#include "script/section_table.h"
#include "script/text_file.h"

namespace qor {

// The installer variables a parse holds at most.
constexpr size_t MAX_VARIABLES = 1024;

struct ScriptState {
    // Names and paths.
    std::string scriptName;
    std::string scriptPrefix;
    std::string systemFolder;
    std::string workFolder;
    std::string placeholderFile;
    std::string firstCopyPath;
    std::string secondCopyPath;
    std::string checkLogPath;
    std::string uninstallLogPath;
    std::string installSectionName;

    // Open files of a parse.
    TextFile firstCopy;   // open from the first UpdateINIVariable to finalisation
    TextFile checkLog;    // the setup log, open from ParseINI to finalisation
    // Lines of the first working copy as written, so that rebuilds need not
    // read the file back. The section table refers into them.
    LineStore firstCopyLines;
    // The working copy the profile reader answers from; empty before a load.
    std::string currentProfileFile;

    // Tables.
    SectionTable sectionTable;
    VariableTable constants;
    VariableTable variables{MAX_VARIABLES};

    // The loaded script's section list (LoadedSections, loading.h), made on
    // first use: most parses never ask for it. A replay is handed its own
    // list (the uninstall log) by the uninstall side, never through here.
    std::unique_ptr<SectionList> loadedSections;
    bool scriptListPending = false;

    std::unique_ptr<std::string> hardwareKey;  // absent: null
    int32_t colourDepth = 0;

    bool parsed = false;  // a parse is open (ParseINI succeeded, not finalised)
};

}  // namespace qor
