// Text as korvhost prints and compares it: Windows error texts, conversions
// between the system ANSI code page and UTF-16, letter case, hex numbers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace korvhost {

// The system's text for a Windows error code, without the trailing line end:
// "The system cannot find the file specified. (error 2)".
std::string ErrorText(DWORD code);

std::string Narrow(const std::wstring& wide);  // system ANSI code page
std::wstring Widen(const std::string& ansi);
// Lowers ASCII letters only; every other byte stays as it is.
std::string Lower(std::string text);
// Every letter, as the system lowers it (CharLowerBuff).
std::wstring LowerW(std::wstring text);
std::string Hex(std::uint64_t value);

}  // namespace korvhost
