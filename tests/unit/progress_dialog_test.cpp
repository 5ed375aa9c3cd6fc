// The progress dialog's logic, driven tick by tick through a fake window.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "commands/progress_dialog.h"
#include "forwarding_services.h"
#include "frame/parser.h"
#include "test_machine.h"

namespace {

using namespace qor::platform;
using qor::ProgressDialogProc;

// Stands in for the real window and only records what the dialog procedure asks of it. No time
// passes and nothing is drawn; the tests send each message themselves.
struct FakeWindow : DialogWindow {
    std::vector<std::string> captions;
    std::vector<intptr_t> ranges;     // PBM_SETRANGE lParams sent to the bar
    std::vector<uintptr_t> positions;  // PBM_SETPOS wParams sent to the bar
    // Timer id to interval in milliseconds.
    std::map<uintptr_t, uint32_t> timers;
    bool ended = false;
    // A value that none of the tested buttons gives, so a dialog that never ended cannot be taken
    // for one that did.
    intptr_t result = -1;

    void SetCaption(const std::string& text) override { captions.push_back(text); }
    intptr_t SendItemMessage(int item, uint32_t message, uintptr_t wParam,
                             intptr_t lParam) override {
        // The bar is the only control the procedure may address. Messages other than the two
        // recorded ones are dropped.
        EXPECT_EQ(item, qor::PROGRESS_BAR_ID);
        if (message == PBM_SETRANGE) ranges.push_back(lParam);
        if (message == PBM_SETPOS) positions.push_back(wParam);
        return 0;
    }
    bool SetTimer(uintptr_t id, uint32_t ms) override {
        timers[id] = ms;
        return true;
    }
    // Only notes the result. The window stays usable, so a test can go on sending messages such as
    // WM_DESTROY.
    void EndDialog(intptr_t r) override {
        ended = true;
        result = r;
    }
};

TEST(ProgressDialog, StartsAOneSecondTimerAndARangeOfAHundredWithoutCaption) {
    uint32_t steps = 0;
    ProgressDialogProc proc(steps);
    FakeWindow w;
    EXPECT_NE(proc.Handle(w, WM_INITDIALOG, 0, 0), 0);
    EXPECT_EQ(w.timers, (std::map<uintptr_t, uint32_t>{{1, 1000}}));
    // PBM_SETRANGE packs the lower limit in the low word and the upper one in the high word: 0x64
    // is 100, so 0x640000 means 0 to 100.
    EXPECT_EQ(w.ranges, (std::vector<intptr_t>{0x640000}));
    EXPECT_TRUE(w.captions.empty());  // the template's "Setup ..." stays
    EXPECT_FALSE(w.ended);
}

// Caption and bar come from the same count but wrap differently. Ticks 0 to 9 show "0" to "9" with
// the bar at 0 to 90. Tick 10 shows "10" with the bar back at 0, and tick 11 shows "1" with the
// bar at 10. "0" therefore appears only once, at the very first tick.
TEST(ProgressDialog, EachTickCountsTheCaptionAndMovesTheBarInTenths) {
    uint32_t steps = 0;
    ProgressDialogProc proc(steps);
    FakeWindow w;
    proc.Handle(w, WM_INITDIALOG, 0, 0);
    // 22 ticks cover two full wraps and the first step after the second one.
    for (int i = 0; i < 22; ++i) EXPECT_EQ(proc.Handle(w, WM_TIMER, 1, 0), 0);  // default handling
    std::vector<std::string> captions;
    for (const char* n : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "1", "2", "3",
                          "4", "5", "6", "7", "8", "9", "10", "1"})
        captions.push_back(std::string("Setup... ") + n);
    EXPECT_EQ(w.captions, captions);
    EXPECT_EQ(w.positions,
              (std::vector<uintptr_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 10, 20, 30, 40,
                                      50, 60, 70, 80, 90, 0, 10}));
    EXPECT_FALSE(w.ended);
}

// The result is the id of the button, 1 for OK and 2 for Cancel, taken from the low word of wParam
// alone. The close box answers as Cancel does.
TEST(ProgressDialog, CancelOkAndTheCloseBoxEndTheDialog) {
    struct Case {
        uint32_t message;
        uintptr_t wParam;
        intptr_t result;
    } cases[] = {
        {WM_COMMAND, 2, 2},
        {WM_COMMAND, 1, 1},
        {WM_COMMAND, 0x10000 | 2, 2},  // notification code in the high word
        {0x10 /* WM_CLOSE */, 0, 2},
    };
    for (const Case& c : cases) {
        uint32_t steps = 0;
        ProgressDialogProc proc(steps);
        FakeWindow w;
        proc.Handle(w, WM_INITDIALOG, 0, 0);
        EXPECT_NE(proc.Handle(w, c.message, c.wParam, 0), 0);
        EXPECT_TRUE(w.ended);
        EXPECT_EQ(w.result, c.result);
        // Ending the dialog before its first tick must not touch the caption.
        EXPECT_TRUE(w.captions.empty());
    }
    uint32_t steps = 0;
    ProgressDialogProc proc(steps);
    FakeWindow w;
    // A command from any control but the two buttons is left to the default handling and does not
    // end the dialog.
    EXPECT_EQ(proc.Handle(w, WM_COMMAND, 6000, 0), 0);
    EXPECT_EQ(proc.Handle(w, WM_DESTROY, 0, 0), 0);
    EXPECT_FALSE(w.ended);
}

// Drives the dialog as a modal loop would: three ticks, then Cancel.
struct ThreeTickDialogs : qortest::ForwardingServices {
    std::vector<int> templates;
    std::vector<std::string> firstCaptions;
    // Returns what the dialog ended with, here 2 for Cancel.
    intptr_t DialogBoxParamA(int templateId, DialogProc& proc) override {
        templates.push_back(templateId);
        FakeWindow w;
        proc.Handle(w, WM_INITDIALOG, 0, 0);
        for (int i = 0; i < 3; ++i) proc.Handle(w, WM_TIMER, 1, 0);
        // front() needs at least one caption, which the ticks above have supplied.
        firstCaptions.push_back(w.captions.front());
        proc.Handle(w, WM_COMMAND, 2, 0);
        proc.Handle(w, WM_DESTROY, 0, 0);
        return w.result;
    }
};

TEST(ProgressDialog, RunSetupShowsDialog6001AndASecondOneCountsOn) {
    qortest::TestMachine tm;
    auto parser = std::make_unique<qor::CSetupINIParser>();
    ThreeTickDialogs dialogs;
    // The count lives outside the dialogs and goes on from one to the next, so a test that ran
    // earlier could have moved it. The first dialog uses up 0, 1 and 2, and the second therefore
    // opens with 3.
    qor::StepCounter() = 0;  // as at load
    // The answer is 1 although the dialog was cancelled: its result does not become that of
    // RunSetup.
    EXPECT_EQ(parser->RunSetup(), 1);
    EXPECT_EQ(parser->RunSetup(), 1);
    EXPECT_EQ(dialogs.templates, (std::vector<int>{6001, 6001}));
    EXPECT_EQ(dialogs.firstCaptions, (std::vector<std::string>{"Setup... 0", "Setup... 3"}));
    // Locals go in reverse order, so dialogs would be destroyed before the parser. Releasing the
    // parser here lets it go while the services it used still exist.
    parser.reset();
}

// A file that cannot be opened fails the test with its name and reads as empty. QOR_SOURCE_DIR
// must be set by the build.
std::string SourceText(const std::string& relative) {
    std::ifstream in(std::string(QOR_SOURCE_DIR) + "/" + relative);
    EXPECT_TRUE(in) << relative;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The Windows build's resource script writes no fact of the dialog itself:
// it names every value of the shared template and holds no number or text
// of its own, so that it cannot drift from what the emulated dialog shows.
TEST(ProgressDialog, TheResourceScriptTakesEveryValueFromTheSharedTemplate) {
    const std::string header = SourceText("src/platform/dialog_template.h");
    const std::string rc = SourceText("src/platform/win32/qorparse.rc");
    EXPECT_NE(rc.find("#include \"../dialog_template.h\""), std::string::npos);

    // The blank after the name means that only a define followed by something on its line is
    // counted.
    std::regex defined(R"(#define (QOR_PROGRESS_\w+) )");
    int names = 0;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), defined);
         it != std::sregex_iterator(); ++it, ++names)
        EXPECT_TRUE(std::regex_search(rc, std::regex("\\b" + (*it)[1].str() + "\\b")))
            << (*it)[1].str();
    // Without this, a renamed prefix would leave the loop with nothing to check and the test would
    // still pass.
    EXPECT_GT(names, 0);

    size_t begin = rc.find(" DIALOG ");
    size_t end = rc.find("\nEND", begin);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::string body = rc.substr(begin, end - begin);
    // Names with an underscore may hold digits themselves, so they are taken out first. Any digit
    // or quote still left is then a value written directly into the dialog.
    body = std::regex_replace(body, std::regex(R"(\w*_\w+)"), "");  // the names
    EXPECT_EQ(body.find_first_of("0123456789\""), std::string::npos) << body;

}

}  // namespace
