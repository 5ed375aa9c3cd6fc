// The machine as the first test found it: drive C: (the test folders and the
// user profiles left out) and the registry keys that scripts write below.
// Every test leaves the machine so again, whatever it added or changed.
#pragma once

#include <memory>

namespace qortest::win32 {

// Takes the baseline, once per program; later calls do nothing.
void TakeBaseline();
// Removes what was added to drive C: since the baseline and puts back the
// small files of the Windows folder that changed.
void RestoreFiles();
// The same for the registry's watched keys: new keys go, values come back.
void RestoreRegistry();

// Tells whether anything below the watched keys changed since it was made
// (the registry is large: it is compared only when something changed).
class RegistryWatch {
public:
    RegistryWatch();
    ~RegistryWatch();
    RegistryWatch(const RegistryWatch&) = delete;
    RegistryWatch& operator=(const RegistryWatch&) = delete;
    bool Changed() const;

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

}  // namespace qortest::win32
