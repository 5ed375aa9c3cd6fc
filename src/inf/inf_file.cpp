#include "inf/inf_file.h"

#include "script/text_encoding.h"
#include "script/text_file.h"

namespace qor {

bool ReadInfLines(const std::string& path, std::vector<std::string>& lines) {
    TextFile file;
    if (!file.OpenForReading(path)) return false;
    return ReadDecodedLines(file, lines);
}

}  // namespace qor
