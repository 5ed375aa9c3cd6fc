// Text helpers of the file commands. The commands themselves are members of
// CommandRunner (commands/command_runner.h):
//
// - DoCopyFile(line, total, mode) takes "names, source folder, destination
//   folder, conditions"; names may be a quoted list with patterns. In copy
//   mode (CMD_COPYFILE) it creates up to two missing folders above the
//   destination folder, replaces a read-only destination, puts a copy in the
//   work folder and queues it for the INF installer when the destination
//   cannot be replaced (in use), resets the attributes of a fresh copy and
//   records each destination for uninstalling. A destination that is the
//   source file itself (by identity, however the paths are spelt) is left
//   as it is, unrecorded, and counts as copied. Any other mode adds the sizes
//   of the existing sources to *total and changes nothing. Gives the outcome
//   of the last file (0 for an empty list): an earlier failure is not
//   passed on, which callers that test the result have always seen.
// - DoDeleteFile(line) takes "path[, FILECOPY_64SYS]" (either may be quoted),
//   deletes the file (clearing its attributes when the first try fails),
//   queues a file that still cannot be deleted for the INF installer (0),
//   and removes the folders left empty above it, never protectedFolder or
//   anything above it (while a CommandRunner::PruneBatch lasts, as the items
//   of a DeleteFile directive run, once at its end). Non-zero on success. A
//   file that is not there gives 0, and the empty folders above it are
//   removed all the same: those a refused copy made for it are recorded by
//   nothing else.
#pragma once

#include <string>

namespace qor {

// A relative path ("Docs", "..\\x", "\\Tools") as the full path it names now,
// against the current directory (GetFullPathNameA); a full path ("C:\\x",
// "\\\\server\\share") stays exactly as written, and so does a path the
// system cannot complete. What a command records is then where it acted,
// whatever folder a later uninstaller runs in.
std::string FullPathOf(const std::string& path);

// The text before the last c; empty when c does not occur.
std::string LeftOfLast(const std::string& text, char c);
// The text after the last c; empty when c does not occur.
std::string RightOfLast(const std::string& text, char c);

}  // namespace qor
