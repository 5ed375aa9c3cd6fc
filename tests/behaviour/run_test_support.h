// Shared pieces of the script-running behaviour tests: a package loaded into
// the library on a fresh machine, stub programs that record how they were
// started, and the machine's message log.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "test_machine.h"

namespace runtest {

using qortest::Crlf;
using qortest::Library;
using qortest::Settings;
using qortest::TestMachine;

// A machine, the script C:\Pkg\setup.ini and the library with it parsed.
struct Package {
    TestMachine tm;
    std::unique_ptr<Library> lib;

    explicit Package(std::initializer_list<std::string> script, const Settings& settings = {})
        : tm(settings) {
        tm.WriteFile("C:\\Pkg\\setup.ini", Crlf(script));
    }
    // Loads the library and parses; files the test wants in place go first.
    void Load(const char* scriptName = "Disp") {
        lib = std::make_unique<Library>();
        ASSERT_EQ(lib->ParseINI((char*)"C:\\Pkg\\setup.ini", 0, (char*)scriptName), 1);
    }
    ~Package() {
        if (lib) lib->Unload();
    }

    // The work folder of the running parse (the one holding its setup log).
    std::string WorkFolder(const std::string& scriptName = "Disp") {
        for (const auto& n : tm.List(tm.TempFolder())) {
            std::string folder = tm.TempFolder() + n;
            if (tm.IsDirectory(folder) && tm.Exists(folder + "\\" + scriptName + "checklog.txt"))
                return folder;
        }
        return {};
    }
};

// A program at a Windows path that runs body as a shell script; the machine
// folder is in QOR_PREFIX for it, drive C: below it.
inline bool WriteProgram(TestMachine& tm, const std::string& path, const std::string& body) {
    return tm.WriteFile(path, "#!/bin/sh\nC=\"$QOR_PREFIX/drive_c\"\n" + body + "\n") &&
           tm.MakeExecutable(path);
}

// A program that writes its arguments, each followed by "|", to record (a
// path below C:, written with slashes), and its working folder after them.
inline bool WriteRecorder(TestMachine& tm, const std::string& path, const std::string& record) {
    return WriteProgram(tm, path,
                        "printf '%s|' \"$@\" > \"$C/" + record + "\"\npwd >> \"$C/" + record + "\"");
}

// The arguments part of what WriteRecorder wrote (the working folder cut off).
inline std::string RecordedArguments(const std::optional<std::string>& record) {
    if (!record) return "<not run>";
    size_t nl = record->rfind('|');
    return nl == std::string::npos ? std::string() : record->substr(0, nl + 1);
}

// The host folder of a Windows folder below C:, as a started program's pwd
// shows it.
inline std::string HostFolderOf(TestMachine& tm, const std::string& windowsFolder) {
    return tm.FolderAsProgramsSeeIt(windowsFolder);
}

// The messages the machine showed, one a line.
inline std::string UiLog(TestMachine& tm) { return tm.UiLog(); }

}  // namespace runtest
