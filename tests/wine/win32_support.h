// Helpers of the Windows-only tests: fresh folders on drive C:, and child
// processes of the test program itself (started in one of the modes that
// win32_main.cpp serves). Whole files, trees and held files are the test
// support's (tests/support).
#pragma once

#include <memory>
#include <string>

#include "win32_helpers.h"
#include "win32_processes.h"

namespace qorwin {

using qortest::win32::HoldInChild;
using qortest::win32::ReadWhole;
using qortest::win32::RemoveTree;
using qortest::win32::WriteWhole;

// The test program's own path.
std::string SelfPath();

// C:\qorwin\<name>, emptied and made afresh.
std::string FreshFolder(const std::string& name);
// The file's bytes into bytes; false when it cannot be read.
inline bool ReadBytes(const std::string& path, std::string& bytes) {
    auto read = ReadWhole(path);
    if (read) bytes = *read;
    return read.has_value();
}

// The child modes.
constexpr const char* CHILD_ARGS = "--child-args";    // <out file> <arguments...>: exits 7
constexpr const char* CHILD_SLEEP = "--child-sleep";  // <ms>
// Runs a child mode when the program was started in one; else returns.
void RunChildModeIfAsked(int argc, char** argv);

}  // namespace qorwin
