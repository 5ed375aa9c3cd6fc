// The machine's ANSI code page and the host's UTF-8: file names are ANSI
// text for the engine and UTF-8 on the host, mapped between the two as Wine
// maps them, so that the host file café.sys is the file a script names café.sys
// in its code page.
#pragma once

#include <string>

namespace qor::platform::emulated {

// 1250, 1251, 1252, 1253 and the double-byte 932, 936, 949, 950.
bool IsSupportedCodePage(int codePage);
// "1250, 1251, ..." for messages.
std::string CodePageList();

// Text of the code page as UTF-8. ASCII text comes back as it is; bytes that
// form no character of the code page are kept as they are.
std::string Utf8FromAnsi(const std::string& text, int codePage);
// True when text holds no byte above 127 (the same in every code page and in
// UTF-8).
bool IsAscii(const std::string& text);
// UTF-8 text in the code page; a character the code page lacks becomes "?",
// and bytes that are no UTF-8 are kept as they are.
std::string AnsiFromUtf8(const std::string& text, int codePage);

// UTF-16 LE text (no byte-order mark) in the code page, as AnsiFromUtf8
// makes it; a unit without its pair becomes "?".
std::string AnsiFromUtf16(const std::string& bytes, int codePage);

}  // namespace qor::platform::emulated
