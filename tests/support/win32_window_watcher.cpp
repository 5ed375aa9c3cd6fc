#include "win32_window_watcher.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <thread>

namespace qortest::win32 {

struct WindowWatcher::State {
public:
    State(std::optional<int> dialogTicks, std::string log)
        : ticks_(dialogTicks), log_(std::move(log)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~State() {
        stop_ = true;
        thread_.join();
    }

private:
    struct DialogState {
        std::string caption;
        int ticks = 0;
        bool closing = false;
    };

    static BOOL CALLBACK Visit(HWND window, LPARAM param) {
        auto* self = reinterpret_cast<State*>(param);
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window, &pid);
        if (pid != ::GetCurrentProcessId() || !::IsWindowVisible(window)) return TRUE;
        char cls[64] = {};
        ::GetClassNameA(window, cls, sizeof cls);
        if (std::strcmp(cls, "#32770") != 0) return TRUE;
        self->seen_.insert(window);
        char caption[256] = {};
        ::GetWindowTextA(window, caption, sizeof caption);
        if (::GetDlgItem(window, 6000)) {
            DialogState& state = self->dialogs_[window];
            if (state.caption.empty()) state.caption = caption;
            if (state.caption != caption) {
                state.caption = caption;
                ++state.ticks;
            }
            if (!state.closing && state.ticks >= self->ticks_.value_or(0)) {
                state.closing = true;
                int position = static_cast<int>(::SendDlgItemMessageA(window, 6000, PBM_GETPOS, 0, 0));
                int low = static_cast<int>(::SendDlgItemMessageA(window, 6000, PBM_GETRANGE, TRUE, 0));
                int high = static_cast<int>(::SendDlgItemMessageA(window, 6000, PBM_GETRANGE, FALSE, 0));
                int percent = high > low ? (position - low) * 100 / (high - low) : 0;
                percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
                // Noted before it closes, so that the note is there when
                // RunSetup returns.
                self->Note("dialog 6001 closed: \"" + std::string(caption) + "\" " +
                           std::to_string(percent) + "%");
                ::PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            }
            return TRUE;
        }
        if (self->answered_.insert(window).second) {
            char text[1024] = {};
            ::GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
            std::fprintf(stderr, "%s: %s\n", caption, text);
            self->Note(std::string(caption) + ": " + text);
            ::PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
        return TRUE;
    }

    void Run() {
        while (!stop_) {
            seen_.clear();
            ::EnumWindows(Visit, reinterpret_cast<LPARAM>(this));
            // Forget windows that have gone (a handle may be used again).
            for (auto it = dialogs_.begin(); it != dialogs_.end();)
                it = seen_.count(it->first) ? std::next(it) : dialogs_.erase(it);
            for (auto it = answered_.begin(); it != answered_.end();)
                it = seen_.count(*it) ? std::next(it) : answered_.erase(it);
            ::Sleep(20);
        }
    }

    void Note(const std::string& line) {
        HANDLE h = ::CreateFileA(log_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return;
        std::string text = line + "\n";
        DWORD n = 0;
        ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
        ::CloseHandle(h);
    }

    std::optional<int> ticks_;
    std::string log_;
    std::atomic<bool> stop_{false};
    std::set<HWND> seen_;
    std::map<HWND, DialogState> dialogs_;
    std::set<HWND> answered_;
    std::thread thread_;
};

WindowWatcher::WindowWatcher(std::optional<int> dialogTicks, std::string log)
    : state_(std::make_unique<State>(dialogTicks, std::move(log))) {}

WindowWatcher::~WindowWatcher() = default;

}  // namespace qortest::win32
