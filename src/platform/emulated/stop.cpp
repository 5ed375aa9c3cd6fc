#include "platform/emulated/stop.h"

#include <poll.h>

#include <cstdlib>

#include "platform/emulated/emulated_services.h"

namespace qor::platform::emulated {

int StopDescriptor() {
    static const int fd = [] {
        const char* text = std::getenv("QOR_STOP_FD");
        if (!text || !*text) return -1;
        char* end = nullptr;
        long n = std::strtol(text, &end, 10);
        return *end || n < 0 || n > 1 << 20 ? -1 : int(n);
    }();
    return fd;
}

bool StopRequested() {
    int fd = StopDescriptor();
    if (fd < 0) return false;
    // Nothing reads what was written: once readable, it stays so.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP));
}

bool RefuseWhenStopped() {
    if (!StopRequested()) return false;
    SetError(ERROR_CANCELLED_CODE);
    return true;
}

}  // namespace qor::platform::emulated
