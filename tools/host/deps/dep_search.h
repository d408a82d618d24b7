// Where the Windows loader would find a DLL that a module in the game needs
// (the dependency resolver's search, kept apart from its walk).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "process/remote_modules.h"

namespace korvhost {

// Where the dependencies of a module in the game are looked for, in the
// Windows loader's order for LoadLibrary of a full path (standard search
// order, safe DLL search mode): modules already in the process, KnownDLLs,
// the game's folder, the system folder of the game's machine, the Windows
// folder, the current folder, then PATH (which has the loader folder in
// front once the loader has started). API-set names (api-ms-win-*,
// ext-ms-win-*) are the system's when this Windows has the set.
struct SearchContext {
    WORD machine = 0;                        // the game's machine: every dependency must match it
    std::wstring game_folder;                // folder of the game's executable
    std::wstring current_folder;             // the game's current folder
    std::vector<std::wstring> path;          // PATH entries, in order (loader folder first)
    std::vector<RemoteModule> loaded;        // modules already in the game (may be empty)
    // Parts of the game's search order korvhost cannot know ("the folders the
    // game added with SetDllDirectory or AddDllDirectory"): named in a
    // not-found finding instead of guessed.
    std::vector<std::string> unknown;

    // The system's folders for `machine` and the KnownDLLs names: filled by
    // GameSearchContext, or by ResolveDependencies when `system_filled` is
    // false (FillSystemFolders).
    bool system_filled = false;
    std::wstring system_folder;              // empty when this Windows has none for the machine
    std::wstring windows_folder;
    std::vector<std::wstring> known_dlls;    // lower-case file names

    // API sets taken as absent whatever Windows says (lower case, with or
    // without ".dll"): how a test shows a Windows without one.
    std::vector<std::string> absent_api_sets;
};

// Fills the system part of `context` for context->machine: the system folder
// (GetSystemDirectory for this process's machine, GetSystemWow64Directory for
// a 32-bit game on 64-bit Windows; left empty, never guessed, when that
// fails), the Windows folder and the KnownDLLs names from the registry.
void FillSystemFolders(SearchContext* context);

// Names that resolve to the system without a file: api-ms-win-*, ext-ms-win-*.
bool IsApiSetName(const std::string& dll);

// Whether this Windows has the API set `dll`: ApiSetQueryApiSetPresence
// (through api-ms-win-core-apiquery-l1-1-0) or IsApiSetImplemented where
// Windows has them, otherwise the set's host DLL in the system folder
// (ucrtbase.dll for api-ms-win-crt-*; the set's own file, as Windows 7
// ships them).
bool ApiSetPresent(const std::string& dll, const SearchContext& context);

// Whether an API set belongs to the Universal C Runtime (api-ms-win-crt-*).
bool IsCrtApiSet(const std::string& dll);

struct Located {
    enum Kind { kApiSet, kLoaded, kKnown, kFile } kind = kFile;
    std::wstring path;      // empty for an API set, and for a KnownDLL whose system folder is not available
    bool system = false;    // the system's own: its imports are taken as sound
};

// Folders in search order, each once, for the "which is not in:" list; the
// system folder is named as not available when there is none.
std::vector<std::wstring> SearchFolders(const SearchContext& context);

// Finds `dll` as the loader would; false when it is in none of the places
// (found->kind is kApiSet for an API set this Windows does not have).
bool LocateDll(const std::string& dll, const SearchContext& context, Located* found);

}  // namespace korvhost
