// Stand-in programs: a program that a test writes as a shell script (its text
// begins with "#!") at a path ending in ".exe" is, on the emulated machine,
// run by the host. Here it becomes a copy of the test program with the script
// appended; started, the copy carries the script out itself (see the .cpp
// for the few commands it knows).
#pragma once

#include <string>

namespace qortest::win32 {

// True when bytes written at path are such a script.
bool IsStandInProgram(const std::string& path, const std::string& bytes);
// The program that carries the script out; ok false when it cannot be made.
std::string StandInProgram(const std::string& script, bool& ok);

}  // namespace qortest::win32
