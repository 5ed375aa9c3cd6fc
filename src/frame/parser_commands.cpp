// The parser's side of the interfaces through which the commands and the
// uninstall log reach each other.
#include "frame/parser.h"
#include "uninstall/inf_writer.h"

namespace qor {

int CSetupINIParser::RecordChange(const std::string& kind, const std::string& text, int flags) {
    return AddUninstallEntry(IN_MEMORY_LOG_NAME, kind, text, nullptr, flags);
}

void CSetupINIParser::DeferCopyInPlace(const std::string& workCopy,
                                       const std::string& destinationFolder) {
    if (uninstall.infWriter) uninstall.infWriter->AddCopyInPlace(workCopy, destinationFolder);
}

void CSetupINIParser::DeferDelete(const std::string& path) {
    if (uninstall.infWriter) uninstall.infWriter->AddDeferredDelete(path);
}

int CSetupINIParser::ReplayEntries(const std::string& sectionName, int mode) {
    return script.replaySections ? ReplaySection(*script.replaySections, sectionName, mode) : 1;
}

}  // namespace qor
