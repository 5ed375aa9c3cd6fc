// Shared pieces of the benchmark harness: timing, host files, child
// processes, throwaway emulated machines and the figures a case reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qorbench {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start);

// Runs the timed jobs in turns so that noise on the shared CPU hits them
// alike, each round starting one job later (0 1 2, then 1 2 0, ...), and
// gives the least seconds of each.
// A job gives the seconds of the part it times, or a negative number when it
// failed (its minimum is then -1). At least five rounds and about two
// seconds in all; two or three rounds for jobs of many seconds.
// QOR_BENCH_RUNS=n fixes the number of rounds.
std::vector<double> MinimumOfRuns(const std::vector<std::function<double()>>& jobs);

// The least of the values it was given; -1 before the first and after a
// failed one (a negative value).
class Minimum {
public:
    void Add(double seconds);
    double Value() const { return failed_ ? -1 : value_; }

private:
    double value_ = -1;
    bool failed_ = false;
};

// Peak resident memory of this process over a stretch of work: Start resets
// the kernel's high-water mark and notes the resident size; Peak gives how far
// the high-water mark rose above that, in bytes.
class MemoryWindow {
public:
    void Start();
    int64_t Peak() const;

private:
    int64_t startResident_ = 0;
};

// What a case reports for one size: named figures (seconds unless the name
// says otherwise), the input's size in bytes and the peak memory above the
// process's size when the measured work began.
struct Report {
    std::map<std::string, double> figures;
    int64_t inputBytes = 0;
    int64_t peakBytes = -1;
    std::string note;  // a failure, shown under the table

    void Set(const std::string& name, double value) { figures[name] = value; }
    bool Has(const std::string& name) const;
    double Get(const std::string& name) const;  // -1 when missing
};
bool WriteReport(const std::string& path, const Report& report);
bool ReadReport(const std::string& path, Report& report);

// ---- host files (the benchmarks' own inputs, outside the machine) ------------
bool FileExists(const std::string& hostPath);
int64_t FileSize(const std::string& hostPath);  // -1 when missing
bool MakeFolder(const std::string& hostPath);   // also when it exists
bool WriteWholeFile(const std::string& hostPath, const std::string& bytes);
// Regular files in a tree (0 when it does not exist).
int64_t CountFiles(const std::string& hostPath);
// Removes a file or a whole tree; true when nothing is left.
bool RemoveTree(const std::string& hostPath);
// The Windows path under which the emulated machine sees a host path
// (drive Z: is the host's root).
std::string HostDrivePath(const std::string& hostPath);

// A file written in large blocks, so that generating a 100 MB input costs
// little memory. Close reports whether every write got through.
class BlockWriter {
public:
    explicit BlockWriter(const std::string& hostPath);
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;
    void Line(const std::string& text);  // text + CR LF
    void Text(const std::string& text);  // text as it is
    int64_t Written() const { return written_ + int64_t(buffer_.size()); }
    bool Close();

private:
    void Drain();
    int fd_ = -1;
    bool ok_ = true;
    int64_t written_ = 0;
    std::string buffer_;
};

// ---- processes ---------------------------------------------------------------
// Runs a program found on PATH with these arguments (no shell) and waits;
// true when it exited with 0. Its standard output goes to outputPath when
// given.
bool RunProgram(const std::vector<std::string>& argv, const std::string& outputPath = {});
// Seconds that RunProgram took, or -1 when the program failed.
double TimeProgram(const std::vector<std::string>& argv);

// ---- machines ----------------------------------------------------------------
// Makes a fresh emulated Windows XP machine in hostFolder (removing what was
// there) and makes it the active one.
bool FreshMachine(const std::string& hostFolder);

}  // namespace qorbench
