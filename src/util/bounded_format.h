#pragma once

#include <cstddef>

namespace korv {

// printf-style formatting into buf of `capacity` characters (NUL included).
// Returns true when the whole text fitted. When it did not, buf holds an
// empty string and false is returned: a path that is cut is a different path,
// so callers treat it as missing instead of using the cut text.
bool format_bounded(char* buf, std::size_t capacity, const char* fmt, ...)
    __attribute__((format(gnu_printf, 3, 4)));

bool format_bounded_w(wchar_t* buf, std::size_t capacity, const wchar_t* fmt, ...);

}  // namespace korv
