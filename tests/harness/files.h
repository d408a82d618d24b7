#pragma once

#include <string>
#include <vector>

namespace korvtest {

// Folder holding the test programs, the loader copies and the fixtures.
std::wstring TestBin();
// testbin\fixtures\<rel>, e.g. Fixture(L"draw\\draw.dll").
std::wstring Fixture(const std::wstring& rel);
// The test build of the loader (same sources and version as the shipped one).
std::wstring LoaderDll();
// The same loader built with another FileVersion ("9.8.7.6").
std::wstring NextLoaderDll();
// The loader's FileVersion as the build stamps it, e.g. "2.0.5.17".
std::string LoaderVersion();
std::wstring HostExe();

bool WriteTextFile(const std::wstring& path, const std::string& bytes);
std::string ReadTextFile(const std::wstring& path);  // empty when missing
bool FileExists(const std::wstring& path);
bool CopyInto(const std::wstring& from, const std::wstring& to);  // overwrites
bool MakeDirs(const std::wstring& path);

std::wstring Widen(const std::string& ansi);
std::string Narrow(const std::wstring& wide);

// Splits text at line feeds; a trailing empty piece is dropped.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace korvtest
