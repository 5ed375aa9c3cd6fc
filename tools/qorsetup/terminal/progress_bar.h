// The copy progress of an installation on standard error: files and bytes
// done of the total measured beforehand (report/copy_total.h). Shown only on
// a terminal.
#pragma once

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "report/copy_total.h"

namespace qorsetup {

// Reads the machine's events file while an installation runs and draws a bar
// on standard error when that is a terminal (and active is set): files and
// bytes done of the total, less what the engine's trace says it skipped.
// While the bar is drawn, what started programs (and this process) print goes
// through a scratch file and is printed above the bar, never over it.
class ProgressBar {
public:
    ProgressBar(const std::string& eventsFile, CopyTotal total, bool active);
    ~ProgressBar();  // stops, prints what is left of the programs' output, clears the line
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    // Whether a bar is drawn at all (the engine's trace is then wanted).
    static bool Wanted(bool active);

private:
    void Run();
    void Step();  // reads what happened since the last step and draws the bar
    void PassOutput();
    CopyCount Skipped(const std::string& verdictAndText);
    CopyCount SectionCopies(const std::string& header, int depth);
    CopyCount DirectiveCopies(const std::string& directive);
    std::string events_;
    CopyTotal total_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    int savedOut_ = -1, savedErr_ = -1, capture_ = -1;
    std::string captureFile_;
    uint64_t captured_ = 0;
    bool drawn_ = false;
    std::ifstream events_in_;
    CopyCount done_, skipped_;
};

}  // namespace qorsetup
