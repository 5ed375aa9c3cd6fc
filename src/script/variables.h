// Installer variables (@name) and installer data set from outside.
#pragma once

#include <string>

#include "script/script_state.h"

namespace qor {

// Sets "@name" to value in the variable table: the first pair of that name
// gets the value, a new name is appended. 1; 0 when the table is full (it
// stays as it was).
int SetVariable(ScriptState& state, const std::string& name, const std::string& value);

// Applies every variable with its current value: rebuilds the section table
// from the first working copy's lines (headers keep their text), writes the
// second working copy whole with every line replaced and makes it the profile
// file. Opens the first copy on the first call and keeps it open until the
// finalisation. 1; 0 when the first copy cannot be opened or the second
// cannot be written (the old second copy then stays as it was; the section
// table is rebuilt all the same).
int ApplyVariables(ScriptState& state);

// "HardwareKey" sets the hardware key to data (empty for null): 1. Any other
// key, or a null key: 0, nothing changed.
int SetParserData(ScriptState& state, const char* key, const char* data);

}  // namespace qor
