// The progress dialog of RunSetup: its dialog procedure as logic over the
// platform's dialog window. Its template (resource 6001) is the platform's
// (platform/dialog_template.h), which the resource script takes as well.
// The step counter behind the caption is one for the whole library, 0 at
// load, and is not reset when a dialog opens.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dialog_template.h"
#include "platform/platform.h"

namespace qor {

using platform::PROGRESS_BAR_ID;
using platform::PROGRESS_DIALOG_ID;
constexpr int CANCEL_BUTTON_ID = platform::IDCANCEL;
constexpr uintptr_t PROGRESS_TIMER_ID = 1;
constexpr uint32_t PROGRESS_TIMER_MS = 1000;

// The dialog procedure. The caption at each timer tick is "Setup... " and the
// counter; the counter goes back to 0 once it reached 10, the bar shows it
// times ten percent, then it counts on.
class ProgressDialogProc : public platform::DialogProc {
public:
    explicit ProgressDialogProc(uint32_t& stepCounter) : steps_(stepCounter) {}
    intptr_t Handle(platform::DialogWindow& window, uint32_t message, uintptr_t wParam,
                    intptr_t lParam) override;

private:
    uint32_t& steps_;
};

// The library-wide step counter.
uint32_t& StepCounter();

// Shows the progress dialog modally; 1 however it ends (also when it cannot
// be shown).
int RunSetup();

}  // namespace qor
