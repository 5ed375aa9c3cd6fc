// The machine's events file: what it records of copies, started and refused
// programs and changes through host drives while the engine runs, read back.
#pragma once

#include <string>
#include <vector>

namespace qorsetup {

// The machine's record of copies and started programs for one command: a
// scratch file named in QOR_EVENTS while the engine runs.
class EventsFile {
public:
    EventsFile();
    ~EventsFile();
    EventsFile(const EventsFile&) = delete;
    EventsFile& operator=(const EventsFile&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The texts of the events of one kind ("process", "refused", ...) in the
// machine's events file, in order.
std::vector<std::string> EventTexts(const std::string& eventsFile, const std::string& kind);
// The command lines the machine started, from its events file.
std::vector<std::string> StartedPrograms(const std::string& eventsFile);
// The changes made through drives that map host folders, "verb PATH" each,
// in order, each once.
std::vector<std::string> HostChanges(const std::string& eventsFile);
// The programs a sandboxed machine did not start, each with the reason.
std::vector<std::string> RefusedPrograms(const std::string& eventsFile);

}  // namespace qorsetup
