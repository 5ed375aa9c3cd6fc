#include "platform/emulated/emulated_services.h"

namespace qor::platform::emulated {

int EmulatedServices::MessageBoxA(const std::string& text, const std::string& caption, uint32_t type) {
    return IDOK;
}
uintptr_t EmulatedServices::FindWindowA(const std::string&) { return 0; }
uintptr_t EmulatedServices::GetWindow(uintptr_t, uint32_t) { return 0; }
intptr_t EmulatedServices::GetWindowLongA(uintptr_t, int) { return 0; }
bool EmulatedServices::PostMessageA(uintptr_t, uint32_t, uintptr_t, intptr_t) { return false; }
intptr_t EmulatedServices::DialogBoxParamA(int templateId, DialogProc& proc) { return 0; }

}  // namespace qor::platform::emulated
