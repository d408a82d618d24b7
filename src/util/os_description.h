#pragma once

#include <cstddef>

// One-line English description of the running Windows, e.g.
// "Microsoft Windows 7 Ultimate Edition Service Pack 1 (build 7601), 64-bit".
// Cut silently at `capacity` units (terminator included). False when the
// version cannot be read or is not NT 5 or later; the buffer is untouched then.
bool GetOsDescription(wchar_t* buffer, std::size_t capacity);
