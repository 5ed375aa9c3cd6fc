// Other processes of a Windows test: the INF installer the library starts
// without waiting, and a file held open by a child, as a loaded driver is.
#pragma once

#include <memory>
#include <string>

#include "test_machine.h"

namespace qortest::win32 {

// Waits, up to limitMs, until no Rundll32 runs any more.
void WaitForRundll32(unsigned long limitMs);
// The file held open by a child process (the test program itself, started to
// hold it): it may be read, but not written or deleted. Null when the file
// does not exist or the child cannot hold it; the child ends with the object.
std::unique_ptr<InUse> HoldInChild(const std::string& path);

}  // namespace qortest::win32
