// The copy progress of an installation on standard error: files and bytes
// done of the total measured beforehand. Shown only on a terminal.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qorsetup {

struct CopyTotal {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// What the CopyFile lines of a script would copy, measured before anything
// runs: constants and the given installer variables are replaced, every
// CopyFile directive reachable from [Start] (or from the given components)
// and every [FileCopy] section counts, conditions aside.
CopyTotal MeasureCopies(const std::string& scriptHostPath,
                        const std::vector<std::pair<std::string, std::string>>& variables,
                        const std::vector<std::string>& components);

// Reads the machine's events file while an installation runs and draws a bar.
class ProgressBar {
public:
    ProgressBar(const std::string& eventsFile, CopyTotal total);
    ~ProgressBar();  // stops and clears the line

private:
    void Run();
    std::string events_;
    CopyTotal total_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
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
