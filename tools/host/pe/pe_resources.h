// One resource of a module file, found by type and id in its resource
// directory without loading the module: korvhost reads a DLL's embedded
// side-by-side manifest this way.
#pragma once

#include <windows.h>

#include <string>

#include "pe/pe_image.h"

namespace korvhost {

enum class ResourceLookup {
    kFound,
    kAbsent,     // the module has no such resource
    kDamaged,    // the resource directory does not fit the file (*error says how)
};

// The data of resource `type`/`id` in its first language.
ResourceLookup FindResourceData(const PeImage& image, WORD type, WORD id, ByteView* data, std::string* error);

}  // namespace korvhost
