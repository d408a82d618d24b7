#include "util/strconv.h"

#include <cstring>

std::wstring ToWideString(const char* text, UINT code_page) {
    if (text == nullptr) return {};
    // Each byte yields at most one UTF-16 unit, the terminator included.
    std::wstring result(std::strlen(text) + 1, L'\0');
    const int count = ::MultiByteToWideChar(code_page, 0, text, -1, &result[0],
                                            static_cast<int>(result.size()));
    if (count <= 0) return {};
    result.resize(static_cast<size_t>(count) - 1);
    return result;
}

std::string ToNarrowString(const wchar_t* text, UINT code_page) {
    if (text == nullptr) return {};
    // Ask for the room first: a fixed bytes-per-unit guess drops the whole
    // text under code pages whose characters take more bytes than guessed.
    const int needed = ::WideCharToMultiByte(code_page, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string result(static_cast<size_t>(needed), '\0');
    const int count = ::WideCharToMultiByte(code_page, 0, text, -1, &result[0], needed,
                                            nullptr, nullptr);
    if (count <= 0) return {};
    result.resize(static_cast<size_t>(count) - 1);
    return result;
}

std::string ToNarrowString(const std::wstring& text, UINT code_page) {
    return ToNarrowString(text.c_str(), code_page);
}
