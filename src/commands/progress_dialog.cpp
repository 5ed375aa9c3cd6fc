#include "commands/progress_dialog.h"

#include "frame/parser.h"

namespace qor {

using namespace qor::platform;

namespace {

constexpr uint32_t WM_CLOSE = 0x10;
constexpr uintptr_t IDOK_COMMAND = 1;
constexpr intptr_t RANGE_0_TO_100 = 0x640000;  // low word 0, high word 100

// WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT
constexpr uint32_t DIALOG_STYLE = 0x90C800C0;
// WS_CHILD | WS_VISIBLE | WS_TABSTOP
constexpr uint32_t BUTTON_STYLE = 0x50010000;
// WS_CHILD | WS_VISIBLE | WS_BORDER
constexpr uint32_t PROGRESS_STYLE = 0x50800000;

constexpr DialogItemTemplate PROGRESS_ITEMS[] = {
    {CANCEL_BUTTON_ID, "button", "Cancel", 67, 46, 50, 14, BUTTON_STYLE},
    {PROGRESS_BAR_ID, "msctls_progress32", "Progress1", 15, 24, 154, 9, PROGRESS_STYLE},
};

constexpr DialogTemplate PROGRESS_TEMPLATE = {
    PROGRESS_DIALOG_ID, "Setup ...", 0, 0, 187, 75, DIALOG_STYLE, "System", 10,
    PROGRESS_ITEMS, int(sizeof(PROGRESS_ITEMS) / sizeof(PROGRESS_ITEMS[0])),
};

// Lives as long as the library: a second dialog counts on.
uint32_t g_stepCounter = 0;

}  // namespace

const DialogTemplate& ProgressDialogTemplate() { return PROGRESS_TEMPLATE; }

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
        if (command == IDOK_COMMAND || command == uintptr_t(CANCEL_BUTTON_ID)) {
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

int CSetupINIParser::RunSetup() {
    ProgressDialogProc proc(StepCounter());
    Active().DialogBoxParamA(PROGRESS_DIALOG_ID, proc);
    return 1;
}

}  // namespace qor
