// The progress dialog as a real window: the template in QORParse.dll, and
// RunSetup's modal dialog with its timer, caption and bar, closed each way a
// user closes it.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "win32_support.h"

namespace {

std::string DllPath() {
    std::string self = qorwin::SelfPath();
    return self.substr(0, self.find_last_of('\\')) + "\\QORParse.dll";
}

// ------------------------------------------------------------- the template

// Reads a dialog template (the DLGTEMPLATE form, not DLGTEMPLATEEX).
class TemplateReader {
public:
    TemplateReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool Ok() const { return ok_; }
    uint16_t Word() {
        if (end_ - p_ < 2) {
            ok_ = false;
            return 0;
        }
        uint16_t w = uint16_t(p_[0] | p_[1] << 8);
        p_ += 2;
        return w;
    }
    uint32_t Dword() {
        uint32_t low = Word();
        return low | uint32_t(Word()) << 16;
    }
    int16_t Short() { return static_cast<int16_t>(Word()); }
    std::string Text() {
        std::string out;
        while (uint16_t c = Word()) out += c < 128 ? char(c) : '?';
        return out;
    }
    // A name or an ordinal: "#n" for an ordinal.
    std::string NameOrOrdinal() {
        uint16_t first = Word();
        if (first == 0) return {};
        if (first == 0xFFFF) return "#" + std::to_string(Word());
        p_ -= 2;
        return Text();
    }
    void AlignDword(const uint8_t* base) {
        while ((p_ - base) % 4) ++p_;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    bool ok_ = true;
};

struct Item {
    uint32_t style;
    int x, y, cx, cy;
    int id;
    std::string cls, text;
};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(ProgressDialogTemplate, TheLibraryHoldsDialog6001ItemForItem) {
    HMODULE dll = ::LoadLibraryExA(DllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(dll) << DllPath();
    HRSRC found = ::FindResourceA(dll, MAKEINTRESOURCEA(6001), MAKEINTRESOURCEA(5));  // RT_DIALOG
    ASSERT_TRUE(found);
    auto* data = static_cast<const uint8_t*>(::LockResource(::LoadResource(dll, found)));
    ASSERT_TRUE(data);
    TemplateReader r(data, ::SizeofResource(dll, found));

    EXPECT_EQ(r.Dword(), 0x90C800C0u);  // popup, visible, caption, system menu, modal frame, font
    EXPECT_EQ(r.Dword(), 0u);
    int count = r.Word();
    int x = r.Short(), y = r.Short(), cx = r.Short(), cy = r.Short();
    EXPECT_EQ(count, 2);
    EXPECT_EQ((std::vector<int>{x, y, cx, cy}), (std::vector<int>{0, 0, 187, 75}));
    EXPECT_EQ(r.NameOrOrdinal(), "");  // no menu
    EXPECT_EQ(r.NameOrOrdinal(), "");  // the standard dialog class
    EXPECT_EQ(r.Text(), "Setup ...");
    EXPECT_EQ(r.Word(), 10);
    EXPECT_EQ(r.Text(), "System");

    std::vector<Item> items;
    for (int i = 0; i < count && r.Ok(); ++i) {
        r.AlignDword(data);
        Item item;
        item.style = r.Dword();
        r.Dword();
        item.x = r.Short();
        item.y = r.Short();
        item.cx = r.Short();
        item.cy = r.Short();
        item.id = r.Word();
        item.cls = r.NameOrOrdinal();
        item.text = r.NameOrOrdinal();
        r.Word();  // no creation data
        items.push_back(item);
    }
    ASSERT_TRUE(r.Ok());
    ASSERT_EQ(items.size(), 2u);
    // The Cancel button: the predefined button class (0x80).
    EXPECT_EQ(items[0].id, IDCANCEL);
    EXPECT_EQ(items[0].cls, "#128");
    EXPECT_EQ(items[0].text, "Cancel");
    EXPECT_EQ(items[0].style, 0x50010000u);
    EXPECT_EQ((std::vector<int>{items[0].x, items[0].y, items[0].cx, items[0].cy}),
              (std::vector<int>{67, 46, 50, 14}));
    // The bar. Class names are matched ignoring case, and the resource
    // compiler writes this one in capitals.
    EXPECT_EQ(items[1].id, 6000);
    EXPECT_EQ(Lower(items[1].cls), "msctls_progress32");
    EXPECT_EQ(items[1].text, "Progress1");
    EXPECT_EQ(items[1].style, 0x50800000u);
    EXPECT_EQ((std::vector<int>{items[1].x, items[1].y, items[1].cx, items[1].cy}),
              (std::vector<int>{15, 24, 154, 9}));
    ::FreeLibrary(dll);
}

// ------------------------------------------------------------- the live dialog

BOOL CALLBACK FindProgressDialog(HWND window, LPARAM param) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    char cls[32] = {};
    ::GetClassNameA(window, cls, sizeof cls);
    if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(window) &&
        std::strcmp(cls, "#32770") == 0 && ::GetDlgItem(window, 6000)) {
        *reinterpret_cast<HWND*>(param) = window;
        return FALSE;
    }
    return TRUE;
}

HWND WaitForDialog(DWORD limitMs) {
    for (DWORD waited = 0; waited < limitMs; waited += 10) {
        HWND found = nullptr;
        ::EnumWindows(FindProgressDialog, reinterpret_cast<LPARAM>(&found));
        if (found) return found;
        ::Sleep(10);
    }
    return nullptr;
}

std::string Caption(HWND window) {
    char text[128] = {};
    ::GetWindowTextA(window, text, sizeof text);
    return text;
}

// Waits for the first caption other than before; empty on time-out.
std::string NextCaption(HWND window, const std::string& before, DWORD limitMs) {
    for (DWORD waited = 0; waited < limitMs; waited += 10) {
        std::string now = Caption(window);
        if (now != before && ::IsWindow(window)) return now;
        ::Sleep(10);
    }
    return {};
}

int BarPosition(HWND window) {
    return static_cast<int>(::SendDlgItemMessageA(window, 6000, PBM_GETPOS, 0, 0));
}

// QORParse.dll loaded with its work folders in a folder of the test's own,
// and RunSetup run on a thread of its own, as the installer's modal call.
class RunSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp_ = qorwin::FreshFolder("dialog");
        char old[MAX_PATH + 1] = {};
        hadTmp_ = ::GetEnvironmentVariableA("TMP", old, MAX_PATH) != 0;
        oldTmp_ = old;
        ::SetEnvironmentVariableA("TMP", temp_.c_str());
        dll_ = ::LoadLibraryA(DllPath().c_str());
        ASSERT_TRUE(dll_) << DllPath();
        runSetup_ = reinterpret_cast<int(__cdecl*)()>(
            reinterpret_cast<void*>(::GetProcAddress(dll_, "RunSetup")));
        ASSERT_TRUE(runSetup_);
    }
    void TearDown() override {
        if (thread_.joinable()) {
            if (HWND w = WaitForDialog(0)) ::PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
            thread_.join();
        }
        if (dll_) ::FreeLibrary(dll_);
        ::SetEnvironmentVariableA("TMP", hadTmp_ ? oldTmp_.c_str() : nullptr);
        qorwin::RemoveTree(temp_);
    }
    // Starts RunSetup and gives its dialog, once it shows.
    HWND Open() {
        done_ = false;
        result_ = 0;
        thread_ = std::thread([this] {
            result_ = runSetup_();
            done_ = true;
        });
        return WaitForDialog(10000);
    }
    // Waits until RunSetup has returned; its result, or -1 on time-out.
    int Closed() {
        for (int i = 0; i < 500 && !done_; ++i) ::Sleep(10);
        if (!done_) return -1;
        thread_.join();
        return result_;
    }

    std::string temp_, oldTmp_;
    bool hadTmp_ = false;
    HMODULE dll_ = nullptr;
    int(__cdecl* runSetup_)() = nullptr;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<int> result_{0};
};

TEST_F(RunSetupTest, OpensCentredWithTheTemplateCaptionAndClosesEveryStandardWay) {
    struct Way {
        const char* name;
        void (*close)(HWND dialog);
    };
    const Way ways[] = {
        {"the Cancel button",
         [](HWND d) { ::PostMessageA(::GetDlgItem(d, IDCANCEL), BM_CLICK, 0, 0); }},
        {"the Escape key",
         [](HWND d) {
             ::PostMessageA(::GetDlgItem(d, IDCANCEL), WM_KEYDOWN, VK_ESCAPE, 0);
         }},
        {"the Enter key",
         [](HWND d) { ::PostMessageA(::GetDlgItem(d, IDCANCEL), WM_KEYDOWN, VK_RETURN, 0); }},
        {"the close box", [](HWND d) { ::PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        HWND dialog = Open();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(Caption(dialog), "Setup ...");
        char cls[64] = {};
        ::GetClassNameA(::GetDlgItem(dialog, 6000), cls, sizeof cls);
        EXPECT_EQ(Lower(cls), "msctls_progress32");
        EXPECT_EQ(::SendDlgItemMessageA(dialog, 6000, PBM_GETRANGE, FALSE, 0), 100)
            << "the bar runs from 0 to 100";
        RECT box{}, area{};
        ::GetWindowRect(dialog, &box);
        ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
        EXPECT_NEAR((box.left + box.right) / 2, (area.left + area.right) / 2, 1);
        EXPECT_NEAR((box.top + box.bottom) / 2, (area.top + area.bottom) / 2, 1);
        way.close(dialog);
        EXPECT_EQ(Closed(), 1);
        EXPECT_FALSE(::IsWindow(dialog));
    }
}

TEST_F(RunSetupTest, EachSecondTheCaptionCountsAndTheBarStepsByTenAcrossCalls) {
    HWND dialog = Open();
    ASSERT_TRUE(dialog);
    std::string caption = Caption(dialog);
    EXPECT_EQ(caption, "Setup ...");
    for (int tick = 0; tick < 3; ++tick) {
        SCOPED_TRACE(tick);
        DWORD before = ::GetTickCount();
        caption = NextCaption(dialog, caption, 3000);
        EXPECT_EQ(caption, "Setup... " + std::to_string(tick));
        if (tick > 0) {
            EXPECT_GE(::GetTickCount() - before, 700u) << "one tick a second";
        }
        ::Sleep(100);
        EXPECT_EQ(BarPosition(dialog), tick * 10);
    }
    ::PostMessageA(::GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    ASSERT_EQ(Closed(), 1);

    // The count lives as long as the library: the next dialog goes on.
    dialog = Open();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(Caption(dialog), "Setup ...");
    EXPECT_EQ(NextCaption(dialog, "Setup ...", 3000), "Setup... 3");
    ::Sleep(100);
    EXPECT_EQ(BarPosition(dialog), 30);
    ::PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(Closed(), 1);
}

}  // namespace
