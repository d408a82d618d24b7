#pragma once

#include <string>

// The folder that holds loadcontrol.ini for a loader whose module lies in
// `module_dir` (no trailing backslash; empty when it could not be read):
// "<module_dir>\config", or the data folder when no such folder can be had
// there. With `create`, the config folder is created first, as the loader
// does at attach; without it nothing is written and a config folder that does
// not exist yet counts as one the loader will create. The host tool asks the
// same question to find the file the loader will use.
std::wstring LoadControlDir(const std::wstring& module_dir, bool create);
