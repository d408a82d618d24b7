#pragma once

#include <windows.h>

#include <ostream>
#include <streambuf>
#include <string>

#include "log/daz_lines.h"

namespace INC {

// Gathers one line at a time and hands each finished line, without its line
// feed, to the debugger output. No put area is set, so every character comes
// through overflow; sync is left alone, so a flush sends nothing.
template <class CharT>
class base_debug_streambuf : public std::basic_streambuf<CharT> {
public:
    using traits_type = typename std::basic_streambuf<CharT>::traits_type;
    using int_type = typename traits_type::int_type;

    base_debug_streambuf() = default;
    base_debug_streambuf(const base_debug_streambuf&) = delete;
    base_debug_streambuf& operator=(const base_debug_streambuf&) = delete;
    ~base_debug_streambuf() override = default;  // an unfinished line is dropped

    void output_line(const CharT* text);

protected:
    // A line that cannot grow for want of memory is dropped whole and a fixed
    // note takes its place: the exception would otherwise leave the stream
    // failed, and every later line of the process would be lost unseen.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return c;
        const CharT ch = traits_type::to_char_type(c);
        if (ch == CharT('\n')) {
            if (dropping) {
                ::OutputDebugStringA(korv::daz::kOutOfMemoryLine);
            } else {
                output_line(line.c_str());
            }
            line.clear();
            dropping = false;
        } else if (!dropping) {
            try {
                line.push_back(ch);
            } catch (...) {
                line.clear();
                dropping = true;
            }
        }
        return c;
    }

private:
    std::basic_string<CharT> line;
    bool dropping = false;
};

template <>
inline void base_debug_streambuf<char>::output_line(const char* text) {
    ::OutputDebugStringA(text);
}

template <>
inline void base_debug_streambuf<wchar_t>::output_line(const wchar_t* text) {
    ::OutputDebugStringW(text);
}

template <class CharT>
class basic_debug_ostream : public std::basic_ostream<CharT> {
public:
    basic_debug_ostream() : std::basic_ostream<CharT>(&buf_) {}
    basic_debug_ostream(const basic_debug_ostream&) = delete;
    basic_debug_ostream& operator=(const basic_debug_ostream&) = delete;
    ~basic_debug_ostream() override = default;

private:
    base_debug_streambuf<CharT> buf_;
};

// The stream made at its first line rather than while the library loads:
// making one sets up the C++ runtime's locale (some 1,500 system calls under
// the loader lock), which a start that writes no line, a refused one, need
// not pay. `debug_out << ...` reads as with the stream itself.
template <class CharT>
class lazy_debug_ostream {
public:
    using ostream_type = std::basic_ostream<CharT>;

    lazy_debug_ostream() = default;
    lazy_debug_ostream(const lazy_debug_ostream&) = delete;
    lazy_debug_ostream& operator=(const lazy_debug_ostream&) = delete;

    // Made once, kept until the library unloads.
    ostream_type& get();

    template <class T>
    ostream_type& operator<<(const T& value) {
        return get() << value;
    }
    ostream_type& operator<<(ostream_type& (*manipulator)(ostream_type&)) { return manipulator(get()); }
};

extern template class lazy_debug_ostream<char>;
extern template class lazy_debug_ostream<wchar_t>;

}  // namespace INC

extern INC::lazy_debug_ostream<char> debug_out;
extern INC::lazy_debug_ostream<wchar_t> wdebug_out;
