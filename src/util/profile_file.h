#pragma once

#include <map>
#include <string>
#include <vector>

namespace korv {

// An initialisation file read with one file read, for the files whose text
// leaves no doubt about how the profile functions see it.
//
// Every private-profile call opens the file again, and a file written in the
// last moments is parsed again on every call: reading a game configuration
// section by section costs one call per game, each longer the larger the file.
// A file in the plain form below is read once instead, and gives the same
// section list and section texts as GetPrivateProfileSectionNamesW and
// GetPrivateProfileSectionW. Any other file is left to those functions
// (Read returns false), so their own reading decides every case this form
// does not cover: other encodings, characters outside printable ASCII, blanks
// or tabs that trimming would remove, lines the systems parse differently.
//
// The plain form: lines ending in "\r\n" or "\n" (the last may have none), each
// of them empty, a comment (';' first), a section header "[name]" with a name
// of printable ASCII other than brackets and without blanks at its ends, or
// "key=value" inside a section, with the key not empty and neither key nor
// value beginning or ending with a blank.
class ProfileFile {
public:
    // False when the file cannot be read or is not in the plain form.
    bool Read(const char* path);

    // The section names in file order, a name written twice listed twice.
    const std::vector<std::wstring>& Names() const { return m_names; }

    // The text GetPrivateProfileSectionW gives for the section: "key=value"
    // lines, each ending in NUL, and a final NUL; comments left out. `count`
    // is the number of sections of that name (letter case ignored); the text
    // is that of the first, and meaningful only when the count is 1.
    std::vector<wchar_t> SectionText(const char* name, int* count) const;

    // Parses `bytes` as Read does (for tests).
    bool Parse(const std::string& bytes);

private:
    struct Section {
        size_t name;   // index into m_names
        size_t begin;  // its lines in m_lines
        size_t end;
    };
    std::vector<std::wstring> m_names;
    std::vector<std::string> m_lines;  // "key=value"
    std::vector<Section> m_sections;
    // Lower-case name -> how many sections have it and the first of them: a
    // look-up per game must not walk every section.
    std::map<std::string, std::pair<int, size_t>> m_index;
};

}  // namespace korv
