#include "util/bounded_format.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>

namespace korv {

bool format_bounded(char* buf, std::size_t capacity, const char* fmt, ...) {
    if (buf == nullptr || capacity == 0) return false;
    va_list args;
    va_start(args, fmt);
    const int needed = std::vsnprintf(buf, capacity, fmt, args);
    va_end(args);
    if (needed < 0 || static_cast<std::size_t>(needed) >= capacity) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

bool format_bounded_w(wchar_t* buf, std::size_t capacity, const wchar_t* fmt, ...) {
    if (buf == nullptr || capacity == 0) return false;
    va_list args;
    va_start(args, fmt);
    const int needed = std::vswprintf(buf, capacity, fmt, args);
    va_end(args);
    // vswprintf reports a text that does not fit as a negative result.
    if (needed < 0 || static_cast<std::size_t>(needed) >= capacity) {
        buf[0] = L'\0';
        return false;
    }
    return true;
}

}  // namespace korv
