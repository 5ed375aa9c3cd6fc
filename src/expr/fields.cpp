#include "expr/fields.h"

#include "script/text.h"

namespace qor {

FieldWalker::FieldWalker(std::string_view line) : line_(line) {
    contentEnd_ = line.size();
    while (contentEnd_ > 0 && IsBlank(line[contentEnd_ - 1])) --contentEnd_;
}

size_t FieldWalker::Find(char c, size_t from, size_t& hit, size_t& searchedFrom) {
    const bool known = searchedFrom != std::string::npos && from >= searchedFrom &&
                       (hit == std::string::npos || from <= hit);
    if (!known) {
        hit = line_.find(c, from);
        searchedFrom = from;
    }
    return hit;
}

std::string_view FieldWalker::NextView() {
    size_t begin = position_;
    while (begin < line_.size() && IsBlank(line_[begin])) ++begin;
    if (begin >= line_.size()) {
        position_ = line_.size();
        return {};
    }
    if (line_[begin] == '"') {
        const size_t close = line_.find('"', begin + 1);
        if (close == std::string::npos) {
            position_ = begin + 1;
            return {};
        }
        position_ = close + 1;
        const size_t eq = Find('=', position_, equals_, equalsFrom_);
        if (eq != std::string::npos) {
            position_ = eq + 1;
        } else {
            const size_t comma = Find(',', position_, comma_, commaFrom_);
            if (comma != std::string::npos) position_ = comma + 1;
        }
        return line_.substr(begin + 1, close - begin - 1);
    }
    // The first "=" wins over the first ","; trailing blanks belong to no field.
    trimmed_ = true;
    size_t cut = Find('=', begin, equals_, equalsFrom_);
    if (cut == std::string::npos) cut = Find(',', begin, comma_, commaFrom_);
    if (cut == std::string::npos) {
        position_ = line_.size();
        return line_.substr(begin, contentEnd_ - begin);
    }
    position_ = cut + 1;
    return line_.substr(begin, cut - begin);
}

std::string FieldWalker::Rest() const {
    const size_t end = trimmed_ ? contentEnd_ : line_.size();
    return position_ < end ? std::string(line_.substr(position_, end - position_)) : std::string();
}

bool FieldWalker::Done() const { return position_ >= (trimmed_ ? contentEnd_ : line_.size()); }

std::string NextField(std::string& line) {
    FieldWalker walker(line);
    std::string field = walker.Next();
    line = walker.Rest();
    return field;
}

}  // namespace qor
