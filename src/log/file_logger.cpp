#include "log/file_logger.h"
namespace INC { namespace FILE {
template <class CharT> base_logger_streambuf<CharT>::~base_logger_streambuf() {}
template <class CharT> bool base_logger_streambuf<CharT>::open(const char*) { return true; }
template <class CharT> void base_logger_streambuf<CharT>::close() {}
template <class CharT> void base_logger_streambuf<CharT>::write_stamped(const std::basic_string<CharT>&) {}
template <class CharT> typename base_logger_streambuf<CharT>::int_type base_logger_streambuf<CharT>::overflow(int_type c) { return c; }
template class base_logger_streambuf<char>;
}}
