// Shared pieces of the query behaviour tests: a script at C:\Setup\setup.ini
// on a fresh machine, with the library that parses it.
#pragma once

#include <string>
#include <vector>

#include "test_machine.h"

namespace querytest {

using qortest::Library;
using qortest::Settings;
using qortest::TestMachine;

inline const char* const SCRIPT = "C:\\Setup\\setup.ini";

// The lines as file text, each one ended by CR LF.
inline std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

inline Settings OnSystem(const std::string& os) {
    Settings s;
    s.os = os;
    return s;
}

// A machine holding the script, and the library; a parse still open when it
// goes is ended.
struct ScriptMachine {
    TestMachine tm;
    Library lib;
    int parsed = 0;

    explicit ScriptMachine(const std::vector<std::string>& lines, const Settings& s = {}) : tm(s) {
        tm.WriteFile(SCRIPT, Join(lines));
    }
    ~ScriptMachine() {
        if (lib.Loaded()) lib.TerminateINI();
    }
    ScriptMachine(const ScriptMachine&) = delete;
    ScriptMachine& operator=(const ScriptMachine&) = delete;

    // Parses the script under the name "Disp".
    int ParseScript() { return lib.ParseINI((char*)SCRIPT, 0, (char*)"Disp"); }
};

}  // namespace querytest
