// Shows RunSetup's dialog and captures it as a 24-bit bitmap once the bar
// has moved a few steps, then closes it with its Cancel button.
// Usage: qor_dialog_screenshot.exe OUT.bmp [ticks]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

HWND g_dialog = nullptr;

BOOL CALLBACK FindDialog(HWND window, LPARAM) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(window) && ::GetDlgItem(window, 6000)) {
        g_dialog = window;
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI RunSetupThread(LPVOID entry) {
    return static_cast<DWORD>(reinterpret_cast<int(__cdecl*)()>(entry)());
}

bool WriteBitmap(const char* path, HWND window) {
    RECT box{};
    ::GetWindowRect(window, &box);
    int width = box.right - box.left, height = box.bottom - box.top;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as a .bmp file holds it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, box.left, box.top, SRCCOPY);
    ::GdiFlush();
    DWORD stride = (DWORD(width) * 3 + 3) & ~3u;
    DWORD imageSize = stride * DWORD(height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + imageSize;
    info.bmiHeader.biSizeImage = imageSize;
    bool ok = false;
    if (FILE* out = std::fopen(path, "wb")) {
        ok = std::fwrite(&file, sizeof file, 1, out) == 1 &&
             std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
             std::fwrite(bits, 1, imageSize, out) == imageSize;
        ok = std::fclose(out) == 0 && ok;
    }
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.bmp [ticks]\n", argv[0]);
        return 2;
    }
    int ticks = argc > 2 ? std::atoi(argv[2]) : 4;
    char self[MAX_PATH + 1];
    DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string dll = std::string(self, n);
    dll = dll.substr(0, dll.find_last_of('\\')) + "\\QORParse.dll";
    HMODULE library = ::LoadLibraryA(dll.c_str());
    FARPROC runSetup = library ? ::GetProcAddress(library, "RunSetup") : nullptr;
    if (!runSetup) {
        std::fprintf(stderr, "cannot load RunSetup from %s\n", dll.c_str());
        return 1;
    }
    HANDLE thread = ::CreateThread(nullptr, 0, RunSetupThread,
                                   reinterpret_cast<LPVOID>(runSetup), 0, nullptr);
    for (int i = 0; i < 3000 && !g_dialog; ++i) {
        ::EnumWindows(FindDialog, 0);
        ::Sleep(10);
    }
    if (!g_dialog) {
        std::fprintf(stderr, "the dialog did not show\n");
        return 1;
    }
    std::string want = "Setup... " + std::to_string(ticks - 1);
    for (int i = 0; i < ticks * 150; ++i) {
        char caption[64] = {};
        ::GetWindowTextA(g_dialog, caption, sizeof caption);
        if (want == caption) break;
        ::Sleep(10);
    }
    // Shown as the active window, as a user in front of the installer sees it.
    ::SetForegroundWindow(g_dialog);
    ::SendMessageA(g_dialog, WM_NCACTIVATE, TRUE, 0);
    ::Sleep(300);  // the bar is drawn after the caption
    bool ok = WriteBitmap(argv[1], g_dialog);
    ::PostMessageA(::GetDlgItem(g_dialog, IDCANCEL), BM_CLICK, 0, 0);
    ::WaitForSingleObject(thread, 10000);
    DWORD result = 0;
    ::GetExitCodeThread(thread, &result);
    ::CloseHandle(thread);
    ::FreeLibrary(library);
    std::printf("RunSetup returned %lu\n", static_cast<unsigned long>(result));
    return ok && result == 1 ? 0 : 1;
}
