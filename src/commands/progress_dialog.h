// The progress dialog of RunSetup: its template (resource 6001) as data, and
// its dialog procedure as logic over the platform's dialog window.
//
// CSetupINIParser::RunSetup() shows the dialog modally and gives 1 however it
// ends (also when it cannot be shown). The step counter behind the caption is
// one for the whole library, 0 at load, and is not reset when a dialog opens.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace qor {

constexpr int PROGRESS_DIALOG_ID = 6001;
constexpr int PROGRESS_BAR_ID = 6000;
constexpr int CANCEL_BUTTON_ID = 2;  // IDCANCEL
constexpr uintptr_t PROGRESS_TIMER_ID = 1;
constexpr uint32_t PROGRESS_TIMER_MS = 1000;

// One control of a dialog template, in dialog units.
struct DialogItemTemplate {
    int id;
    const char* className;
    const char* text;
    int16_t x, y, width, height;
    uint32_t style;
};

struct DialogTemplate {
    int id;
    const char* caption;
    int16_t x, y, width, height;
    uint32_t style;
    const char* fontName;
    int fontPoints;
    const DialogItemTemplate* items;
    int itemCount;
};

// The template of dialog 6001.
const DialogTemplate& ProgressDialogTemplate();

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

}  // namespace qor
