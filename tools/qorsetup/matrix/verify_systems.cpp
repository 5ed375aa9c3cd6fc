#include "matrix/verify_systems.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "cli.h"
#include "matrix/html_report.h"
#include "matrix/junit_report.h"
#include "matrix/matrix.h"
#include "matrix/report_file.h"
#include "matrix/system_runs.h"
#include "qortool/machine.h"
#include "qortool/rules.h"
#include "terminal/signals.h"
#include "common/paths.h"
#include "common/words.h"
#include "report/print.h"

namespace qorsetup::matrix {

namespace fs = std::filesystem;

namespace {

// The systems named by LIST, in the engine's order of release, each once.
// Throws Failure (exit 2) on a name no system has.
std::vector<std::string> SystemsOf(const std::string& list) {
    const std::vector<qortool::SystemFacts> known = qortool::Systems();
    std::vector<std::string> all;
    for (const auto& k : known) all.push_back(k.name);
    if (list == "all") return all;
    std::vector<bool> chosen(known.size());
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        auto it = std::find_if(all.begin(), all.end(), [&](const std::string& n) { return qortool::SameName(n, name); });
        if (it == all.end()) {
            std::string near;
            for (const auto& n : all)
                if (!name.empty() && EditDistance(name, n, true) <= 2) near = n;
            throw Failure(EXIT_USAGE, "--systems: '" + name + "' names no system" +
                                          (near.empty() ? "" : "; did you mean " + near + "?") +
                                          " (all, or names among " + JoinNames(all) + ")");
        }
        chosen[size_t(it - all.begin())] = true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < all.size(); ++i)
        if (chosen[i]) names.push_back(all[i]);
    return names;
}

// The script's host path; a new machine has no drive of the user's machine
// but the host drive.
std::string HostScript(const std::string& script) {
    if (LooksLikeWindowsPath(script) && !(std::toupper((unsigned char)script[0]) == 'Z' && script[1] == ':'))
        throw Failure(EXIT_USAGE, script + ": with --systems, give the script as a host path (each system's machine "
                                           "is new and holds nothing of this one)");
    std::string host = LooksLikeWindowsPath(script) ? "/" + script.substr(3) : script;
    std::replace(host.begin(), host.end(), '\\', '/');
    std::error_code ec;
    if (!fs::exists(host, ec)) throw Failure(EXIT_ENGINE_FAILED, script + ": no such file");
    if (std::string why = NotARegularFile(host); !why.empty()) throw Failure(EXIT_ENGINE_FAILED, script + ": " + why);
    return fs::absolute(host, ec).lexically_normal().string();
}

// The work folder of one command, removed with it.
class WorkFolder {
public:
    WorkFolder() {
        std::string pattern = TemporaryTemplate("systems");
        if (!::mkdtemp(pattern.data())) throw Failure(EXIT_ENGINE_FAILED, "cannot make a work folder " + pattern);
        path_ = pattern;
    }
    ~WorkFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

void AddSystemsOptions(CLI::App* verify, SystemsOptions& so) {
    verify->add_option("--systems", so.systems,
                       "Verify on a new machine of each of these systems (names separated by commas, or all), "
                       "in parallel; prints a matrix of the changes by system");
    verify->add_option("-j,--jobs", so.jobs, "With --systems: runs at the same time (default: the processors)")
        ->check(CLI::PositiveNumber);
    verify->add_option("--timeout", so.timeoutSeconds,
                       "With --systems: seconds after which a system's run is stopped and reported")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    verify->add_option("--colour-depth", so.colourDepth, "With --systems: bits per pixel of every system's display")
        ->capture_default_str();
    verify->add_option("--junit", so.junit, "With --systems: write a JUnit XML report to this file");
    verify->add_option("--html", so.html, "With --systems: write a self-contained HTML report to this file");
}

int VerifyOnSystems(const Options& o, const SystemsOptions& so, const std::string& script,
                    const std::vector<std::string>& verifyWords) {
    if (so.systems.empty()) throw Failure(EXIT_USAGE, "--junit and --html go with --systems");
    SystemRunRequest request;
    request.systems = SystemsOf(so.systems);
    request.colourDepth = so.colourDepth;
    for (const std::string& system : request.systems) {
        qortool::NewMachine settings;
        settings.os = system;
        settings.colourDepth = so.colourDepth;
        std::vector<std::string> problems = qortool::CheckNewMachine(settings, "");
        if (!problems.empty()) throw Failure(EXIT_USAGE, "--colour-depth: " + problems.front());
    }
    // Before the runs: a report that cannot be written would waste them.
    for (const std::string& report : {so.junit, so.html})
        if (!report.empty()) RequireWritableReport(report);
    request.verifyArgs = verifyWords;
    request.verifyArgs.push_back("--");
    request.verifyArgs.push_back(HostScript(script));
    long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    request.jobs = so.jobs > 0 ? so.jobs : int(std::max(1L, processors));
    request.timeoutSeconds = so.timeoutSeconds;

    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    auto started = std::chrono::steady_clock::now();
    std::vector<SystemRun> runs;
    {
        WorkFolder work;
        runs = RunSystems(request, work.Path());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Matrix m = BuildMatrix(script, runs, so.timeoutSeconds);
    m.started = stamp;
    m.seconds = seconds;
    if (!so.junit.empty()) WriteReportFile(so.junit, JunitReport(m));
    if (!so.html.empty()) WriteReportFile(so.html, HtmlReport(m));
    Print(o, MatrixJson(m), MatrixText(m));
    return m.ExitStatus();
}

}  // namespace qorsetup::matrix
