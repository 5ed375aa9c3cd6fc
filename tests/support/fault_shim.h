// Fault injection: a platform backend that passes every call on to the
// built-in one and fails chosen calls on a countdown, as a full disk, a
// denied access or a file held by another process would make them fail.
//
// Only code that runs in this process sees the shim (the engine's objects
// linked into a test, or an export layer compiled into it); a library loaded
// with dlopen has its own copy of the platform layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "forwarding_services.h"
#include "platform/platform.h"

namespace qortest {

// The calls that change something on the machine, one bit each.
enum Op : uint32_t {
    OP_CREATE_FILE = 1u << 0,       // CreateFileA with write access or a creating disposition
    OP_WRITE = 1u << 1,             // File::Write
    OP_FLUSH = 1u << 2,             // File::Flush
    OP_SET_END = 1u << 3,           // File::SetEnd
    OP_COPY = 1u << 4,              // CopyFileA
    OP_MOVE = 1u << 5,              // MoveFileExA
    OP_DELETE = 1u << 6,            // DeleteFileA
    OP_CREATE_DIRECTORY = 1u << 7,  // CreateDirectoryA
    OP_REMOVE_DIRECTORY = 1u << 8,  // RemoveDirectoryA
    OP_SET_ATTRIBUTES = 1u << 9,    // SetFileAttributesA
    OP_TEMP_FILE = 1u << 10,        // GetTempFileNameA
    OP_WRITE_PROFILE = 1u << 11,    // WritePrivateProfileStringA
    OP_REG_CREATE = 1u << 12,       // RegCreateKeyExA
    OP_REG_SET = 1u << 13,          // RegSetValueExA
    OP_REG_DELETE_VALUE = 1u << 14, // RegDeleteValueA
    OP_REG_DELETE_KEY = 1u << 15,   // RegDeleteKeyExA
    OP_START_PROCESS = 1u << 16,    // CreateProcessA, ShellExecuteA
    OP_OPEN_READ = 1u << 17,        // CreateFileA for reading an existing file
};

constexpr uint32_t OPS_FILE_WRITES = OP_CREATE_FILE | OP_WRITE | OP_FLUSH | OP_SET_END |
                                     OP_COPY | OP_MOVE | OP_TEMP_FILE | OP_WRITE_PROFILE |
                                     OP_CREATE_DIRECTORY;
constexpr uint32_t OPS_REGISTRY_WRITES =
    OP_REG_CREATE | OP_REG_SET | OP_REG_DELETE_VALUE | OP_REG_DELETE_KEY;
// What a full disk refuses; deleting, renaming and reading still work.
constexpr uint32_t OPS_TAKING_SPACE = OP_CREATE_FILE | OP_WRITE | OP_FLUSH | OP_SET_END |
                                      OP_COPY | OP_CREATE_DIRECTORY | OP_TEMP_FILE |
                                      OP_WRITE_PROFILE | OP_REG_CREATE | OP_REG_SET;
constexpr uint32_t OPS_ALL_CHANGES = 0x1FFFF;
constexpr uint32_t OPS_ALL = OPS_ALL_CHANGES | OP_OPEN_READ;

enum class Fault {
    DiskFull,          // ERROR_DISK_FULL; a write stores its first half, then fails
    AccessDenied,      // ERROR_ACCESS_DENIED
    SharingViolation,  // ERROR_SHARING_VIOLATION (the file is in use)
};

// The Win32 error code of a fault.
uint32_t ErrorOf(Fault fault);
const char* NameOf(Fault fault);

// When and where calls fail.
struct FaultPlan {
    uint32_t ops = 0;            // the kinds of call that count
    int countdown = 1;           // the countdown-th counted call fails first (1: the next)
    bool sticky = true;          // every counted call after it fails too (a disk stays full)
    Fault fault = Fault::DiskFull;
    // Counts only calls whose file path, key or value name contains this text
    // (letter case ignored); empty: every call.
    std::string pathContains;
};

// One call the shim saw.
struct SeenCall {
    Op op;
    std::string path;  // file path, key, value name or command line
    bool failed;
};

class FaultShim : public ForwardingServices {
public:
    // Wraps the built-in backend and installs itself as the active one; the
    // destructor puts the built-in backend back.
    FaultShim();
    ~FaultShim() override;

    // Starts a new plan (and forgets the calls seen so far).
    void Arm(const FaultPlan& plan);
    // No more faults.
    void Disarm();
    // The calls seen since the last Arm (the kinds above only).
    const std::vector<SeenCall>& Seen() const { return seen_; }
    // How many of the seen calls match ops (and failed, when onlyFailed).
    int Count(uint32_t ops, bool onlyFailed = false) const;

    // ---- the calls that may fail; every other one is passed on unchanged
    uint32_t GetTempFileNameA(const std::string& folder, const std::string& prefix,
                              uint32_t unique, std::string& path) override;
    bool CreateDirectoryA(const std::string& path) override;
    bool RemoveDirectoryA(const std::string& path) override;
    bool DeleteFileA(const std::string& path) override;
    bool CopyFileA(const std::string& from, const std::string& to, bool failIfExists) override;
    bool MoveFileExA(const std::string& from, const std::string& to, uint32_t flags) override;
    bool SetFileAttributesA(const std::string& path, uint32_t attributes) override;
    std::unique_ptr<File> CreateFileA(const std::string& path, uint32_t access, uint32_t share,
                                      uint32_t disposition) override;
    bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                    const std::string& file) override;
    std::unique_ptr<Process> CreateProcessA(const std::string& commandLine,
                                            uint32_t creationFlags) override;
    intptr_t ShellExecuteA(const std::string& file, const std::string& parameters,
                           const std::string& directory, int show) override;
    long RegCreateKeyExA(HKEY root, const std::string& subKey, uint32_t access,
                         HKEY& key) override;
    long RegOpenKeyExA(HKEY root, const std::string& subKey, uint32_t access,
                       HKEY& key) override;
    long RegCloseKey(HKEY key) override;
    long RegSetValueExA(HKEY key, const std::string& name, uint32_t type, const void* data,
                        uint32_t size) override;
    long RegDeleteValueA(HKEY key, const std::string& name) override;
    long RegDeleteKeyExA(HKEY root, const std::string& subKey, uint32_t access) override;

    // Decides one call: true when it is to fail (the error is then set).
    // Used by the files the shim hands out.
    bool ShouldFail(Op op, const std::string& path);

    struct Link;

private:
    std::shared_ptr<Link> link_;  // files handed out outlive the shim safely
    FaultPlan plan_;
    bool armed_ = false;
    int counted_ = 0;
    bool tripped_ = false;
    std::vector<SeenCall> seen_;
    std::unordered_map<HKEY, std::string> keyPaths_;
    std::string KeyPath(HKEY key) const;
};

}  // namespace qortest
