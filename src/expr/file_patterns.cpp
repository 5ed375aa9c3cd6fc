#include "expr/file_patterns.h"

#include "expr/fields.h"
#include "platform/platform.h"
#include "script/text.h"

namespace qor {

namespace {

// Name part and extension part, cut at the first ".".
struct NameParts {
    std::string name;
    std::string extension;
};

bool PartMatches(const std::string& patternPart, const std::string& part,
                 platform::Services& os) {
    return patternPart == "*" || os.EqualIgnoringCase(patternPart, part);
}

}  // namespace

std::vector<std::string> MatchFiles(const std::string& pattern, const std::string& folder) {
    std::vector<std::string> names;
    platform::Services& os = platform::Active();

    NameParts wanted;
    const size_t patternDot = pattern.find('.');
    if (patternDot == std::string::npos) {
        wanted.extension = pattern;
    } else {
        wanted.name = pattern.substr(0, patternDot);
        wanted.extension = pattern.substr(patternDot + 1);
    }

    os.SetCurrentDirectoryA(folder);
    std::string search = folder;
    if (!search.empty() && search.back() != '\\') search += '\\';
    search += "*.*";

    for (const platform::FindData& entry : os.FindFiles(search)) {
        if (entry.name == "." || entry.name == "..") continue;
        const size_t dot = entry.name.find('.');
        if (dot == std::string::npos) continue;
        if (PartMatches(wanted.name, entry.name.substr(0, dot), os) &&
            PartMatches(wanted.extension, entry.name.substr(dot + 1), os))
            names.push_back(entry.name);
    }
    return names;
}

int BuildFileList(std::string& namesField, const std::string& sourceFolder,
                  std::vector<std::string>& list) {
    list.clear();
    TrimChar(namesField, '"', TRIM_BOTH);
    std::vector<std::string> fields;
    {
        // One walk over the field: a list of many names stays linear.
        FieldWalker walker(namesField);
        for (;;) {
            std::string field = walker.Next();
            if (field.empty()) break;
            fields.push_back(std::move(field));
        }
    }
    namesField.clear();

    for (std::string& field : fields) {
        const std::string pattern = Trimmed(field);
        if (pattern.find('*') == std::string::npos) {
            list.push_back(std::move(field));
            continue;
        }
        for (std::string& name : MatchFiles(pattern, sourceFolder)) list.push_back(std::move(name));
    }
    return static_cast<int>(list.size());
}

}  // namespace qor
