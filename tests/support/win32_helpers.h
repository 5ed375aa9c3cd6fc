// Small helpers of the Windows test support: letter case, paths, folders,
// whole files and the environment, on the real API (the engine's services are
// what the tests look at, so the support does not go through them).
#pragma once

#include <optional>
#include <string>

namespace qortest::win32 {

// ASCII letters made lower case (the support's own keys; no locale).
std::string Lower(std::string text);
// The path with one final backslash.
std::string WithBackslash(std::string path);
// The path up to its last separator; empty when it has none.
std::string ParentOf(const std::string& path);
// The folder of the running program.
std::string ModuleFolder();
// Makes the folder and its missing parents; true when it is a folder now.
bool MakeFolders(const std::string& path);
// Removes a file, or a folder with everything in it, read-only ones too.
void RemoveTree(const std::string& path);
// An environment variable's value; present says whether it is set at all.
std::string GetEnv(const char* name, bool& present);
// The whole file, opened with the given sharing (FILE_SHARE_READ and
// FILE_SHARE_WRITE unless told); nullopt when it cannot be read.
std::optional<std::string> ReadWhole(const std::string& path, unsigned long share = 0x3);
// Writes the file afresh with these bytes; false when it cannot.
bool WriteWhole(const std::string& path, const std::string& bytes);

}  // namespace qortest::win32
