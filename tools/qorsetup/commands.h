// The subcommands of qorsetup.
#pragma once

#include <stdexcept>
#include <string>

namespace qorsetup {

// Exit codes.
constexpr int EXIT_OK = 0;
constexpr int EXIT_ENGINE_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// Done, but files in use wait for the machine's next restart.
constexpr int EXIT_RESTART_NEEDED = 3;
// verify --systems: the machine of a system could not be made.
constexpr int EXIT_SETUP_FAILED = 4;

// A bad input that ends the command with a one-line message.
struct Failure : std::runtime_error {
    int code;
    Failure(int exitCode, const std::string& message) : std::runtime_error(message), code(exitCode) {}
};

int Main(int argc, char** argv);

// Runs the export calls of a session file (one call per line); output goes to
// standard output. Gives the exit code.
int RunSession(const std::string& file, bool json);

}  // namespace qorsetup
