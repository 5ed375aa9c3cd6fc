// What a command prints: its report as text or, under --json, as one JSON
// document, and the message that ends it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qorsetup {

struct Options;

// While the engine runs for a --json command, what started programs print goes
// to standard error, so standard output holds the JSON document only.
class QuietStdout {
public:
    explicit QuietStdout(bool active);
    ~QuietStdout();
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

// The version of every JSON document qorsetup prints (docs/json.md).
constexpr int JSON_VERSION = 1;

// Prints the JSON document under --json, with "version" added, else the text.
void Print(const Options& o, const nlohmann::json& j, const std::string& text);
// A message that ends a command: on standard error, and under --json also as
// {"version": 1, "error": {"message", "exit_status"}} on standard output.
void PrintError(bool json, const std::string& message, int code);

}  // namespace qorsetup
