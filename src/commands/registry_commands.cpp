#include "commands/registry_commands.h"

#include <cstdlib>
#include <new>

#include "commands/command_runner.h"
#include "commands/dispatcher.h"
#include "commands/file_commands.h"
#include "expr/evaluator.h"
#include "expr/fields.h"
#include "expr/key_paths.h"
#include "platform/base_library.h"
#include "platform/change_report.h"
#include "platform/event_lines.h"
#include "script/text.h"

namespace qor {

using namespace platform;

namespace {

constexpr uint32_t VIEW_WRITE_DEFAULT = 1;
constexpr uint32_t VIEW_WRITE_64 = 3;
constexpr uint32_t VIEW_DELETE_DEFAULT = 0;
constexpr uint32_t VIEW_DELETE_64 = 2;

const char* const MARK_64KEY = "REGWRITE_64KEY";

std::string Quoted(const std::string& text) { return '"' + text + '"'; }

// A value as a report names it: the key as the script wrote it, then the
// value's name ("(Default)" for the unnamed one).
std::string ValueName(const std::string& key, const std::string& name) {
    return key + "\\" + (name.empty() ? std::string("(Default)") : name);
}

}  // namespace

int DeleteKeyIfEmpty(const std::string& keyPath, HKEY root, uint32_t view) {
    // The root itself is never a candidate: pruning ends below it.
    if (keyPath.empty() || root == 0) return 0;
    if (ToUpper(keyPath).find("CURRENTVERSION\\RUNONCE", 1) != std::string::npos) return 0;
    const uint32_t access = CQORReg::Reg64AccessRight(view);
    Services& os = Active();
    HKEY key = 0;
    if (os.RegOpenKeyExA(root, keyPath, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | access, key) !=
        static_cast<long>(ERROR_SUCCESS))
        return 0;
    std::string name;
    long subKeys = os.RegEnumKeyExA(key, 0, name);
    long values = os.RegEnumValueA(key, 0, name);
    os.RegCloseKey(key);
    if (subKeys != static_cast<long>(ERROR_NO_MORE_ITEMS) ||
        values != static_cast<long>(ERROR_NO_MORE_ITEMS))
        return 0;
    CQORReg::DeleteKeyValue(keyPath, nullptr, root, access);
    return 1;
}

int HexDigitValue(char c) {
    int low = static_cast<unsigned char>(c) & 0x7F;
    if (low >= '0' && low <= '9') return low - '0';
    if (low >= 'a' && low <= 'f') return low - 'a' + 10;
    return 0;
}

size_t HexToBytes(const std::string& text, std::vector<uint8_t>& buffer) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (c != ',' && c != ' ') digits += c;
    const size_t count = (digits.size() + 1) / 2;
    if (buffer.size() < count) buffer.resize(count, 0);
    for (size_t i = 0; i < count; ++i) {
        int high = HexDigitValue(digits[2 * i]);
        int low = 2 * i + 1 < digits.size() ? HexDigitValue(digits[2 * i + 1]) : 0;
        buffer[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return count;
}

uint32_t ReadDwordData(const std::string& text) {
    long long number = std::strtoll(text.c_str(), nullptr, 0);
    if (number > INT32_MAX) number = INT32_MAX;
    if (number < INT32_MIN) number = INT32_MIN;
    return static_cast<uint32_t>(static_cast<int32_t>(number));
}

int CommandRunner::DoWriteReg(std::string line) {
    if (!FilterAllows(expr_.commandFilter, CMD_WRITEREG)) return 0;
    TrimBlanks(line, TRIM_LEADING);
    if (line.empty() || IsCommentLine(line)) return 0;

    std::string key = NextField(line);
    std::string entry = Quoted(key) + ",";
    const std::string writtenKey = key;
    const HKEY root = ParseRootKey(key, true);
    const std::string name = NextField(line);
    entry += Quoted(name);
    const std::string type = NextField(line);
    std::string data = NextField(line);

    if (type == "DWORD" || type == "BINARY") {
        int32_t value = 0;
        if (ContainsOperator(data) && EvaluateExpression(expr_.stacks, data, value)) data = std::to_string(value);
    }

    const int flags = Test(line, nullptr);
    uint32_t view = VIEW_WRITE_DEFAULT;
    if (flags & COND_REGWRITE_64KEY) {
        entry += "," + Quoted(MARK_64KEY);
        view = VIEW_WRITE_64;
    }
    if (flags == 0) return 1;

    // Recorded before the value is written (whatever the type and whether or
    // not the write works), so that an install killed in between can still be
    // undone.
    recorder_.RecordChange("DeleteReg", entry, flags);
    int written = 0;
    uint32_t error = ERROR_INVALID_PARAMETER;  // a type that names no value type
    if (type == "DWORD") {
        written = CQORReg::WriteKeyDWORD(name, ReadDwordData(data), key, root, view);
        error = Active().GetLastError();
    } else if (type == "STRING") {
        written = CQORReg::WriteKeyString(name, data, key, root, view);
        error = Active().GetLastError();
    } else if (type == "BINARY") {
        try {
            std::vector<uint8_t> bytes(data.size(), 0);
            size_t count = HexToBytes(data, bytes);
            written = CQORReg::WriteKeyByte(name, bytes.data(), static_cast<uint32_t>(count), key,
                                            root, view);
            error = Active().GetLastError();
        } catch (const std::bad_alloc&) {
            // No buffer: nothing is written, the entry is still recorded.
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    if (!written)
        ReportNotDone("not written", ValueName(writtenKey, name), error);
    else
        NoteRegistryLine(ValueName(writtenKey, name));
    return 1;
}

int CommandRunner::DoDeleteReg(std::string line) {
    if (!FilterAllows(expr_.commandFilter, CMD_DELETEREG)) return 0;
    if (line.empty()) return 0;

    std::string key = NextField(line);
    const std::string name = NextField(line);
    const std::string marker = NextField(line);
    const uint32_t view =
        EqualsNoCase(Trimmed(marker), MARK_64KEY) ? VIEW_DELETE_64 : VIEW_DELETE_DEFAULT;

    const std::string writtenKey = key;
    const HKEY root = ParseRootKey(key, true);
    const int result = CQORReg::DeleteKeyValue(key, name.c_str(), root, view);
    if (!result) {
        // A value that is gone already is what was wanted.
        uint32_t error = Active().GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            ReportNotDone("not deleted", ValueName(writtenKey, name), error);
    } else {
        NoteRegistryLine(ValueName(writtenKey, name));
    }

    // Each turn cuts the path, so the walk ends at the latest below the root.
    while (!key.empty() && DeleteKeyIfEmpty(key, root, view)) key = LeftOfLast(key, '\\');
    return result;
}

void CommandRunner::TellLostRegistryChanges(const std::vector<platform::LostRegistryChange>& lost) {
    for (const platform::LostRegistryChange& change : lost) {
        const bool key = change.kind == platform::LostRegistryChange::KEY_DELETED;
        const std::string target = key ? change.key : ValueName(change.key, change.value);
        ReportNotDone(change.kind == platform::LostRegistryChange::VALUE_WRITTEN ? "not written (lost at commit)"
                                                                                : "not deleted (lost at commit)",
                      target, change.error);
        if (auto found = state_.registryLines.find(target); found != state_.registryLines.end())
            TraceLine(found->second.at, events::VERDICT_LOST + std::to_string(change.error), found->second.text);
    }
    state_.registryLines.clear();
}

}  // namespace qor
