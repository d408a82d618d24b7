// The side-by-side assemblies a module's embedded manifest names: a small,
// bounded reading of <dependentAssembly><assemblyIdentity .../>, so that a
// finding names the assembly Windows could not find, with its version.
#pragma once

#include <string>
#include <vector>

namespace korvhost {

struct AssemblyIdentity {
    std::string name;          // "Microsoft.VC90.CRT"
    std::string version;       // "9.0.21022.8"
    std::string architecture;  // processorArchitecture: "x86", "amd64", "*"
    std::string token;         // publicKeyToken, empty for none
    // "Microsoft.VC90.CRT version 9.0.21022.8 (x86, publicKeyToken 1fc8b3b9a1e18e3b)"
    std::string Text() const;
};

// The dependent assemblies of a manifest's text (UTF-8, or UTF-16 with its
// byte-order mark), in order; what cannot be read is left out.
std::vector<AssemblyIdentity> DependentAssemblies(const std::string& manifest);

// Whether a DLL is one of the Visual C++ 2005/2008 runtime DLLs that load
// only from their side-by-side assembly (msvcr90.dll, mfc80u.dll, ...).
bool IsSideBySideRuntime(const std::string& dll);

}  // namespace korvhost
