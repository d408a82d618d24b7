#include "log/debug_stream.h"

namespace INC {

template <class CharT>
typename lazy_debug_ostream<CharT>::ostream_type& lazy_debug_ostream<CharT>::get() {
    // Made by the first line of the process (under the loader lock, or in an
    // export call), torn down with the library's other static objects.
    static basic_debug_ostream<CharT> stream;
    return stream;
}

template class lazy_debug_ostream<char>;
template class lazy_debug_ostream<wchar_t>;

}  // namespace INC

INC::lazy_debug_ostream<char> debug_out;
INC::lazy_debug_ostream<wchar_t> wdebug_out;
