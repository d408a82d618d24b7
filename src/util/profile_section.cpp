#include "util/profile_section.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "util/ascii.h"

namespace korv {

namespace {

// Past this, a section is read key by key: a configuration section is a few
// hundred characters, and a larger one is no reason to hold a big buffer.
constexpr DWORD kMaxSectionChars = 1u << 20;
// The profile functions cut values to 254 characters; a value well within
// that needs no thought about where the cut falls.
constexpr size_t kMaxPlainValue = 253;

bool is_ascii(const char* text) {
    for (; *text != '\0'; ++text) {
        if (static_cast<unsigned char>(*text) >= 0x80) return false;
    }
    return true;
}

bool is_printable(wchar_t c) { return c >= 0x20 && c <= 0x7E; }

bool equals_ignoring_case(const wchar_t* text, size_t length, const char* key) {
    if (std::strlen(key) != length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (ascii_lower(text[i]) != ascii_lower(static_cast<unsigned char>(key[i]))) return false;
    }
    return true;
}

// A key the profile functions and this reader cannot see differently: printable
// ASCII, no blanks around it (whose trimming might differ), so that letter case
// is the only thing that folds.
bool is_plain_key(const wchar_t* text, size_t length) {
    if (length == 0) return true;
    if (text[0] == L' ' || text[length - 1] == L' ') return false;
    for (size_t i = 0; i < length; ++i) {
        if (!is_printable(text[i])) return false;
    }
    return true;
}

// A line of a section's text: the part before the first '=' and what
// follows it (null for a line without '=').
struct KeyLine {
    const wchar_t* key;
    size_t key_length;
    const wchar_t* value;
};

KeyLine split_line(const wchar_t* line) {
    const wchar_t* equals = std::wcschr(line, L'=');
    if (equals == nullptr) return {line, std::wcslen(line), nullptr};
    return {line, static_cast<size_t>(equals - line), equals + 1};
}

bool is_quote(wchar_t c) { return c == L'"' || c == L'\''; }

// A value GetPrivateProfileStringA returns unchanged: nothing to cut, no
// enclosing quotes to strip, no blanks to trim, no code-page conversion.
bool is_plain_value(const std::wstring& value) {
    if (value.size() > kMaxPlainValue) return false;
    if (value.empty()) return true;
    const wchar_t first = value.front();
    const wchar_t last = value.back();
    if (first == L' ' || last == L' ' || is_quote(first) || is_quote(last)) return false;
    for (const wchar_t c : value) {
        if (!is_printable(c)) return false;
    }
    return true;
}

// The integers GetPrivateProfileIntA reads the same way on every system:
// plain decimal digits, no sign, prefix or leading zero, well inside 32 bits.
bool is_plain_integer(const std::wstring& value) {
    if (value.empty() || value.size() > 9) return false;
    if (value.size() > 1 && value[0] == L'0') return false;
    for (const wchar_t c : value) {
        if (c < L'0' || c > L'9') return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> ProfileSectionNames(const char* path) {
    std::vector<char> names(4096);
    for (;;) {
        const DWORD got = ::GetPrivateProfileSectionNamesA(names.data(), static_cast<DWORD>(names.size()), path);
        if (got < names.size() - 2 || names.size() >= (1u << 24)) break;
        names.assign(names.size() * 4, '\0');
    }
    names.back() = '\0';
    names[names.size() - 2] = '\0';
    std::vector<std::string> result;
    for (const char* name = names.data(); *name != '\0'; name += std::strlen(name) + 1) result.emplace_back(name);
    return result;
}

bool ProfileSectionNamesW(const char* path, std::vector<std::wstring>* names) {
    names->clear();
    constexpr size_t kMaxNamesChars = 1u << 24;
    if (is_ascii(path)) {
        const std::wstring path_w(path, path + std::strlen(path));
        std::vector<wchar_t> text(4096);
        for (;;) {
            const DWORD got = ::GetPrivateProfileSectionNamesW(text.data(), static_cast<DWORD>(text.size()), path_w.c_str());
            if (got < text.size() - 2) break;
            if (text.size() >= kMaxNamesChars) return false;
            text.assign(text.size() * 4, L'\0');
        }
        text.back() = L'\0';
        text[text.size() - 2] = L'\0';
        for (const wchar_t* name = text.data(); *name != L'\0'; name += std::wcslen(name) + 1) names->emplace_back(name);
        return true;
    }
    std::vector<char> text(4096);
    for (;;) {
        const DWORD got = ::GetPrivateProfileSectionNamesA(text.data(), static_cast<DWORD>(text.size()), path);
        if (got < text.size() - 2) break;
        if (text.size() >= kMaxNamesChars) return false;
        text.assign(text.size() * 4, '\0');
    }
    text.back() = '\0';
    text[text.size() - 2] = '\0';
    for (const char* name = text.data(); *name != '\0'; name += std::strlen(name) + 1) {
        const int n = ::MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
        if (n <= 0) return false;
        std::wstring wide(static_cast<size_t>(n), L'\0');
        ::MultiByteToWideChar(CP_ACP, 0, name, -1, &wide[0], n);
        wide.resize(static_cast<size_t>(n - 1));
        names->push_back(std::move(wide));
    }
    return true;
}

bool SectionOccursOnce(const std::vector<std::string>& names, const char* section) {
    int seen = 0;
    for (const std::string& name : names) {
        if (_stricmp(name.c_str(), section) == 0) ++seen;
    }
    return seen == 1;
}

ProfileSection::ProfileSection(const char* section, const char* path, bool unique)
    : m_section(section), m_path(path) {
    // Only ASCII names convert to the same UTF-16 text whatever the code page
    // and the file-name conversion of the process.
    if (!unique || !is_ascii(section) || !is_ascii(path)) return;
    const std::wstring section_w(m_section.begin(), m_section.end());
    const std::wstring path_w(m_path.begin(), m_path.end());

    std::vector<wchar_t> text(4096);
    for (;;) {
        const DWORD got =
            ::GetPrivateProfileSectionW(section_w.c_str(), text.data(), static_cast<DWORD>(text.size()), path_w.c_str());
        if (got < text.size() - 2) break;
        // Possibly cut: read again with more room.
        if (text.size() >= kMaxSectionChars) return;
        text.assign(text.size() * 4, L'\0');
    }
    text.back() = L'\0';
    text[text.size() - 2] = L'\0';
    Accept(std::move(text));
}

ProfileSection::ProfileSection(const char* section, const char* path, std::vector<wchar_t> text)
    : m_section(section), m_path(path) {
    if (text.size() < 2 || text.back() != L'\0' || text[text.size() - 2] != L'\0') return;
    Accept(std::move(text));
}

void ProfileSection::Accept(std::vector<wchar_t> text) {
    for (const wchar_t* line = text.data(); *line != L'\0'; line += std::wcslen(line) + 1) {
        // A comment never names one of the keys read here.
        if (*line == L';') continue;
        const KeyLine parts = split_line(line);
        if (!is_plain_key(parts.key, parts.key_length)) return;
    }
    m_text = std::move(text);
    m_whole = true;
}

ProfileSection::Lookup ProfileSection::Find(const char* key, std::wstring* value) const {
    if (!m_whole) return Lookup::ask;
    for (const wchar_t* line = m_text.data(); *line != L'\0'; line += std::wcslen(line) + 1) {
        if (*line == L';') continue;
        const KeyLine parts = split_line(line);
        if (!equals_ignoring_case(parts.key, parts.key_length, key)) continue;
        // The first line with the key decides, as for the profile functions;
        // a key without '=' is read by them in ways that differ.
        if (parts.value == nullptr) return Lookup::ask;
        value->assign(parts.value);
        return Lookup::found;
    }
    return Lookup::missing;
}

DWORD ProfileSection::Text(const char* key, char (&value)[256]) const {
    std::wstring found;
    switch (Find(key, &found)) {
        case Lookup::missing:
            value[0] = '\0';
            return 0;
        case Lookup::found:
            if (is_plain_value(found)) {
                for (size_t i = 0; i < found.size(); ++i) value[i] = static_cast<char>(found[i]);
                value[found.size()] = '\0';
                return static_cast<DWORD>(found.size());
            }
            break;
        case Lookup::ask:
            break;
    }
    value[0] = '\0';
    return ::GetPrivateProfileStringA(m_section.c_str(), key, "", value, 255, m_path.c_str());
}

UINT ProfileSection::Integer(const char* key) const {
    std::wstring found;
    switch (Find(key, &found)) {
        case Lookup::missing:
            return 0;
        case Lookup::found:
            if (is_plain_integer(found)) return static_cast<UINT>(std::wcstoul(found.c_str(), nullptr, 10));
            break;
        case Lookup::ask:
            break;
    }
    return ::GetPrivateProfileIntA(m_section.c_str(), key, 0, m_path.c_str());
}

}  // namespace korv
