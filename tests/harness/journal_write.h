#pragma once
#include <string>

// Fixture side of the journal: each call a fixture receives is appended as one
// line "<own file name>|<what>|<arg>|<arg>..." to the file named by the
// environment variable KORV_JOURNAL (nothing is written when it is unset).
void journal_write(const char* what, const char* args = nullptr);
// Formats args printf-style.
void journal_writef(const char* what, const char* fmt, ...) __attribute__((format(gnu_printf, 2, 3)));
// Wide text as UTF-8, for entries that receive UTF-16.
std::string journal_utf8(const wchar_t* text);
// Result chosen by the test: the integer in KORV_FIX_<entry>, else `fallback`.
int journal_result(const char* entry, int fallback);
