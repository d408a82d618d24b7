#pragma once

#include <cstddef>

namespace korv {

// Room of every path the launcher forms: 259 characters and a NUL.
constexpr std::size_t kPathRoom = 260;

// Forms "<folder>\<name><suffix>" into buf. A path that does not fit is not
// cut: buf is left empty, one "DAZ: " line names the path, and false comes
// back, so the caller treats the file as missing or the load as failed.
bool form_path(char (&buf)[kPathRoom], const char* folder, const char* name, const char* suffix = "");

// Logs the "path does not fit" line for a path formed elsewhere.
void log_path_too_long(const char* folder, const char* name, const char* suffix = "");

// Wide form of form_path, "<folder>\<name>", for the files read with the wide
// profile functions; its line goes to wdebug_out.
bool form_path_w(wchar_t (&buf)[kPathRoom], const wchar_t* folder, const wchar_t* name);

}  // namespace korv
