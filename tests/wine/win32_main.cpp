// The Windows-only tests' program; started with a child mode it is the
// helper process of a test instead.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32_support.h"

namespace qorwin {

std::string SelfPath() {
    char buffer[MAX_PATH + 1];
    DWORD n = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    return std::string(buffer, n);
}

std::string FreshFolder(const std::string& name) {
    ::CreateDirectoryA("C:\\qorwin", nullptr);
    std::string folder = "C:\\qorwin\\" + name;
    RemoveTree(folder);
    ::CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

void RunChildModeIfAsked(int argc, char** argv) {
    if (argc < 2) return;
    if (std::strcmp(argv[1], CHILD_ARGS) == 0 && argc >= 3) {
        std::string joined;
        for (int i = 3; i < argc; ++i) joined += std::string(i > 3 ? "|" : "") + argv[i];
        char cwd[MAX_PATH + 1] = {};
        ::GetCurrentDirectoryA(MAX_PATH, cwd);
        WriteWhole(argv[2], joined + "\n" + cwd);
        std::exit(7);
    }
    if (std::strcmp(argv[1], CHILD_SLEEP) == 0 && argc >= 3) {
        ::Sleep(static_cast<DWORD>(std::atoi(argv[2])));
        std::exit(0);
    }
}

}  // namespace qorwin

int main(int argc, char** argv) {
    qorwin::RunChildModeIfAsked(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
