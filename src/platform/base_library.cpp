#include "platform/base_library.h"

namespace qor {

using namespace platform;

namespace {

HKEY RootOrMachine(HKEY root) { return root ? root : HKEY_LOCAL_MACHINE; }

// 1 for ERROR_SUCCESS; otherwise 0, with the code kept as the last error so
// that a caller can tell why.
int Succeeded(long rc) {
    if (rc == static_cast<long>(ERROR_SUCCESS)) return 1;
    Active().SetLastError(static_cast<uint32_t>(rc));
    return 0;
}

// Opens (or creates) keyPath below root with the view bits of option; the
// key is closed when the holder goes.
class OpenedKey {
public:
    OpenedKey(HKEY root, const std::string& keyPath, uint32_t access, bool create) {
        HKEY key = 0;
        long rc = create ? Active().RegCreateKeyExA(root, keyPath, access, key)
                         : Active().RegOpenKeyExA(root, keyPath, access, key);
        if (Succeeded(rc)) key_ = key;
    }
    ~OpenedKey() {
        if (key_) Active().RegCloseKey(key_);
    }
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;
    explicit operator bool() const { return key_ != 0; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = 0;
};

int WriteValue(const std::string& valueName, uint32_t type, const void* data, uint32_t size,
               const std::string& keyPath, HKEY root, uint32_t option) {
    try {
        OpenedKey key(RootOrMachine(root), keyPath, KEY_WRITE | CQORReg::Reg64AccessRight(option),
                      true);
        if (!key) return 0;
        return Succeeded(Active().RegSetValueExA(key.Get(), valueName, type, data, size));
    } catch (...) {
        return 0;
    }
}

}  // namespace

uint32_t CQORBaseTool::GetCurrentOS() { return Active().GetSystemFlags(); }

int CQORBaseTool::IsSupportMultiMonitorOS() { return Active().HasMonitorFunctions() ? 1 : 0; }

int CQORBaseTool::Is64bitOS() { return Active().Is64BitSystem() ? 1 : 0; }

std::string CQORBaseTool::GetSystemDirectoryA() {
    std::string folder = Active().GetSystemDirectoryA();
    if (folder.size() > MAX_PATH_CHARS) folder.resize(MAX_PATH_CHARS);
    return folder;
}

int CQORBaseTool::IsExistFile(const std::string& fileName, const std::string& folder) {
    if (fileName.empty()) return 0;
    std::string path = folder;
    if (!path.empty() && path.back() != '\\') path += '\\';
    path += fileName;
    uint32_t attributes = Active().GetFileAttributesA(path);
    // A folder of that name is not the file the caller looks for.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1
                                                                                             : 0;
}

std::string CQORBaseTool::GetStringToken(const std::string& text, char separator, int index) {
    if (index < 0) return {};
    size_t start = 0;
    for (int piece = 0; piece < index; ++piece) {
        size_t cut = text.find(separator, start);
        if (cut == std::string::npos) return {};
        start = cut + 1;
    }
    size_t end = text.find(separator, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int CQORReg::WriteKeyString(const std::string& valueName, const std::string& text,
                            const std::string& keyPath, HKEY root, uint32_t option) {
    // Stored with its terminating zero, as the system stores text values.
    return WriteValue(valueName, REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1),
                      keyPath, root, option);
}

int CQORReg::WriteKeyDWORD(const std::string& valueName, uint32_t number,
                           const std::string& keyPath, HKEY root, uint32_t option) {
    uint8_t bytes[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                        static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
    return WriteValue(valueName, REG_DWORD, bytes, 4, keyPath, root, option);
}

int CQORReg::WriteKeyByte(const std::string& valueName, const uint8_t* bytes, uint32_t count,
                          const std::string& keyPath, HKEY root, uint32_t option) {
    if (!bytes) count = 0;
    return WriteValue(valueName, REG_BINARY, bytes, count, keyPath, root, option);
}

int CQORReg::ReadKeyString(const std::string& valueName, std::string& text, uint32_t bufferSize,
                           const std::string& keyPath, HKEY root, uint32_t option) {
    text.clear();
    try {
        OpenedKey key(RootOrMachine(root), keyPath, KEY_QUERY_VALUE | Reg64AccessRight(option),
                      false);
        if (!key) return 0;
        uint32_t type = REG_NONE;
        std::vector<uint8_t> data;
        if (Active().RegQueryValueExA(key.Get(), valueName, type, data) !=
            static_cast<long>(ERROR_SUCCESS))
            return 0;
        if (type != REG_SZ && type != REG_EXPAND_SZ) return 0;
        std::string value(data.begin(), data.end());
        size_t zero = value.find('\0');
        if (zero != std::string::npos) value.resize(zero);
        // A text that does not fit is not read at all: a cut path saved and
        // later written back would damage the setting.
        if (bufferSize == 0 || value.size() > bufferSize - 1) return 0;
        text = std::move(value);
        return 1;
    } catch (...) {
        text.clear();
        return 0;
    }
}

int CQORReg::DeleteKeyValue(const std::string& keyPath, const char* valueName, HKEY root,
                            uint32_t option) {
    try {
        root = RootOrMachine(root);
        uint32_t view = Reg64AccessRight(option);
        if (!valueName) {
            // An empty path would name the root itself, which is never deleted.
            if (keyPath.empty()) return 0;
            return Succeeded(Active().RegDeleteKeyExA(root, keyPath, view));
        }
        OpenedKey key(root, keyPath, KEY_SET_VALUE | view, false);
        if (!key) return 0;
        return Succeeded(Active().RegDeleteValueA(key.Get(), valueName));
    } catch (...) {
        return 0;
    }
}

uint32_t CQORReg::Reg64AccessRight(uint32_t option) {
    return (option & 0x2) || (option & KEY_WOW64_64KEY) ? KEY_WOW64_64KEY : 0;
}

}  // namespace qor
