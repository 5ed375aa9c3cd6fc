// Feeds arbitrary INF text to both driver INF queries.
//
// Input: one control byte, then the hardware identifier, a NUL, and the INF
// text (without a NUL the whole rest is the text and the identifier is empty).
// The control byte picks the flag word. Besides "no crash, no hang" it checks
// that the two queries agree on the adapter's install section where they
// name the model section alike, and that the same text saved as UTF-16 reads
// as the same lines as the ANSI file, which read as the TextFile reader reads
// (less a UTF-8 byte-order mark, which the INF reading drops). The machine's
// INF installer reads the text too: the section it chooses is one it lists.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_machine.h"
#include "inf/inf_file.h"
#include "inf/inf_queries.h"
#include "inf/inf_rules.h"
#include "platform/emulated/programs/inf_installer.h"
#include "script/text_file.h"

namespace {

using qorfuzz::Check;
using qorfuzz::Save;

constexpr uint32_t FLAGS[] = {0x900, 0x4100, 0x10100, 0x0, 0x2, 0x10000, 0x4000, 0x84100};
const std::string ANSI_PATH = "C:\\drv\\ansi.inf";
const std::string WIDE_PATH = "C:\\drv\\wide.inf";

// Windows-1252 bytes 0x80..0x9F as characters; the five undefined bytes stand
// for the control characters of the same value.
constexpr uint16_t CP1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string Utf16Of(const std::string& ansi) {
    std::string wide = "\xFF\xFE";
    for (char c : ansi) {
        uint8_t b = uint8_t(c);
        uint16_t u = b >= 0x80 && b <= 0x9F ? CP1252_HIGH[b - 0x80] : b;
        wide.push_back(char(u & 0xFF));
        wide.push_back(char(u >> 8));
    }
    return wide;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qorfuzz::UseScratchMachine("qorfuzzinf", {"C:\\drv"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint32_t flags = FLAGS[data[0] & 0x7];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t nul = input.find('\0');
    const std::string hardwareId = nul == std::string::npos ? std::string() : input.substr(0, nul);
    const std::string text = nul == std::string::npos ? input : input.substr(nul + 1);
    Check(Save(ANSI_PATH, text));

    std::string section;
    const int found = qor::FindInstallSection(ANSI_PATH, hardwareId, section);
    Check(found == (section.empty() ? 0 : 1));

    std::string answer;
    for (const char* query : {"Manufacturer", "InstallSection", "Services", "DeviceDesc", "x"}) {
        const int result = qor::QueryInfData(ANSI_PATH, hardwareId.c_str(), query, answer, flags);
        Check(result == (answer.empty() ? 0 : 1));
    }
    qor::QueryInfData(ANSI_PATH, nullptr, hardwareId, answer, flags);

    std::vector<std::string> lines, readerLines;
    Check(qor::ReadInfLines(ANSI_PATH, lines));
    size_t manufacturer = qor::FindManufacturerLine(lines);
    // Without an identifier the data query is a key query: nothing to compare.
    if (manufacturer != qor::INF_NONE && !qor::CutHardwareId(hardwareId).empty()) {
        std::string decoration;
        const std::string plain = qor::PlainModelSectionName(lines[manufacturer]);
        if (plain == qor::DecoratedModelSectionName(lines[manufacturer], flags, decoration)) {
            qor::QueryInfData(ANSI_PATH, hardwareId.c_str(), "InstallSection", answer, flags);
            Check(answer == section);
        }
    }

    namespace emu = qor::platform::emulated;
    const std::vector<emu::InstallSectionChoice> sections = emu::InfSections(text);
    std::vector<std::string> named = {hardwareId};
    if (!sections.empty()) named.push_back(sections.front().name);
    for (const std::string& name : named) {
        const emu::InstallSectionChoice chosen = emu::ChooseInstallSection(text, name, flags);
        bool listed = chosen.name.empty() && chosen.line == 0;
        for (const emu::InstallSectionChoice& s : sections)
            listed = listed || (s.name == chosen.name && s.line == chosen.line && s.line >= 1);
        Check(listed);
    }
    // Without the NT bit the name as given is the only one tried.
    if (!sections.empty() && !(flags & 0x100))
        Check(emu::ChooseInstallSection(text, sections.front().name, flags).line == sections.front().line);

    // Line reading: the ANSI file as the reader reads it, the UTF-16 twin alike.
    const bool looksWide = text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') ||
                                                 (text[0] == '\xFE' && text[1] == '\xFF'));
    if (!looksWide) {
        // A UTF-8 mark is dropped by the INF reading, not by the plain reader,
        // and has no place in the UTF-16 twin.
        const bool utf8Mark = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
        Check(qor::TextFile::ReadAllLines(ANSI_PATH, readerLines));
        if (utf8Mark && text.size() == 3) readerLines.clear();
        else if (utf8Mark) readerLines.front().erase(0, 3);
        Check(lines == readerLines);
        Check(Save(WIDE_PATH, Utf16Of(utf8Mark ? text.substr(3) : text)));
        std::vector<std::string> wideLines;
        Check(qor::ReadInfLines(WIDE_PATH, wideLines));
        Check(wideLines == lines);
    }
    return 0;
}
