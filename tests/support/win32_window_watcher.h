// Answers the windows a test raises, as the emulated machine does: message
// boxes are answered OK at once; the progress dialog is closed at once, or
// after the timer ticks the settings ask for (each tick sets a new caption).
// Each is noted in the machine's ui.log, in the emulated machine's words.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace qortest::win32 {

class WindowWatcher {
public:
    // Watches from a thread of its own until the object goes; log is the
    // ui.log file the notes are appended to.
    WindowWatcher(std::optional<int> dialogTicks, std::string log);
    ~WindowWatcher();
    WindowWatcher(const WindowWatcher&) = delete;
    WindowWatcher& operator=(const WindowWatcher&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qortest::win32
