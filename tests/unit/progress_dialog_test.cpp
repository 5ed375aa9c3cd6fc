// The progress dialog's logic, driven tick by tick through a fake window.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "commands/progress_dialog.h"
#include "commands_forwarding_services.h"
#include "frame/parser.h"
#include "test_machine.h"

namespace {

using namespace qor::platform;
using qor::ProgressDialogProc;

struct FakeWindow : DialogWindow {
    std::vector<std::string> captions;
    std::vector<intptr_t> ranges;     // PBM_SETRANGE lParams sent to the bar
    std::vector<uintptr_t> positions;  // PBM_SETPOS wParams sent to the bar
    std::map<uintptr_t, uint32_t> timers;
    bool ended = false;
    intptr_t result = -1;

    void SetCaption(const std::string& text) override { captions.push_back(text); }
    intptr_t SendItemMessage(int item, uint32_t message, uintptr_t wParam,
                             intptr_t lParam) override {
        EXPECT_EQ(item, qor::PROGRESS_BAR_ID);
        if (message == PBM_SETRANGE) ranges.push_back(lParam);
        if (message == PBM_SETPOS) positions.push_back(wParam);
        return 0;
    }
    bool SetTimer(uintptr_t id, uint32_t ms) override {
        timers[id] = ms;
        return true;
    }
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
    EXPECT_EQ(w.ranges, (std::vector<intptr_t>{0x640000}));
    EXPECT_TRUE(w.captions.empty());  // the template's "Setup ..." stays
    EXPECT_FALSE(w.ended);
}

TEST(ProgressDialog, EachTickCountsTheCaptionAndMovesTheBarInTenths) {
    uint32_t steps = 0;
    ProgressDialogProc proc(steps);
    FakeWindow w;
    proc.Handle(w, WM_INITDIALOG, 0, 0);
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
        EXPECT_TRUE(w.captions.empty());
    }
    uint32_t steps = 0;
    ProgressDialogProc proc(steps);
    FakeWindow w;
    EXPECT_EQ(proc.Handle(w, WM_COMMAND, 6000, 0), 0);
    EXPECT_EQ(proc.Handle(w, WM_DESTROY, 0, 0), 0);
    EXPECT_FALSE(w.ended);
}

// Drives the dialog as a modal loop would: three ticks, then Cancel.
struct ThreeTickDialogs : commandstest::ForwardingServices {
    std::vector<int> templates;
    std::vector<std::string> firstCaptions;
    intptr_t DialogBoxParamA(int templateId, DialogProc& proc) override {
        templates.push_back(templateId);
        FakeWindow w;
        proc.Handle(w, WM_INITDIALOG, 0, 0);
        for (int i = 0; i < 3; ++i) proc.Handle(w, WM_TIMER, 1, 0);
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
    qor::StepCounter() = 0;  // as at load
    EXPECT_EQ(parser->RunSetup(), 1);
    EXPECT_EQ(parser->RunSetup(), 1);
    EXPECT_EQ(dialogs.templates, (std::vector<int>{6001, 6001}));
    EXPECT_EQ(dialogs.firstCaptions, (std::vector<std::string>{"Setup... 0", "Setup... 3"}));
    parser.reset();
}

// The Windows build's resource script holds the same template as the data.
TEST(ProgressDialog, TheResourceScriptMatchesTheTemplateData) {
    std::ifstream in(std::string(QOR_SOURCE_DIR) + "/src/platform/win32/qorparse.rc");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    std::string rc = text.str();
    auto has = [&](const std::string& s) { return rc.find(s) != std::string::npos; };
    const qor::DialogTemplate& t = qor::ProgressDialogTemplate();

    char buf[256];
    std::snprintf(buf, sizeof buf, "DIALOG %d, %d, %d, %d", t.x, t.y, t.width, t.height);
    EXPECT_TRUE(has(buf)) << buf;
    EXPECT_TRUE(has(std::string("CAPTION \"") + t.caption + "\""));
    std::snprintf(buf, sizeof buf, "FONT %d, \"%s\"", t.fontPoints, t.fontName);
    EXPECT_TRUE(has(buf)) << buf;
    EXPECT_TRUE(has("#define IDD_PROGRESS " + std::to_string(t.id)));
    EXPECT_TRUE(has("#define IDC_PROGRESS " + std::to_string(qor::PROGRESS_BAR_ID)));

    const std::map<std::string, uint32_t> styleBits = {
        {"WS_POPUP", 0x80000000}, {"WS_VISIBLE", 0x10000000}, {"WS_CAPTION", 0x00C00000},
        {"WS_SYSMENU", 0x00080000}, {"DS_MODALFRAME", 0x80}, {"DS_SETFONT", 0x40},
        {"WS_CHILD", 0x40000000}, {"WS_TABSTOP", 0x00010000}, {"WS_BORDER", 0x00800000}};
    auto stylesIn = [&](const std::string& part) {
        uint32_t bits = 0;
        for (const auto& [name, value] : styleBits)
            if (part.find(name) != std::string::npos) bits |= value;
        return bits;
    };
    size_t style = rc.find("STYLE ");
    ASSERT_NE(style, std::string::npos);
    EXPECT_EQ(stylesIn(rc.substr(style, rc.find('\n', style) - style)), t.style);

    ASSERT_EQ(t.itemCount, 2);
    for (int i = 0; i < t.itemCount; ++i) {
        const qor::DialogItemTemplate& item = t.items[i];
        size_t at = rc.find(std::string("\"") + item.text + "\"");
        ASSERT_NE(at, std::string::npos) << item.text;
        size_t end = rc.find(i + 1 < t.itemCount ? t.items[i + 1].text : "END", at);
        std::string part = rc.substr(at, end - at);
        std::snprintf(buf, sizeof buf, "%d, %d, %d, %d", item.x, item.y, item.width, item.height);
        EXPECT_NE(part.find(buf), std::string::npos) << part;
        EXPECT_EQ(stylesIn(part), item.style) << part;
    }
    EXPECT_TRUE(has("\"Cancel\", IDCANCEL,"));
    EXPECT_TRUE(has("\"Progress1\", IDC_PROGRESS, \"msctls_progress32\""));
}

}  // namespace
