// Paths as qorsetup is given them: Windows paths and host paths, and the
// files the engine is to read.
#pragma once

#include <string>

namespace qorsetup {

// True for a drive-letter path or a UNC path.
bool LooksLikeWindowsPath(const std::string& p);
// A script argument as a Windows path: Windows paths are taken as they are,
// host paths are seen through the drive of the active machine that maps
// them. Throws Failure when no drive does.
std::string ToWindowsPath(const std::string& path);
// Throws Failure (exit 1) unless windowsPath names a regular file; given is
// the argument as the user wrote it, for the message.
void RequireFile(const std::string& windowsPath, const std::string& given);
// Why the engine would refuse to read the host file (a folder, a FIFO, a
// device: it reads regular files only, since a FIFO blocks its reader and a
// device such as /dev/zero never ends), or empty when it is a regular file or
// does not exist.
std::string NotARegularFile(const std::string& hostPath);
// The text before the last backslash, or empty.
std::string FolderOf(const std::string& windowsPath);

}  // namespace qorsetup
