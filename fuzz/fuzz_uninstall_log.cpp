// Feeds arbitrary uninstall-log text to the section-list reader and writer,
// to the record that a parse opens in it, to adding an entry, and to the
// uninstall replay.
//
// Input: one control byte, then the log text, then optionally a NUL byte and
// the text of a journal a killed load left beside the log. The control byte picks the
// record name of the replay and of the added entry, the one kind of command
// that may act in the replay (never Execute: no program is started), and the
// new-record flag. The machine is sandboxed: nothing of the host is reachable.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "frame/parser.h"
#include "fuzz_machine.h"
#include "platform/platform.h"
#include "script/section_list.h"
#include "script/text.h"
#include "script/text_file.h"
#include "uninstall/uninstall_log.h"

namespace {

namespace platform = qor::platform;
using qorfuzz::Check;
using qorfuzz::Save;

const std::string LOG = "C:\\Logs\\fuzz.ini";
const std::string COPY = "C:\\Logs\\copy.ini";
const std::string COPY2 = "C:\\Logs\\copy2.ini";
constexpr const char* RECORDS[] = {nullptr, "[QOR_0]", "[QOR_1]", "[Start]"};
constexpr const char* FILTERS[] = {"DeleteFile", "DeleteReg", "WriteReg", "WriteProfile"};
constexpr const char* KINDS[] = {"DeleteFile", "Delete", "=", "]"};

qor::CSetupINIParser* parser = nullptr;

std::string Load(const std::string& path) {
    std::string text;
    auto file = platform::Active().CreateFileA(path, platform::GENERIC_READ, 0,
                                               platform::OPEN_EXISTING);
    if (!file) return "<missing>";
    char buffer[4096];
    uint32_t got = 0;
    while (file->Read(buffer, sizeof buffer, got) && got > 0) text.append(buffer, got);
    return text;
}

// A list as read: headers first, no two equal trimmed lines in a section.
void CheckList(const qor::SectionList& list) {
    for (const qor::ListSection& section : list.Sections()) {
        Check(!section.empty());
        Check(qor::IsSectionHeader(section[0], ' '));
        std::unordered_set<std::string_view> seen;
        for (std::string_view line : section) Check(seen.insert(qor::TrimmedView(line)).second);
    }
}

// The parse's work folder goes again at once: a long run would otherwise
// fill the temporary folder with them.
void DropWorkFolder() {
    platform::Active().RemoveDirectoryA(parser->script.workFolder);
    platform::Active().DeleteFileA(parser->script.placeholderFile);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qorfuzz::UseScratchMachine("qorfuzzlog");
    parser = new qor::CSetupINIParser();  // lives for the whole run, as in the library
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string journal;
    if (size_t nul = text.find('\0'); nul != std::string::npos) {
        journal = text.substr(nul + 1);
        text.resize(nul);
    }
    platform::Services& os = platform::Active();
    // A replay may have deleted these (it prunes the folders it empties).
    for (const char* folder : {"C:\\WINDOWS", "C:\\WINDOWS\\system32", "C:\\WINDOWS\\Temp", "C:\\Logs"})
        os.CreateDirectoryA(folder);
    Check(Save(LOG, text));

    // Reading and writing: the written form is a fixed point of read + write.
    qor::SectionList list;
    Check(qor::ReadSectionList(list, LOG));
    CheckList(list);
    Check(qor::WriteSectionList(list, COPY) == 1);
    qor::SectionList again;
    Check(qor::ReadSectionList(again, COPY));
    CheckList(again);
    Check(qor::WriteSectionList(again, COPY2) == 1);
    Check(Load(COPY) == Load(COPY2));
    Check(again.Count() <= list.Count());

    // The record a parse opens in this log (merging the journal first), then
    // an entry added to the file.
    if (!journal.empty()) Check(Save(LOG + ".journal", journal));
    parser->InitialiseParse("");
    parser->script.uninstallLogPath = LOG;
    parser->OpenUninstallRecord(control & 1);
    Check(parser->uninstall.uninstallRecordName.rfind("QOR_", 0) == 0);
    // With the new-record flag the record is made afresh; without it, a
    // record the log already lists is used as it is (its section may then be
    // missing, and entries for it are refused below).
    if (control & 1)
        Check(parser->uninstall.uninstallLog->Find("[" + parser->uninstall.uninstallRecordName + "]") != nullptr);
    const char* record = RECORDS[(control >> 1) & 3];
    const int added = parser->AddUninstallEntry("QORUNINSTLOG", KINDS[(control >> 3) & 3],
                                                "C:\\fuzz\\x.dll", record, 1);
    Check(added == 0 || added == 1);
    const int toFile =
        parser->AddUninstallEntry(LOG, KINDS[(control >> 3) & 3], "C:\\fuzz\\y.dll", record, 1);
    Check(toFile == 0 || toFile == 1);
    parser->FinaliseParse();
    DropWorkFolder();
    // The journal was merged into the log and is gone, and so is the parse's own.
    Check(os.FindFiles(LOG + ".journal*").empty());

    // The replay of the log, with one kind of command acting.
    parser->InitialiseParse("");
    const int replayed = parser->RunUninstall(LOG, "[Start]", RECORDS[(control >> 5) & 3],
                                              FILTERS[(control >> 6) & 3]);
    Check(replayed == 0 || replayed == 1);
    parser->FinaliseParse();
    DropWorkFolder();
    return 0;
}
