#pragma once

#include <string>

namespace korvtest {

// A fresh folder under C:\korvtest, removed (as far as possible) on
// destruction. Short on purpose: paths built from it stay far from 260.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& rel) const { return path_ + L"\\" + rel; }
    // Keeps the folder after the test (for looking at a failure).
    void keep() { keep_ = true; }

private:
    std::wstring path_;
    bool keep_ = false;
};

// Writes each case's text to a file of its own in a fresh folder: the profile
// functions cache what they parsed, so a file name used twice in one process
// may answer with the earlier case's text.
class CaseFiles {
public:
    // The new file's path; empty when it could not be written.
    std::wstring Write(const std::string& bytes);

private:
    TempDir dir_;
    int next_ = 0;
};

void RemoveTree(const std::wstring& path);
// Removes a file (read-only or not) or a whole folder; nothing when missing.
void RemovePath(const std::wstring& path);

// Moves a file or folder aside for the life of this object and puts it back
// afterwards, removing whatever was made in its place meanwhile.
class SetAside {
public:
    explicit SetAside(const std::wstring& path);
    ~SetAside();
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;

private:
    std::wstring path_;
    std::wstring saved_;
    bool moved_ = false;
};

}  // namespace korvtest
