// A minidump of the game at a crash: its threads with their stacks, its
// module list and the exception, for a module author's debugger.
#pragma once

#include <windows.h>

#include <string>

namespace korvhost {

// Writes the dump of `process` to `path` (replacing a file of that name).
// `record` and `context` are the exception and the faulting thread's state
// as korvhost saw them at the exception; the dump's exception stream holds
// them even when the thread has moved on since. False with *error set (and no
// file left behind) when the dump could not be written.
bool WriteMiniDump(HANDLE process, DWORD pid, DWORD thread_id, const EXCEPTION_RECORD& record, const CONTEXT& context,
                   const std::wstring& path, std::string* error);

}  // namespace korvhost
