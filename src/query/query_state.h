// What the queries keep of a parse: the "Startup" table of "#" names.
#pragma once

#include <string>
#include <vector>

namespace qor {

// A row of the "Startup" table.
struct StartupRow {
    std::string name;       // begins with "#"
    std::string value;      // first field of the key's value
    std::string condition;  // what follows that field
};

struct QueryState {
    std::vector<StartupRow> startupTable;
};

}  // namespace qor
