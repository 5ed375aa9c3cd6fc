#include "terminal/progress_bar.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "qortool/event_lines.h"
#include "qortool/script_text.h"
#include "report/trace.h"
#include "common/words.h"

namespace qorsetup {

bool ProgressBar::Wanted(bool active) { return active && isatty(2); }

ProgressBar::ProgressBar(const std::string& eventsFile, CopyTotal total, bool active)
    : events_(eventsFile), total_(std::move(total)) {
    if (!Wanted(active) || total_.files == 0) return;
    // Programs' output goes to a scratch file while the bar is drawn; a
    // program that outlives the bar then writes on into the file, never into
    // a pipe that nobody reads.
    char pattern[] = "/tmp/qorsetup-output-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd >= 0) {
        captureFile_ = pattern;
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        capture_ = ::open(pattern, O_RDONLY | O_CLOEXEC);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    drawn_ = true;
    thread_ = std::thread([this] { Run(); });
}

ProgressBar::~ProgressBar() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (!drawn_) return;
    int err = savedErr_ >= 0 ? savedErr_ : 2;
    Step();  // the last state, with everything the run did
    ssize_t ignored = ::write(err, "\r\033[K", 4);
    (void)ignored;
    if (savedOut_ >= 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedOut_, 1);
        dup2(savedErr_, 2);
        close(savedOut_);
        close(savedErr_);
    }
    if (capture_ >= 0) close(capture_);
    if (!captureFile_.empty()) unlink(captureFile_.c_str());
}

// Clears the bar's line and prints what the programs wrote since last time.
void ProgressBar::PassOutput() {
    if (capture_ < 0) return;
    char buffer[4096];
    bool cleared = false;
    for (;;) {
        ssize_t got = ::read(capture_, buffer, sizeof buffer);
        if (got <= 0) break;
        if (!cleared) {
            ssize_t ignored = ::write(savedErr_, "\r\033[K", 4);
            (void)ignored;
            cleared = true;
        }
        ssize_t ignored = ::write(savedOut_, buffer, size_t(got));
        (void)ignored;
        captured_ += uint64_t(got);
    }
}

// What the items of the section a CopyFile directive names would copy.
CopyCount ProgressBar::DirectiveCopies(const std::string& directive) {
    std::string value = qortool::ValueOf(directive);
    std::string name = qortool::NextField(value);
    CopyCount sum;
    auto items = total_.sectionLines.find(name.find('[') == std::string::npos ? "[" + name + "]" : name);
    if (items == total_.sectionLines.end()) return sum;
    for (std::string item : items->second) {
        qortool::TrimLeadingBlanks(item);
        auto c = total_.byItem.find(item);
        if (c == total_.byItem.end()) continue;
        sum.files += c->second.files;
        sum.bytes += c->second.bytes;
    }
    return sum;
}

// The copies of the CopyFile directives of a section and of the sections it
// calls: what a skipped section call would have copied.
CopyCount ProgressBar::SectionCopies(const std::string& header, int depth) {
    CopyCount sum;
    auto it = total_.sectionLines.find(header);
    if (it == total_.sectionLines.end() || depth > 16) return sum;
    for (const auto& line : it->second) {
        std::string copy = line;
        std::string first = qortool::NextField(copy);
        CopyCount part;
        if (first == "CopyFile") {
            part = DirectiveCopies(line);
        } else if (qortool::IsQuotedSectionHeader(first)) {
            size_t a = first.find('['), b = first.find(']');
            if (a != std::string::npos && b != std::string::npos && b > a)
                part = SectionCopies(first.substr(a, b - a + 1), depth + 1);
        }
        sum.files += part.files;
        sum.bytes += part.bytes;
    }
    return sum;
}

// What a skipped line of the trace ("slot<TAB>index<TAB>verdict<TAB>text")
// would have copied: a CopyFile item, a CopyFile directive, a section call.
CopyCount ProgressBar::Skipped(const std::string& event) {
    const TraceEvent e = ParseTraceEvent(event);
    const std::string& text = e.text;
    if (e.verdict.rfind(qor::events::VERDICT_SKIPPED, 0) != 0) return {};
    auto item = total_.byItem.find(text);
    if (item != total_.byItem.end()) return item->second;
    std::string copy = text;
    std::string first = qortool::NextField(copy);
    if (first == "CopyFile") return DirectiveCopies(text);
    if (qortool::IsQuotedSectionHeader(first)) {
        size_t a = first.find('['), b = first.find(']');
        if (a != std::string::npos && b != std::string::npos && b > a) return SectionCopies(first.substr(a, b - a + 1), 0);
    }
    return {};
}

void ProgressBar::Run() {
    while (!stop_) {
        Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void ProgressBar::Step() {
    if (!events_in_.is_open()) events_in_.open(events_);
    if (events_in_.is_open()) {
        events_in_.clear();
        std::string line;
        const std::string copy = std::string(qor::events::KIND_COPY) + "\t";
        const std::string trace = std::string(qor::events::KIND_TRACE) + "\t";
        while (std::getline(events_in_, line)) {
            if (line.rfind(copy, 0) == 0) {
                size_t tab = line.rfind('\t');
                done_.files += 1;
                done_.bytes += std::strtoull(line.c_str() + tab + 1, nullptr, 10);
            } else if (line.rfind(trace, 0) == 0) {
                CopyCount s = Skipped(line.substr(trace.size()));
                skipped_.files += s.files;
                skipped_.bytes += s.bytes;
            }
        }
    }
    PassOutput();
    // The total shrinks by what the run skips, and never below what is done.
    uint64_t totalFiles = std::max(done_.files, total_.files > skipped_.files ? total_.files - skipped_.files : 0);
    uint64_t totalBytes = std::max(done_.bytes, total_.bytes > skipped_.bytes ? total_.bytes - skipped_.bytes : 0);
    const int width = 30;
    int filled = totalBytes ? int(double(done_.bytes) / double(totalBytes) * width)
                            : totalFiles ? int(double(done_.files) / double(totalFiles) * width) : width;
    std::string bar = "\r[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), ' ') + "] " +
                      std::to_string(done_.files) + "/" + std::to_string(totalFiles) + " files, " +
                      HumanSize(done_.bytes) + " of " + HumanSize(totalBytes) + "\033[K";
    ssize_t ignored = ::write(savedErr_ >= 0 ? savedErr_ : 2, bar.data(), bar.size());
    (void)ignored;
}

}  // namespace qorsetup
