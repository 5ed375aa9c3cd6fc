// The lines the engine and the emulated machine write for a tool that
// reports on a run (the events file named in QOR_EVENTS, and the debugger's
// output), and how a tool reads them back. Written once, here, for both
// sides: it includes nothing but the standard library, so the tools' support
// library copies it as it stands.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace qor::events {

// The kinds of event, the first field of each line of the events file
// ("kind<TAB>text").
inline constexpr const char* KIND_TRACE = "trace";      // the engine's account of a line
inline constexpr const char* KIND_DEBUG = "debug";      // the debugger's output
inline constexpr const char* KIND_COPY = "copy";        // from<TAB>to<TAB>bytes
inline constexpr const char* KIND_PROCESS = "process";  // a started command line
inline constexpr const char* KIND_HOST = "host";        // verb<TAB>path through a host drive
inline constexpr const char* KIND_REFUSED = "refused";  // program<TAB>reason
inline constexpr const char* KIND_RESTART = "restart";  // what<TAB>target queued for a restart
inline constexpr const char* KIND_STOPPED = "stopped";  // command line<TAB>what still ran of it
inline constexpr const char* KIND_LIMIT = "limit";      // command line<TAB>the limit it reached

// Who tells of a change not made.
inline constexpr const char* TELLER_ENGINE = "QORParse";
inline constexpr const char* TELLER_INF_INSTALLER = "setupapi";

// A change not made: "<teller>: <what><TAB><target><TAB><error>".
inline std::string NotDoneLine(const char* teller, const std::string& what, const std::string& target,
                               uint32_t error) {
    return std::string(teller) + ": " + what + "\t" + target + "\t" + std::to_string(error);
}

struct NotDoneFields {
    std::string teller, what, target;
    uint32_t error = 0;
};

// Reads a NotDoneLine; false for every other text (then out is unchanged).
inline bool ParseNotDoneLine(const std::string& text, NotDoneFields& out) {
    const size_t colon = text.find(": ");
    if (colon == std::string::npos) return false;
    const size_t tab1 = text.find('\t', colon + 2);
    if (tab1 == std::string::npos || tab1 == colon + 2) return false;
    const size_t tab2 = text.find('\t', tab1 + 1);
    if (tab2 == std::string::npos || text.find('\t', tab2 + 1) != std::string::npos) return false;
    out.teller = text.substr(0, colon);
    out.what = text.substr(colon + 2, tab1 - colon - 2);
    out.target = text.substr(tab1 + 1, tab2 - tab1 - 1);
    out.error = uint32_t(std::strtoul(text.c_str() + tab2 + 1, nullptr, 10));
    return true;
}

// A file handed to the 64-bit helper to place: "<teller>: <HANDED_TO_HELPER_64><TAB><target>".
// The engine only starts the helper's batch file and cannot see whether the
// helper itself ran; a tool that sees it refused knows from these lines what
// is missing.
inline constexpr const char* HANDED_TO_HELPER_64 = "handed to the 64-bit helper";

inline std::string HandedToHelperLine(const std::string& target) {
    return std::string(TELLER_ENGINE) + ": " + HANDED_TO_HELPER_64 + "\t" + target;
}

// Reads a HandedToHelperLine; false for every other text.
inline bool ParseHandedToHelperLine(const std::string& text, std::string& target) {
    const std::string prefix = std::string(TELLER_ENGINE) + ": " + HANDED_TO_HELPER_64 + "\t";
    if (text.compare(0, prefix.size(), prefix) != 0 || text.find('\t', prefix.size()) != std::string::npos)
        return false;
    target = text.substr(prefix.size());
    return !target.empty();
}

// The verdicts of a trace line begin with one of these.
inline constexpr const char* VERDICT_RAN = "ran";
inline constexpr const char* VERDICT_SKIPPED = "skipped: ";
inline constexpr const char* VERDICT_FAILED = "failed: ";
// A follow-up of an earlier trace line of the same slot, index and text: the
// registry change that line made, reported done then, was lost when the
// registry could not commit it; the error code follows. A reader shows that
// earlier line as failed.
inline constexpr const char* VERDICT_LOST = "lost: ";

// The engine's account of one line: "slot<TAB>index<TAB>verdict<TAB>text",
// the slot of its section in the section table and its index there.
inline std::string TraceLine(int slot, size_t index, const std::string& verdict, const std::string& text) {
    return std::to_string(slot) + "\t" + std::to_string(index) + "\t" + verdict + "\t" + text;
}

struct TraceFields {
    int slot = -1;
    size_t index = 0;
    std::string verdict, text;
};

inline TraceFields ParseTraceLine(const std::string& line) {
    TraceFields f;
    const size_t a = line.find('\t');
    const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    const size_t c = b == std::string::npos ? b : line.find('\t', b + 1);
    f.slot = std::atoi(line.substr(0, a).c_str());
    if (a == std::string::npos) return f;
    f.index = size_t(std::strtoul(line.c_str() + a + 1, nullptr, 10));
    if (b == std::string::npos) return f;
    f.verdict = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
    if (c != std::string::npos) f.text = line.substr(c + 1);
    return f;
}

}  // namespace qor::events
