#include "report/events.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "qortool/event_lines.h"
#include "terminal/signals.h"

namespace qorsetup {

EventsFile::EventsFile() {
    std::string pattern = TemporaryTemplate("events");
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        path_ = pattern;
        setenv("QOR_EVENTS", path_.c_str(), 1);
    }
}

EventsFile::~EventsFile() {
    unsetenv("QOR_EVENTS");
    if (!path_.empty()) unlink(path_.c_str());
}

std::vector<std::string> EventTexts(const std::string& eventsFile, const std::string& kind) {
    std::vector<std::string> texts;
    std::ifstream in(eventsFile);
    std::string line, prefix = kind + "\t";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) texts.push_back(line.substr(prefix.size()));
    return texts;
}

std::vector<std::string> StartedPrograms(const std::string& eventsFile) {
    return EventTexts(eventsFile, qor::events::KIND_PROCESS);
}

std::vector<std::string> HostChanges(const std::string& eventsFile) {
    std::vector<std::string> changes;
    std::set<std::string> seen;
    for (std::string c : EventTexts(eventsFile, qor::events::KIND_HOST)) {
        size_t tab = c.find('\t');
        if (tab != std::string::npos) c[tab] = ' ';
        if (seen.insert(c).second) changes.push_back(std::move(c));
    }
    return changes;
}

std::vector<std::string> RefusedPrograms(const std::string& eventsFile) {
    std::vector<std::string> refused = EventTexts(eventsFile, qor::events::KIND_REFUSED);
    for (auto& r : refused) {
        size_t tab = r.find('\t');
        if (tab != std::string::npos) r = r.substr(0, tab) + " (" + r.substr(tab + 1) + ")";
    }
    return refused;
}

}  // namespace qorsetup
