// .reg files, as the registry editor writes and reads them: "REGEDIT4"
// files in the machine's ANSI code page, and "Windows Registry Editor
// Version 5.00" files in UTF-16 LE with a byte-order mark (a 5.00 file
// without the mark, as older exports of this machine wrote, is read as
// ANSI). A file an editor saved as UTF-8 with a byte-order mark, which no
// registry editor writes, is read as UTF-8. Keys are added with "[key]" and
// deleted with their whole tree by "[-key]"; values are set with
// "name"=data (or @=data for the default value) and deleted with "name"=-.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::platform::emulated {

class RegistryStore;

struct RegFileEntry {
    enum Kind { KEY, DELETE_KEY, VALUE, DELETE_VALUE };
    Kind kind = KEY;
    std::string key;   // root (short or long name) and path, as written
    std::string name;  // value name; empty for the default value
    uint32_t type = 0;
    std::vector<uint8_t> data;
    int line = 0;
};

// Takes one entry; false stops the reading (the taker says why).
using RegFileSink = std::function<bool(const RegFileEntry&)>;

// Reads .reg bytes fed in pieces of any size, handing each entry on as soon
// as its line is complete: what it holds is the longest line, never the
// file. The encoding is told by the first bytes (see above); UTF-16 text is
// taken into codePage (the machine's). Linear in the size of the file.
class RegFileReader {
public:
    explicit RegFileReader(int codePage = 1252) : codePage_(codePage) {}
    // False on the first line not of the format, with Error() "line N: ..."
    // (or about the header), or when take stopped it; nothing is taken after.
    bool Feed(std::string_view bytes, const RegFileSink& take);
    // The end of the file: its last line, and the header's check when the
    // file held no line but blank ones.
    bool Finish(const RegFileSink& take);
    const std::string& Error() const { return error_; }
    // The file began with a UTF-8 byte-order mark.
    bool Utf8Marked() const { return encoding_ == UTF8; }

private:
    enum Encoding { UNKNOWN, ANSI, UTF8, UTF16 };
    bool RawLine(std::string_view raw, const RegFileSink& take);
    bool LogicalLine(const RegFileSink& take);
    bool Fail(int line, const std::string& message);

    int codePage_;
    Encoding encoding_ = UNKNOWN;
    bool failed_ = false;
    std::string error_;
    std::string buffer_;   // bytes of a line not yet complete
    size_t scanned_ = 0;   // of buffer_, searched for a line end already
    int number_ = 0;       // physical lines read
    std::string pending_;  // the logical line being joined
    int pendingNumber_ = 0;
    bool havePending_ = false;
    bool continued_ = false;  // pending_ goes on in the next line
    bool joinable_ = false;   // pending_ is a hex value, which may go on
    bool headerSeen_ = false;
    bool wideHeader_ = false;
    bool inKey_ = false;
    RegFileEntry entry_;  // reused: its key stays that of the last [key]
};

// Parses a whole .reg file; a UTF-16 file's text is taken into codePage
// (the machine's). False with a message "line N: ..." (or about the header)
// when any line is not of the format; entries then hold nothing. Linear in
// the size of the file.
bool ParseRegFile(const std::string& bytes, std::vector<RegFileEntry>& entries,
                  std::string& error, int codePage = 1252);

// Carries the entries out on the registry, keys named as they are stored (a
// Wow6432Node in a path is taken as written, as the export shows it), in one
// transaction: false with a message naming the line of the first entry that
// failed, and then none of them is done.
bool ApplyRegFile(RegistryStore& registry, const std::vector<RegFileEntry>& entries,
                  std::string& error);

// Reads a .reg file from read (which fills up to size bytes and gives how
// many, 0 at the end, -1 when it cannot read) and carries each entry out as
// it is read, all in one transaction as ApplyRegFile: a line refused, a
// change that fails or a read that fails undoes the whole file. entries
// counts the entries carried out; utf8Marked tells a UTF-8 byte-order mark.
// Memory does not grow with the file.
bool ImportRegFile(RegistryStore& registry, const std::function<long(char*, size_t)>& read,
                   size_t& entries, bool& utf8Marked, std::string& error, int codePage = 1252);

}  // namespace qor::platform::emulated
