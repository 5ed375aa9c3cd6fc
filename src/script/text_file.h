// Buffered text files over the platform's files.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "script/text_buffer.h"

namespace qor {

// An open file with a buffered line reader (4096-byte buffer) and writer
// (64 KiB buffer).
// The line-end rule of every text the engine reads, from a file or from
// memory: a line feed ends a line; a carriage return ends it together with the
// byte after it, which stays with the line unless it is a line feed.
// The first line end at or after p, or end.
inline const char* FindLineBreak(const char* p, const char* end) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight bytes at a time: a byte equal to LF or CR becomes zero after the
    // XOR, and the lowest flagged byte of the word is the first such byte
    // (the flags above it may be false, never the lowest).
    constexpr uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        const uint64_t lf = word ^ (ONES * '\n'), cr = word ^ (ONES * '\r');
        const uint64_t found = ((lf - ONES) & ~lf & HIGHS) | ((cr - ONES) & ~cr & HIGHS);
        if (found) return p + (__builtin_ctzll(found) >> 3);
        p += 8;
    }
#endif
    while (p < end && *p != '\n' && *p != '\r') ++p;
    return p;
}
#if defined(__SSE2__) && defined(__GNUC__)
// Where the processor compares sixteen bytes at once, texts are split in
// blocks of 64 bytes: FindLineBreaks64 gives which of them are line feeds
// (lf) and carriage returns (cr), one bit a byte, the lowest for p[0].
#define QOR_LINE_BREAK_BLOCKS 1
struct LineBreakBits {
    uint64_t lf = 0;
    uint64_t cr = 0;
};
inline LineBreakBits FindLineBreaks64(const char* p) {
    typedef char Bytes16 __attribute__((vector_size(16)));
    const Bytes16 lf = {'\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n',
                        '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n'};
    const Bytes16 cr = {'\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r',
                        '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r'};
    LineBreakBits bits;
    for (int i = 0; i < 4; ++i) {
        Bytes16 v;
        std::memcpy(&v, p + 16 * i, 16);
        const uint64_t isLf = uint32_t(__builtin_ia32_pmovmskb128(Bytes16(v == lf)));
        const uint64_t isCr = uint32_t(__builtin_ia32_pmovmskb128(Bytes16(v == cr)));
        bits.lf |= isLf << (16 * i);
        bits.cr |= isCr << (16 * i);
    }
    return bits;
}
#endif
// The byte taken after a carriage return.
inline void TakeAfterCarriageReturn(char next, std::string& line) {
    if (next != '\n') line.push_back(next);
}

class TextFile {
public:
    TextFile() = default;
    ~TextFile() { Close(); }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Opens for reading and writing without cutting; creates the file empty
    // when it does not exist. False when it can be neither opened nor created.
    bool Open(const std::string& path);
    // Opens an existing file for reading only; false when missing.
    bool OpenForReading(const std::string& path);
    // Creates the file empty, replacing any file of that name; false when it
    // cannot be created. Each opener closes what was open first.
    bool Create(const std::string& path);
    bool IsOpen() const { return file_ != nullptr; }
    const std::string& Path() const { return path_; }

    // Back to the start of the file, for reading or writing (pending writes
    // are flushed first). False when no file is open or the seek fails.
    bool Rewind();
    // The next line without its line end. A carriage return ends a line too,
    // and the byte after it is taken as the line end: a line feed is dropped,
    // any other byte becomes the last character of the line. False at the end
    // of the file (the line is then empty).
    bool ReadLine(std::string& line);
    // Appends the bytes from the read position to the end of the file to
    // bytes, read in large blocks with room made for the file's size first.
    // False on a read error (what was read stays in bytes).
    bool ReadRest(TextBuffer& bytes);
    // Appends text at the write position (buffered); no line end is added.
    // False when no file is open or a write of this file has failed since it
    // was opened: the failure sticks until Close.
    bool Write(std::string_view text);
    // Hands the buffered text to the file; false as Write.
    bool Flush();
    // Flushes and cuts the file at the end of what was written; false when
    // either fails.
    bool TruncateHere();
    // Flushes and closes; false when nothing was open or what was written
    // did not all reach the file.
    bool Close();

    // Appends the lines from the read position to the end of the file to
    // lines, with ReadLine's rules.
    void ReadLines(std::vector<std::string>& lines);
    // Appends the lines of a whole file to lines with the reader's rules;
    // false when it cannot be opened (a missing file is not created).
    static bool ReadAllLines(const std::string& path, std::vector<std::string>& lines);
    // The same for a file that is created empty when missing (Open); false
    // when it can be neither opened nor created.
    static bool ReadOrCreateAllLines(const std::string& path, std::vector<std::string>& lines);

private:
    // Closes what was open and opens path with the access and disposition of
    // CreateFileA, shared for reading and writing; false when it fails.
    bool OpenWith(const std::string& path, uint32_t access, uint32_t disposition);
    bool FillBuffer();
    bool NextByte(char& c);

    std::unique_ptr<platform::File> file_;
    std::string path_;
    std::vector<char> readBuffer_;
    size_t readPos_ = 0;
    size_t readEnd_ = 0;
    bool eof_ = false;
    std::string writeBuffer_;
    bool writeFailed_ = false;
};

}  // namespace qor
