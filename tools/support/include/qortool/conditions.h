// The engine's condition test and its names, for tools that explain a line
// without running it (the language server's hover and completion): what a
// line's condition fields give on the active machine, which systems a
// system-name field names, and the names the engine knows. Every answer is
// the engine's own test, not a tool's copy of it.
#pragma once

#include <string>
#include <vector>

namespace qortool {

// The result bits of the condition test beyond "applies" (1).
constexpr int CONDITION_REGWRITE_64KEY = 2;
constexpr int CONDITION_FILECOPY_64SYS = 4;
constexpr int CONDITION_NO_UNINSTALL = 8;

// What the engine's condition test gives for the condition fields of a line
// on the active machine, on the first run after loading, with no hardware key
// set (hardware names then hold), at the machine's colour depth.
struct ConditionVerdict {
    bool holds = false;      // the line applies now
    bool deferred = false;   // ISExec: handed to the installer, not run now
    int flags = 0;           // the test's result while it holds (1 and the bits above)
    std::string why;         // the engine's reason when it does not hold (the deferral included)
};
ConditionVerdict TestConditionFields(const std::string& conditionFields);

// The engine's name for the active machine's system ("QOR_WinXP").
std::string ActiveSystemName();
// The systems (of qortool::ConditionSystemNames in rules.h, "Unknown_OS" left
// out) on which a system-name field holds, by the engine's reading of names
// and operators; none for an empty field.
std::vector<std::string> SystemsNamedBy(const std::string& systemField);
// The name the engine gives a depth in bits per pixel (empty for a depth
// without one); the names themselves are qortool::ColourDepthNames (rules.h).
std::string ColourDepthName(int bitsPerPixel);

// The plain file names a CopyFile names field stands for, its patterns
// expanded against the source folder on the active machine, as the engine's
// file-list builder expands them.
std::vector<std::string> CopyFileNames(std::string namesField, const std::string& sourceFolder);

}  // namespace qortool
