#include "commands/progress_dialog.h"

namespace qor {

using namespace qor::platform;

namespace {

constexpr intptr_t RANGE_0_TO_100 = 0x640000;  // low word 0, high word 100

// Lives as long as the library: a second dialog counts on.
uint32_t g_stepCounter = 0;

}  // namespace

uint32_t& StepCounter() { return g_stepCounter; }

intptr_t ProgressDialogProc::Handle(DialogWindow& window, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam) {
    switch (message) {
    case WM_INITDIALOG:
        window.SetTimer(PROGRESS_TIMER_ID, PROGRESS_TIMER_MS);
        window.SendItemMessage(PROGRESS_BAR_ID, PBM_SETRANGE, 0, RANGE_0_TO_100);
        return 1;
    case WM_TIMER:
        window.SetCaption("Setup... " + std::to_string(steps_));
        if (steps_ >= 10) steps_ = 0;
        window.SendItemMessage(PROGRESS_BAR_ID, PBM_SETPOS, uintptr_t(steps_) * 10, 0);
        ++steps_;
        return 0;  // and the default handling
    case WM_COMMAND: {
        uintptr_t command = wParam & 0xFFFF;
        if (command == uintptr_t(IDOK) || command == uintptr_t(CANCEL_BUTTON_ID)) {
            window.EndDialog(intptr_t(command));
            return 1;
        }
        return 0;
    }
    case WM_CLOSE:
        window.EndDialog(CANCEL_BUTTON_ID);
        return 1;
    default:
        return 0;
    }
}

int RunSetup() {
    ProgressDialogProc proc(StepCounter());
    Active().DialogBoxParamA(PROGRESS_DIALOG_ID, proc);
    return 1;
}

}  // namespace qor
