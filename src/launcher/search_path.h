// The module search path the loader leaves the game: its own folder in front
// of the process's "path" variable, so that the modules it loads find the
// libraries beside them. The host tool predicts the same search with it.
#pragma once

#include <string>

namespace korv {

// `path` as the loader sets it: "<folder>\;" put in front, unless the text
// "<folder>\" is in it already (anywhere). True when it was put in front.
bool PutLoaderFolderFirst(std::string& path, const std::string& folder);

}  // namespace korv
