#pragma once

#include <string>

// The machine-wide data folder "<common application data>\Korvantis", created
// on demand; the host executable's folder when the query fails. No trailing
// backslash. Nothing is remembered between calls.
std::wstring GetDataFolderW();
std::string GetDataFolderA();
