#pragma once

#include <windows.h>

#include <string>

// Narrow <-> UTF-16 conversion. Code page 0 is the system's ANSI code page.
// A failed conversion gives an empty string; characters the code page cannot
// represent become its default character.
std::wstring ToWideString(const char* text, UINT code_page);
std::string ToNarrowString(const wchar_t* text, UINT code_page);
std::string ToNarrowString(const std::wstring& text, UINT code_page);
