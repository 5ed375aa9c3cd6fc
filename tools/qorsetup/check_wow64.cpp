#include "check_wow64.h"

#include "qortool/script_text.h"

namespace qorsetup {

namespace {

const char* const SYSTEMS_64[] = {"QOR_AMD64", "QOR_IA64_Win64", "QOR_Vista64", "QOR_2008R2"};

// Evaluates a system-name condition the way the engine reads it: a name is
// true when it is part of the system's name; "|" or, "^" and, "!" not.
class NameCondition {
public:
    NameCondition(const std::string& text, const std::string& system) : t_(text), system_(system) {}

    bool Evaluate(bool& value) {
        if (!Or(value)) return false;
        return pos_ == t_.size();
    }

private:
    bool Or(bool& value) {
        if (!And(value)) return false;
        while (pos_ < t_.size() && t_[pos_] == '|') {
            ++pos_;
            bool right = false;
            if (!And(right)) return false;
            value = value || right;
        }
        return true;
    }
    bool And(bool& value) {
        if (!Not(value)) return false;
        while (pos_ < t_.size() && t_[pos_] == '^') {
            ++pos_;
            bool right = false;
            if (!Not(right)) return false;
            value = value && right;
        }
        return true;
    }
    bool Not(bool& value) {
        if (pos_ < t_.size() && t_[pos_] == '!') {
            ++pos_;
            if (!Not(value)) return false;
            value = !value;
            return true;
        }
        if (pos_ < t_.size() && t_[pos_] == '(') {
            ++pos_;
            if (!Or(value) || pos_ >= t_.size() || t_[pos_] != ')') return false;
            ++pos_;
            return true;
        }
        size_t start = pos_;
        while (pos_ < t_.size() && std::string("|^!()").find(t_[pos_]) == std::string::npos) ++pos_;
        if (pos_ == start) return false;
        value = system_.find(t_.substr(start, pos_ - start)) != std::string::npos;
        return true;
    }

    const std::string& t_;
    const std::string& system_;
    size_t pos_ = 0;
};

bool Holds(const std::string& condition, const std::string& system) {
    std::string text = qortool::Trimmed(condition);
    if (text.empty()) return true;
    bool value = false;
    return NameCondition(text, system).Evaluate(value) && value;
}

// True for the system folder of any Windows (or @SystemDir), or a folder
// below it that WoW64 redirects; below tells which.
bool IsSystemFolder(const std::string& folder, bool& isBelow) {
    std::string lower;
    for (char c : folder) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    while (!lower.empty() && lower.back() == '\\') lower.pop_back();
    // The folder as the installer names it, or as Windows spells it.
    std::string below;
    const std::string variable = "@systemdir", marker = "\\system32";
    if (lower.compare(0, variable.size(), variable) == 0) {
        below = lower.substr(variable.size());
    } else {
        size_t at = lower.find(marker);
        if (at == std::string::npos) return false;
        below = lower.substr(at + marker.size());
    }
    if (!below.empty() && below[0] != '\\') return false;
    // WoW64 leaves these alone.
    for (const char* exempt : {"\\catroot", "\\catroot2", "\\drivers\\etc", "\\logfiles", "\\spool"}) {
        std::string e = exempt;
        if (below.compare(0, e.size(), e) == 0 && (below.size() == e.size() || below[e.size()] == '\\'))
            return false;
    }
    isBelow = !below.empty();
    return true;
}

}  // namespace

bool HoldsOnA64BitSystem(const std::vector<std::string>& conditions) {
    for (const char* system : SYSTEMS_64) {
        bool all = true;
        for (const auto& c : conditions) all = all && Holds(c, system);
        if (all) return true;
    }
    return false;
}

std::string SystemFolderCopyWarning(const std::string& itemLine,
                                    std::vector<std::string> systemConditions) {
    std::string rest = itemLine;
    std::string names = qortool::NextField(rest);
    qortool::NextField(rest);  // source folder
    std::string destination = qortool::NextField(rest);
    bool isBelow = false;
    if (!IsSystemFolder(destination, isBelow)) return {};
    std::vector<std::string> fields;
    for (int i = 0; i < 8; ++i) fields.push_back(qortool::Trimmed(qortool::NextField(rest)));
    bool marked = qortool::EqualsNoCase(fields[6], "FILECOPY_64SYS");
    // The helper takes a marked copy only when it names the system folder
    // itself; a folder below it is an ordinary copy.
    if (marked && !isBelow) return {};
    systemConditions.push_back(fields[0]);
    if (!HoldsOnA64BitSystem(systemConditions)) return {};
    if (marked)
        return "CopyFile of '" + qortool::Trimmed(names) + "' into '" + destination +
               "': FILECOPY_64SYS hands only copies into the system folder itself to the 64-bit helper, so "
               "on a 64-bit system this copy lands in SysWOW64";
    return "CopyFile of '" + qortool::Trimmed(names) + "' into the system folder '" + destination +
           "' can run on a 64-bit system without FILECOPY_64SYS: the 32-bit engine's copy lands in "
           "SysWOW64 there";
}

}  // namespace qorsetup
