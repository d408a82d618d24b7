#include "log/debug_stream.h"

// Both streams live as long as the library is loaded: constructed during its
// static initialisation, before the entry point sees the process attach.
INC::basic_debug_ostream<char> debug_out;
INC::basic_debug_ostream<wchar_t> wdebug_out;
