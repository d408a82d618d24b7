#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace korv {

// The names of the sections of an initialisation file, in file order, as
// GetPrivateProfileSectionNamesA gives them (empty for a missing file).
std::vector<std::string> ProfileSectionNames(const char* path);

// The section names of an initialisation file as UTF-16 text, in file order
// (none for a missing file). For a path outside ASCII they come through the
// ANSI conversion, which may turn characters outside ASCII into others. False
// when the list cannot be had whole.
bool ProfileSectionNamesW(const char* path, std::vector<std::wstring>* names);

// True when `section` names exactly one of `names` (compared without regard
// to case, as the profile functions do).
bool SectionOccursOnce(const std::vector<std::string>& names, const char* section);

// One section of an initialisation file, read with a single call.
//
// Each private-profile call opens and checks the file again, which is what
// most of the configuration reading costs; a section read whole answers all
// its keys for the price of one call. The answers are exactly those of
// GetPrivateProfileStringA and GetPrivateProfileIntA: where the section's text
// leaves any doubt about what those would return (quoted or long values,
// characters outside printable ASCII, a key line without '=', keys with
// surrounding blanks, a section that occurs twice, a path outside ASCII), the
// key is read with that function instead.
class ProfileSection {
public:
    // `unique` is false when the file holds the section more than once.
    ProfileSection(const char* section, const char* path, bool unique);

    // The section answered from `text`, the form GetPrivateProfileSectionW
    // gives ("key=value\0" ... "\0"), already read from the file at `path`
    // (ProfileFile); keys its text leaves in doubt are still read from the
    // file with the profile functions.
    ProfileSection(const char* section, const char* path, std::vector<wchar_t> text);

    // What GetPrivateProfileStringA(section, key, "", value, 255, path)
    // writes and returns.
    DWORD Text(const char* key, char (&value)[256]) const;

    // What GetPrivateProfileIntA(section, key, 0, path) returns.
    UINT Integer(const char* key) const;

    // True when keys are answered from the section's text (for tests).
    bool ReadWhole() const { return m_whole; }

private:
    enum class Lookup { missing, found, ask };
    void Accept(std::vector<wchar_t> text);
    Lookup Find(const char* key, std::wstring* value) const;

    std::string m_section;
    std::string m_path;
    std::vector<wchar_t> m_text;  // "key=value\0" ... "\0"
    bool m_whole = false;
};

}  // namespace korv
