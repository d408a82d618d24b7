#include "log/file_logger.h"

#include <clocale>
#include <ctime>
#include <locale>

namespace INC {
namespace FILE {

namespace {

// "[%Y-%m-%d %H:%M:%S] " for the current local time; 0 characters when the
// time cannot be converted (strftime on an invalid time may abort the CRT).
size_t FormatStamp(char (&stamp)[80]) {
    const __time64_t now = ::_time64(nullptr);
    std::tm local{};
    if (now == static_cast<__time64_t>(-1) || ::_localtime64_s(&local, &now) != 0) return 0;
    return std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S] ", &local);
}

}  // namespace

template <class CharT>
base_logger_streambuf<CharT>::~base_logger_streambuf() {
    try {
        close();
    } catch (...) {
        // A destructor that throws would end the process.
    }
}

template <class CharT>
bool base_logger_streambuf<CharT>::open(const char* path) {
    if (file.is_open()) close();

    // The user's default locale is global only while the file is opened.
    // Making a C++ locale global also sets the C runtime's locale, which the
    // game and its other modules share, so that one is put back exactly as it
    // was found. When the user's locale cannot be built, nothing is switched.
    std::string c_locale;
    std::locale kept;
    bool switched = false;
    try {
        const char* current = std::setlocale(LC_ALL, nullptr);
        if (current != nullptr) {
            c_locale = current;
            const std::locale user("");
            kept = std::locale::global(user);
            switched = true;
        }
    } catch (...) {
    }
    // fopen underneath shares the file with every other reader and writer.
    file.open(path, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    if (switched) {
        std::locale::global(kept);
        std::setlocale(LC_ALL, c_locale.c_str());
    }
    return file.is_open();
}

template <class CharT>
void base_logger_streambuf<CharT>::close() {
    write_stamped(line);
    line.clear();
    file.close();
}

template <class CharT>
void base_logger_streambuf<CharT>::write_stamped(const std::basic_string<CharT>& text) {
    char stamp[80] = {};
    const size_t n = FormatStamp(stamp);
    for (size_t i = 0; i < n; ++i) file.put(file.widen(stamp[i]));
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

template <class CharT>
typename base_logger_streambuf<CharT>::int_type base_logger_streambuf<CharT>::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return c;
    const CharT ch = traits_type::to_char_type(c);
    line.push_back(ch);
    if (ch == CharT('\n') && file.is_open()) {
        write_stamped(line);
        file.flush();
        line.clear();
    }
    return c;
}

template class base_logger_streambuf<char>;

}  // namespace FILE
}  // namespace INC
