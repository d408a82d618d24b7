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

void RemoveTree(const std::wstring& path);

}  // namespace korvtest
