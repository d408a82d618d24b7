#pragma once

#include <string>

namespace korvtest {

// A child that stops answering is a fault the test reports; where it stopped
// is what makes the report useful. Under Wine, winedbg prints every thread's
// stack; the stacks of the session's own programs (everything outside the
// Windows folder, and the desktop process) are returned. Empty where there
// is no winedbg (Windows) or it printed nothing.
std::string StacksOfSessionPrograms();

// Writes "<what>" and those stacks to stderr, where ctest keeps them with a
// failed test's output.
void ReportHang(const std::string& what);

}  // namespace korvtest
