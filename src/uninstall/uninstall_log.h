// The section-list toolkit behind the uninstall log: finding, creating and
// clearing sections, testing for a line, quoting an entry, and writing a
// whole list back to its file.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expr/command_codes.h"
#include "platform/platform.h"
#include "script/section_list.h"

namespace qor {

// First section whose header equals name ignoring letter case, or null (also
// for a null list).
ListSection* FindListSection(SectionList* list, std::string_view name);
// 1 when some line of the section, header included, equals text once both
// are trimmed of blanks at both ends; else 0.
int ListContainsLine(const ListSection& section, std::string_view text);
// Without a parent: the section of that name, appended when missing, emptied
// (with the sections it names) when it exists and reset is non-zero.
// With a parent: the parent is found or made, gets the name in double quotes
// as an entry unless it already has it, and the section is found or made and
// always emptied. Null for a null list or an empty name.
// Entries that clearing took out, by section, in the order they were taken;
// the views stay valid while the list lives (its text is kept).
using TakenEntries = std::vector<std::pair<const ListSection*, std::vector<std::string_view>>>;

ListSection* AddListSection(SectionList* list, const std::string& name, const char* parent,
                            int reset, TakenEntries* taken = nullptr);
// The kind section that record names for kind. A record without a line for
// the kind gets one naming "[" + recordName + "." + kind + "]", and that
// section is made, or emptied when it exists and reset is non-zero. Null
// when the record's line for the kind has no "=" or names no section.
// The record's line is found by a substring test: the kind "Delete" takes
// the line of "DeleteFile". Loose, but logs on disk were written with it.
ListSection* KindSectionOf(SectionList& list, ListSection& record, const std::string& kind,
                           const std::string& recordName, int reset);
// Removes the entries of the named section and, first, those of every section
// that an entry names in brackets (comments excepted). Headers and sections
// stay; a section already being cleared further up is not cleared again.
// With taken, each cleared section's entries are moved there, not dropped.
void ClearListSection(SectionList& list, const std::string& name, TakenEntries* taken = nullptr);
// The text from the first "[" to the first "]" after it, both included; empty
// when either is missing.
std::string BracketedPart(std::string_view line);
// The text trimmed of blanks and put in double quotes, unless it already
// begins with a double quote and ends with its last one.
std::string EnsureQuoted(const std::string& text);
// Writes the list to path: sections and lines in order, each line as stored
// with CR LF, lines blank after trimming skipped, an empty line before every
// header. The text goes to a file beside path that then replaces it, so the
// old file is either kept whole or replaced whole. 1 when written, else 0.
int WriteSectionList(const SectionList& list, const std::string& path);
// Puts text in place of the file at path: written to path + ".tmp" (held
// locked meanwhile), forced to the disk when toDisk, then moved over path.
// False when any step fails; the old file is then as it was and the
// temporary is gone.
bool ReplaceFileText(const std::string& path, const std::string& text, bool toDisk);

// The same for a text written piece by piece: Write hands pieces over (they
// reach the temporary in large blocks), Commit puts the whole in place. A
// replacement destroyed without Commit removes its temporary.
class FileReplacement {
public:
    explicit FileReplacement(const std::string& path);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // False once a write has failed, or when the temporary could not be made.
    bool Write(std::string_view text);
    // Forced to the disk when toDisk, then moved over path. False when any
    // step fails (GetLastError tells why); the old file is then as it was.
    bool Commit(bool toDisk);

private:
    bool FlushBuffer();
    void Discard();

    std::string path_;
    std::string temporary_;
    std::unique_ptr<platform::File> out_;
    std::string buffer_;
    bool failed_ = false;
};

}  // namespace qor
