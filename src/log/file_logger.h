#pragma once

#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>

namespace INC {
namespace FILE {

// Writes text to a log file one stamped line at a time: "[%Y-%m-%d %H:%M:%S] "
// then the line with its line feed, in binary mode. Text written while no file
// is open stays pending and goes out behind one stamp later.
template <class CharT>
class base_logger_streambuf : public std::basic_streambuf<CharT> {
public:
    using traits_type = typename std::basic_streambuf<CharT>::traits_type;
    using int_type = typename traits_type::int_type;

    base_logger_streambuf() = default;
    base_logger_streambuf(const base_logger_streambuf&) = delete;
    base_logger_streambuf& operator=(const base_logger_streambuf&) = delete;
    ~base_logger_streambuf() override;

    // True when the file is open afterwards. An open file is closed first.
    bool open(const char* path);
    void close();
    void write_stamped(const std::basic_string<CharT>& text);

protected:
    int_type overflow(int_type c) override;

private:
    std::basic_string<CharT> line;
    std::basic_ofstream<CharT> file;
};

template <class CharT>
class basic_logger : public std::basic_ostream<CharT> {
public:
    basic_logger() : std::basic_ostream<CharT>(&buf_) {}
    basic_logger(const basic_logger&) = delete;
    basic_logger& operator=(const basic_logger&) = delete;
    ~basic_logger() override = default;

    bool open(const char* path) { return buf_.open(path); }
    bool open(const std::string& path) { return buf_.open(path.c_str()); }

private:
    base_logger_streambuf<CharT> buf_;
};

extern template class base_logger_streambuf<char>;

}  // namespace FILE
}  // namespace INC
