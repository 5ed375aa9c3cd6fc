// The condition test behind every script line, and the system and colour
// depth names it tests against.
//
// CSetupINIParser::TestCondition(conditionText, lineText) (declared in
// frame/parser.h) takes up to eight fields off a copy of conditionText with
// NextField, each trimmed of blanks:
//   1 system names, 2 hardware names (true while no hardware key is set),
//   3 colour depths, 4 switch (1/TRUE or a non-zero expression),
//   5 "RunOnce" (true on the first run only), 6 "ISExec" (defers the line),
//   7 "REGWRITE_64KEY" 2 / "FILECOPY_64SYS" 4 / else 1,
//   8 "No_Uninstall" 8 / else 1.
// Keywords of fields 4 to 8 ignore letter case. It gives 0 when any of fields
// 1 to 5 is false, or when field 6 is "ISExec" and the ISExec list exists (the
// line text, or an empty line when null, is then appended to that list);
// otherwise field 7's value OR field 8's (1, 3, 5, 9, 10 or 12).
#pragma once

#include <cstdint>
#include <string>

namespace qor {

// The running system's name for a CQORBaseTool::GetCurrentOS flag word, such
// as "QOR_WinXP"; "Unknown_OS" when no row matches.
std::string SystemName(uint32_t flags);

// "16", "256", "64K" or "TrueColor" for a depth in bits per pixel; null for
// every other depth (24 among them).
const char* ColourDepthName(int32_t depth);

}  // namespace qor
