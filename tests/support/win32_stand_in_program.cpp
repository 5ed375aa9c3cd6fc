/*
 * Turns a shell script into a Windows program and runs it. StandInProgram joins the running test
 * program's bytes, the script and a 12-byte trailer. When such a copy starts, the g_standIn
 * initializer finds the trailer through AppendedScript, gives script and arguments to ScriptRunner
 * and exits with its code before main. The runner goes line by line: Line does an assignment, or
 * has Split make the words, with Expand and Var filling in variables, then gathers the command's
 * output and writes it out.
 */
#include "win32_stand_in_program.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "win32_helpers.h"

namespace qortest::win32 {

namespace {

// The stand-in knows the few commands such scripts use: printf, echo, pwd,
// cat, touch, sleep, exit and exec, with quotes, "$@", "$$", variables and
// the redirections > and >>. $C, the emulated drive C:, is C: here.
constexpr char SCRIPT_MAGIC[8] = {'Q', 'O', 'R', 'T', 'S', 'T', 'S', 'H'};

// Reads from the end of the program's own file: the last 8 bytes are the magic, the 4 before them
// the script's size, and the script lies before those. In a file of 1000 bytes with a script of
// 30, the trailer starts at 988 and the script at 958. nullopt means a plain test program or a
// failed read.
std::optional<std::string> AppendedScript() {
    char self[MAX_PATH + 1];
    DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    HANDLE h = ::CreateFileA(std::string(self, n).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> script;
    LARGE_INTEGER fileSize{};
    char tail[12];
    DWORD got = 0;
    LARGE_INTEGER at{};
    if (::GetFileSizeEx(h, &fileSize) && fileSize.QuadPart > 12) {
        at.QuadPart = fileSize.QuadPart - 12;
        if (::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::ReadFile(h, tail, 12, &got, nullptr) &&
            got == 12 && std::memcmp(tail + 4, SCRIPT_MAGIC, 8) == 0) {
            uint32_t size = 0;
            std::memcpy(&size, tail, 4);
            if (size <= at.QuadPart) {
                std::string text(size, '\0');
                at.QuadPart -= size;
                if (::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
                    (size == 0 || (::ReadFile(h, text.data(), size, &got, nullptr) && got == size)))
                    script = std::move(text);
            }
        }
    }
    ::CloseHandle(h);
    return script;
}

class ScriptRunner {
public:
    // args are the program's arguments without its own name, so args_[0] is $1.
    ScriptRunner(std::vector<std::string> args) : args_(std::move(args)) { vars_["C"] = "C:"; }

    int Run(const std::string& script) {
        size_t start = 0;
        while (start < script.size()) {
            size_t end = script.find('\n', start);
            if (end == std::string::npos) end = script.size();
            std::string line = script.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            // The code starts afresh for each line, so a cat that failed earlier does not change
            // the result of a later exit.
            int code = 0;
            if (Line(line, code)) return code;
        }
        return 0;
    }

private:
    struct Word {
        std::vector<std::string> parts;  // "$@" gives one word per argument
    };

    // Replaces one $ form and moves i past it. $@ comes back through many, since it may be several
    // words, and the returned string is then empty.
    std::string Expand(const std::string& text, size_t& i, bool quoted, std::vector<std::string>* many) {
        // At text[i] == '$'.
        ++i;
        if (i < text.size() && text[i] == '@') {
            ++i;
            if (many) *many = args_;
            return {};
        }
        if (i < text.size() && text[i] == '$') {
            ++i;
            return std::to_string(::GetCurrentProcessId());
        }
        if (i < text.size() && text[i] == '{') {
            size_t close = text.find('}', i);
            // Without a closing brace, the rest of the text is the name.
            std::string name = text.substr(i + 1, close - i - 1);
            i = close == std::string::npos ? text.size() : close + 1;
            return Var(name);
        }
        size_t from = i;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
        if (from == i) return "$";
        return Var(text.substr(from, i - from));
    }

    // Looks among the script's own variables first, then the arguments $1 to $9, then the
    // environment; a name found nowhere gives an empty string.
    std::string Var(const std::string& name) {
        auto it = vars_.find(name);
        if (it != vars_.end()) return it->second;
        if (name.size() == 1 && name[0] >= '1' && name[0] <= '9') {
            size_t n = static_cast<size_t>(name[0] - '1');
            return n < args_.size() ? args_[n] : std::string();
        }
        bool present = false;
        return GetEnv(name.c_str(), present);
    }

    // The words of a line; redirections come out as words of their own.
    std::vector<std::string> Split(const std::string& line) {
        std::vector<std::string> words;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i >= line.size()) break;
            // An unquoted > ends a word even without spaces: echo a>>b gives echo, a, >> and b.
            if (line[i] == '>') {
                bool append = i + 1 < line.size() && line[i + 1] == '>';
                words.push_back(append ? ">>" : ">");
                i += append ? 2 : 1;
                continue;
            }
            std::string word;
            // Tells an empty quoted word from no word: echo '' has two words.
            bool any = false;
            std::vector<std::string> spread;
            bool spreadSeen = false;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '>') {
                char c = line[i];
                if (c == '\'') {
                    size_t close = line.find('\'', i + 1);
                    // Nothing is expanded inside single quotes; without a closing one, the rest of
                    // the line is taken.
                    word += line.substr(i + 1, close - i - 1);
                    i = close == std::string::npos ? line.size() : close + 1;
                    any = true;
                } else if (c == '"') {
                    ++i;
                    while (i < line.size() && line[i] != '"') {
                        // A backslash takes the next character as it is, so \" does not end the
                        // quotes and \$ starts no variable.
                        if (line[i] == '\\' && i + 1 < line.size()) {
                            word += line[i + 1];
                            i += 2;
                        } else if (line[i] == '$') {
                            std::vector<std::string> many;
                            bool wasAt = i + 1 < line.size() && line[i + 1] == '@';
                            word += Expand(line, i, true, &many);
                            if (wasAt) {
                                spread = many;
                                spreadSeen = true;
                            }
                        } else {
                            word += line[i++];
                        }
                    }
                    ++i;
                    any = true;
                } else if (c == '$') {
                    bool wasAt = i + 1 < line.size() && line[i + 1] == '@';
                    std::vector<std::string> many;
                    word += Expand(line, i, false, &many);
                    if (wasAt) {
                        spread = many;
                        spreadSeen = true;
                    }
                    any = true;
                } else if (c == '\\' && i + 1 < line.size()) {
                    word += line[i + 1];
                    i += 2;
                    any = true;
                } else {
                    word += c;
                    ++i;
                    any = true;
                }
            }
            // A word that is just $@ becomes one word for each argument: with the two arguments "a
            // b" and "c", cat "$@" gives three words. With no arguments it adds none.
            if (spreadSeen && word.empty()) {
                words.insert(words.end(), spread.begin(), spread.end());
            } else if (any) {
                words.push_back(word);
            }
        }
        return words;
    }

    static std::string WindowsPath(std::string path) {
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    }

    static std::string Printf(const std::string& format, const std::vector<std::string>& args) {
        std::string out;
        size_t used = 0;
        // The format is used again while arguments are left, so %s\n with a and b gives two lines;
        // the loop runs once even without arguments.
        do {
            for (size_t i = 0; i < format.size(); ++i) {
                char c = format[i];
                if (c == '\\' && i + 1 < format.size()) {
                    char e = format[++i];
                    out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else if (c == '%' && i + 1 < format.size()) {
                    char f = format[++i];
                    if (f == '%') {
                        out += '%';
                    } else {
                        // The conversion letter is not looked at, so %d and %s both insert the
                        // argument's text; a missing argument gives nothing.
                        out += used < args.size() ? args[used] : std::string();
                        ++used;
                    }
                } else {
                    out += c;
                }
            }
        } while (used < args.size());
        return out;
    }

    // Carries out one line; true when the script ends with it.
    bool Line(const std::string& line, int& code) {
        // NAME=value
        size_t eq = line.find('=');
        // An assignment has its = before any space and only letters, digits or underscores before
        // it. X=1 fits, while in echo a=b the space comes first, so that is a command.
        if (eq != std::string::npos && eq > 0 && line.find(' ') > eq &&
            std::all_of(line.begin(), line.begin() + eq,
                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; })) {
            std::string name = line.substr(0, eq);
            // C keeps the drive set in the constructor, whatever the script assigns to it.
            if (name != "C") {
                // The value goes through Split for its quotes and variables, and only the first
                // word is kept.
                std::vector<std::string> value = Split(line.substr(eq + 1));
                vars_[name] = value.empty() ? std::string() : value[0];
            }
            return false;
        }
        std::vector<std::string> words = Split(line);
        std::string target;
        bool append = false;
        std::vector<std::string> command;
        for (size_t i = 0; i < words.size(); ++i) {
            if ((words[i] == ">" || words[i] == ">>") && i + 1 < words.size()) {
                append = words[i] == ">>";
                target = words[++i];
            } else if (words[i].rfind("2>", 0) == 0 || words[i] == "2" || words[i] == "&1") {
                // 2>&1 and the like: the output goes where it goes.
            } else {
                command.push_back(words[i]);
            }
        }
        if (command.empty()) return false;
        bool ending = false;
        // exec runs its command in this same process; ending then stops the script after it.
        if (command[0] == "exec") {
            command.erase(command.begin());
            if (command.empty()) return false;  // only redirections
            ending = true;
        }
        // Output is gathered here and written once the command is done, so cat a > a reads the
        // file before the target is opened and emptied.
        std::string out;
        const std::string& name = command[0];
        std::vector<std::string> rest(command.begin() + 1, command.end());
        if (name == "printf") {
            if (!rest.empty()) out = Printf(rest[0], std::vector<std::string>(rest.begin() + 1, rest.end()));
        } else if (name == "echo") {
            for (size_t i = 0; i < rest.size(); ++i) out += (i ? " " : "") + rest[i];
            out += '\n';
        } else if (name == "pwd") {
            char cwd[MAX_PATH + 1] = {};
            ::GetCurrentDirectoryA(MAX_PATH, cwd);
            out = std::string(cwd) + "\n";
        } else if (name == "cat") {
            for (const auto& file : rest) {
                auto bytes = ReadWhole(WindowsPath(file), FILE_SHARE_READ | FILE_SHARE_WRITE);
                if (!bytes) {
                    std::fprintf(stderr, "cat: %s: No such file\n", file.c_str());
                    // The other files are still read; the code counts only if this line ends the
                    // script, as with exec.
                    code = 1;
                    continue;
                }
                out += *bytes;
            }
        } else if (name == "touch") {
            for (const auto& file : rest) {
                HANDLE h = ::CreateFileA(WindowsPath(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
            }
        } else if (name == "sleep") {
            ::Sleep(static_cast<DWORD>(std::atof(rest.empty() ? "0" : rest[0].c_str()) * 1000));
        } else if (name == "exit") {
            // Without a number, code is still the 0 from Run.
            code = rest.empty() ? code : std::atoi(rest[0].c_str());
            return true;
        } else if (name == "true" || name == ":") {
        } else {
            std::fprintf(stderr, "stand-in program: cannot run '%s'\n", name.c_str());
            // 127 is the shell's code for a command not found. The script stops here, so an
            // unsupported command is not passed over.
            code = 127;
            return true;
        }
        if (!target.empty() && target != "/dev/null") {
            std::string path = WindowsPath(target);
            HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                std::fprintf(stderr, "stand-in program: cannot write %s\n", path.c_str());
                code = 1;
                return ending;
            }
            // A file opened with OPEN_ALWAYS starts at offset 0, so without this the old content
            // would be overwritten.
            if (append) ::SetFilePointer(h, 0, nullptr, FILE_END);
            DWORD n = 0;
            if (!out.empty()) ::WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &n, nullptr);
            ::CloseHandle(h);
        } else if (target.empty()) {
            std::fwrite(out.data(), 1, out.size(), stdout);
        }
        return ending;
    }

    std::vector<std::string> args_;
    std::map<std::string, std::string> vars_;
};

// The stand-in's side: runs before main when this program carries a script,
// and never returns.
const bool g_standIn = [] {
    // The plain test program has no trailer, so this returns false and main runs as usual.
    auto script = AppendedScript();
    if (!script) return false;
    std::vector<std::string> args;
    for (int i = 1; i < __argc; ++i) args.push_back(__argv[i]);
    int code = ScriptRunner(std::move(args)).Run(*script);
    // ExitProcess does not go through the C runtime's normal exit, so buffered output is flushed
    // first.
    std::fflush(stdout);
    ::ExitProcess(static_cast<UINT>(code));
    return true;
}();

}  // namespace

bool IsStandInProgram(const std::string& path, const std::string& bytes) {
    return bytes.rfind("#!", 0) == 0 && path.size() > 4 && Lower(path.substr(path.size() - 4)) == ".exe";
}

// Data after the end of the image does not keep Windows from loading it, so the copy still starts
// as the test program does.
std::string StandInProgram(const std::string& script, bool& ok) {
    char self[MAX_PATH + 1];
    DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    auto image = ReadWhole(std::string(self, n), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ok = image.has_value();
    if (!ok) return {};
    uint32_t size = static_cast<uint32_t>(script.size());
    std::string out = std::move(*image);
    out += script;
    // The size goes before the magic, in the machine's own byte order, as AppendedScript copies it
    // back with memcpy.
    out.append(reinterpret_cast<const char*>(&size), 4);
    out.append(SCRIPT_MAGIC, sizeof SCRIPT_MAGIC);
    return out;
}

}  // namespace qortest::win32
