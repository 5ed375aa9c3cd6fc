// The emulated machine's registry: one SQLite database (registry.db in the
// machine folder). Keys and value names compare ignoring letter case, each
// letter as its upper case (UpperCodePoint); on a 64-bit machine the 32-bit
// view of HKLM\Software lives under HKLM\Software\Wow6432Node. Every call
// mirrors the Win32 registry call of the same name and returns a Win32
// result code.
//
// The roots as Windows has them: HKEY_CLASSES_ROOT is a view, not a tree of
// its own: its keys are those of HKLM\Software\Classes, found first under
// HKCU\Software\Classes on 2000 and later, and made under HKLM. A key
// found under HKCU is that key (its values, its subkeys): the two are merged
// key by key, and only the root's listing is the union of both.
// HKEY_CURRENT_CONFIG is HKLM\System\CurrentControlSet\Hardware
// Profiles\Current (HKLM\Config\0001 on 9x).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qor::platform::emulated {

// How a system lays out the registry for this 32-bit library.
struct RegistryViews {
    // 64-bit Windows: the 32-bit view of HKLM\Software is Wow6432Node.
    bool is64Bit = false;
    // HKLM\Software\Classes on 64-bit 7 and 2008 R2: one key for both views,
    // but for the subkeys of in-process servers (CLSID, DirectShow,
    // Interface, Media Type, MediaFoundation), which stay redirected. Before
    // (XP x64, 2003 x64, Vista) Classes is redirected, and the registry
    // reflector copies what one view writes below it to the other view (but
    // for those subkeys).
    bool sharedClasses = false;
    // HKEY_CLASSES_ROOT reads HKCU\Software\Classes first (2000 and later).
    bool userClasses = true;
    // HKEY_CURRENT_CONFIG is HKLM\Config\0001 (95, 98, ME).
    bool win9x = false;

    // The views of the system of flag word systemFlags (os_flags.h).
    static RegistryViews Of(uint32_t systemFlags, bool is64Bit);
};

class RegistryStore {
public:
    // Opens the database, creating it with the keys every Windows has when it
    // is new. is64Bit turns on the Wow6432Node redirection of the 32-bit view
    // (the default view of this 32-bit library).
    // A file that is no database, a damaged one or one of a schema version
    // this build does not know (PRAGMA user_version) is not opened: every
    // call then gives ERROR_REGISTRY_CORRUPT (1015); a database that cannot
    // be opened for another reason gives ERROR_REGISTRY_IO_FAILED (1016).
    // Damage met later turns the store into the first kind.
    RegistryStore(const std::string& databaseHostPath, const RegistryViews& views);
    // The views of an XP-era system (the 64-bit one redirects and reflects
    // Classes).
    RegistryStore(const std::string& databaseHostPath, bool is64Bit);
    ~RegistryStore();
    bool IsOpen() const;
    // Why the database cannot be used ("is not a registry database", ...);
    // empty while it can.
    std::string Problem() const;

    long CreateKey(HKEY root, const std::string& subKey, uint32_t access, HKEY& key);
    long OpenKey(HKEY root, const std::string& subKey, uint32_t access, HKEY& key);
    long CloseKey(HKEY key);
    // A key name longer than MAX_KEY_NAME_CHARS characters, or a value name
    // longer than MAX_VALUE_NAME_CHARS, is ERROR_INVALID_PARAMETER; names are
    // counted in characters (UTF-16 units), not bytes.
    long SetValue(HKEY key, const std::string& name, uint32_t type, const void* data,
                  uint32_t size);
    long QueryValue(HKEY key, const std::string& name, uint32_t& type,
                    std::vector<uint8_t>& data);
    long DeleteValue(HKEY key, const std::string& name);
    // Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
    long DeleteKey(HKEY root, const std::string& subKey, uint32_t access);
    long EnumKey(HKEY key, uint32_t index, std::string& name);
    long EnumValue(HKEY key, uint32_t index, std::string& name);

    // The registry, or the key (short or long root name) and everything below
    // it, as .reg text: a "REGEDIT4" file, its text in the machine's ANSI code
    // page as stored. Keys are shown as stored (the Wow6432Node key
    // included); a key asked for under HKCR or HKCC is shown at its home
    // under HKLM (or HKCU), and the whole registry lists neither of them.
    // Empty when the key does not exist.
    std::string Export(const std::string& key);
    // The same text handed to write in pieces of whole lines, as it is made:
    // the registry is never held as text whole. False when the key does not
    // exist or the registry cannot be read (nothing was written then), or
    // when write gave false (it stops there).
    bool Export(const std::string& key, const std::function<bool(const std::string&)>& write);

    // From now on the changes of calls are gathered into batches, one
    // transaction each, instead of one transaction per call: a batch is
    // committed whole or not at all (a process killed before loses it
    // whole), when it holds 10 000 changes or is 50 ms old, when another
    // connection of this process is used or made, and by CommitPending.
    // Until then other programs do not see it, and wait for the write lock.
    // For the engine's own connection, whose owner calls CommitPending
    // before anything else happens.
    void BatchChanges();
    // HoldChanges keeps every later change of this connection in one
    // transaction, however many or old (readers see none of them meanwhile),
    // until EndHeldChanges commits it (keep) or undoes it whole; a file of
    // changes is then carried out whole or not at all. A call that fails
    // meanwhile may leave part of its change in the transaction: the holder
    // of a file of changes undoes it whole then. EndHeldChanges is false
    // when what was to be kept could not be committed (none of it is).
    void HoldChanges();
    bool EndHeldChanges(bool keep);
    // Commits the open batches of every connection of this process.
    static void CommitPending();
    // False when, since the last time it was asked, a batch of changes that
    // their calls reported done could not be committed: those changes are
    // lost (the database holds none of them), and lost (when given) receives
    // each value written or deleted and each key deleted, as the calls named
    // them. A call that itself failed is not among them: its caller knows.
    static bool KeptEverything(std::vector<LostRegistryChange>* lost = nullptr);

    // The root key of a short or long root name ("HKLM",
    // "HKEY_LOCAL_MACHINE", letter case ignored); 0 when it names none.
    static HKEY RootOfName(const std::string& name);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qor::platform::emulated
