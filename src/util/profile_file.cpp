#include "util/profile_file.h"

#include <windows.h>

#include <cstring>

#include "util/ascii.h"

namespace korv {

namespace {

// Larger files are left to the profile functions: a game configuration is a
// few kilobytes, and this reader must not hold a large file in memory twice.
constexpr DWORD kMaxFileBytes = 16u << 20;

bool is_printable(char c) { return c >= 0x20 && c <= 0x7E; }

bool plain_header(const char* begin, const char* end) {
    if (end - begin < 3 || begin[0] != '[' || end[-1] != ']') return false;
    const char* name = begin + 1;
    const char* name_end = end - 1;
    if (*name == ' ' || name_end[-1] == ' ') return false;
    for (const char* c = name; c < name_end; ++c) {
        if (*c == '[' || *c == ']') return false;
    }
    return true;
}

bool plain_key_line(const char* begin, const char* end) {
    const char* equals = static_cast<const char*>(std::memchr(begin, '=', static_cast<size_t>(end - begin)));
    if (equals == nullptr || equals == begin) return false;
    if (begin[0] == ' ' || equals[-1] == ' ') return false;
    if (equals + 1 < end && (equals[1] == ' ' || end[-1] == ' ')) return false;
    return true;
}

// Section names compare without regard to case, as the profile functions
// compare them; the names here are ASCII.
std::string lower(const char* begin, const char* end) {
    std::string text(begin, end);
    for (char& c : text) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool ProfileFile::Read(const char* path) {
    Parse(std::string());  // nothing from an earlier file stays
    HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string bytes;
    LARGE_INTEGER size{};
    bool read = ::GetFileSizeEx(file, &size) && size.QuadPart <= kMaxFileBytes;
    if (read) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        read = bytes.empty() ||
               (::ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size());
    }
    ::CloseHandle(file);
    return read && Parse(bytes);
}

bool ProfileFile::Parse(const std::string& bytes) {
    m_names.clear();
    m_lines.clear();
    m_sections.clear();
    m_index.clear();
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
        const char* line_end = at;
        while (line_end < end && is_printable(*line_end)) ++line_end;
        const char* next = line_end;
        if (next < end) {
            // Only "\r\n" and "\n" end a line: a lone '\r', a tab or any other
            // byte is read differently by different systems.
            if (*next == '\r' && next + 1 < end && next[1] == '\n') {
                next += 2;
            } else if (*next == '\n') {
                next += 1;
            } else {
                return false;
            }
        }
        if (line_end == at || *at == ';') {
            // An empty line or a comment: nothing the section texts hold.
        } else if (*at == '[') {
            if (!plain_header(at, line_end)) return false;
            if (!m_sections.empty()) m_sections.back().end = m_lines.size();
            auto& seen = m_index[lower(at + 1, line_end - 1)];
            if (seen.first++ == 0) seen.second = m_sections.size();
            m_sections.push_back({m_names.size(), m_lines.size(), m_lines.size()});
            m_names.emplace_back(at + 1, line_end - 1);
        } else {
            // A key before the first section belongs to none the caller reads;
            // systems differ on whether it is a section at all.
            if (m_sections.empty() || !plain_key_line(at, line_end)) return false;
            m_lines.emplace_back(at, line_end);
        }
        at = next;
    }
    if (!m_sections.empty()) m_sections.back().end = m_lines.size();
    return true;
}

std::vector<wchar_t> ProfileFile::SectionText(const char* name, int* count) const {
    std::vector<wchar_t> text;
    const auto found = m_index.find(lower(name, name + std::strlen(name)));
    *count = found == m_index.end() ? 0 : found->second.first;
    if (*count > 0) {
        const Section& section = m_sections[found->second.second];
        for (size_t i = section.begin; i < section.end; ++i) {
            text.insert(text.end(), m_lines[i].begin(), m_lines[i].end());
            text.push_back(L'\0');
        }
    }
    text.push_back(L'\0');
    if (text.size() == 1) text.push_back(L'\0');
    return text;
}

}  // namespace korv
