#include "deps/load_failure.h"

#include "base/paths.h"
#include "base/text.h"
#include "deps/sxs_manifest.h"
#include "pe/pe_file.h"

namespace korvhost {

namespace {

constexpr std::size_t kPathRoom = 259;

// The MinGW runtime DLLs a module built with g++ needs unless it links them in.
bool IsMinGwRuntime(const std::string& dll) {
    const std::string d = Lower(dll);
    return d == "libstdc++-6.dll" || d == "libwinpthread-1.dll" || d.rfind("libgcc_s_", 0) == 0;
}

std::string ShownFolder(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string(".") : Narrow(path.substr(0, slash));
}

std::string WithError(const std::string& text, DWORD error) {
    return error == 0 ? text : text + " (error " + std::to_string(error) + ")";
}

std::string OrKey(const ModuleUse& use) { return use.key.empty() ? "" : ", or correct " + use.key; }

}  // namespace

std::string LoadErrorText(DWORD code, const std::wstring& module) {
    std::string text = ErrorText(code);
    const std::string name = Narrow(module);
    for (std::size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + name.size()))
        text.replace(at, 2, name);
    return text;
}

std::string LoadErrorMeaning(DWORD code) {
    switch (code) {
        case ERROR_MOD_NOT_FOUND: return "the file, or a DLL it needs, is not there";
        case ERROR_PROC_NOT_FOUND: return "a DLL it needs lacks a function it imports";
        case ERROR_BAD_EXE_FORMAT: return "not a DLL for this process (32-bit and 64-bit do not mix)";
        case ERROR_FILENAME_EXCED_RANGE: return "its path is longer than 259 characters";
        case ERROR_DLL_INIT_FAILED: return "its DllMain, or that of a DLL it needs, returned FALSE";
        case ERROR_NOACCESS: return "it, or a DLL it needs, crashed while loading";
        case ERROR_ACCESS_DENIED: return "access denied (a folder, or a file korvhost's user may not read)";
        default: return "see the Windows error text";
    }
}

std::string DependencyFix(const DepFinding& finding, const std::wstring& module) {
    const std::string name = Narrow(FileName(module));
    const std::string beside = " beside " + name + " (in " + ShownFolder(module) + ")";
    const std::string importer = finding.chain.size() >= 2 ? finding.chain[finding.chain.size() - 2] : name;
    switch (finding.problem) {
        case DepProblem::kNotFound:
        case DepProblem::kDelayNotFound:
            if (!finding.path.empty())
                return "reinstall the side-by-side assembly that should hold " + finding.dll + " (" +
                       Narrow(finding.path) + " is missing)";
            // These refuse to run outside their assembly: a copy beside the
            // module does not load.
            if (IsSideBySideRuntime(finding.dll))
                return "install the Visual C++ 2005/2008 Redistributable (for the game's machine) that brings " +
                       finding.dll + ", and build " + importer +
                       " with its manifest embedded; a copy of the runtime beside it does not load";
            if (IsMinGwRuntime(finding.dll))
                return "link the C++ runtime into " + name +
                       " (g++ -static -static-libgcc -static-libstdc++), or ship " + finding.dll + beside;
            return "ship " + finding.dll + beside;
        case DepProblem::kWrongMachine:
            return "ship the build of " + finding.dll + " for the game's machine" + beside;
        case DepProblem::kForwardBroken:
            if (!finding.searched.empty() && finding.forward.find('.') != std::string::npos) {
                // The DLL the export forwards to is missing, not the export.
                const std::string target = finding.forward.substr(0, finding.forward.rfind('.')) + ".dll";
                return "ship " + target + beside;
            }
            return "ship the " + finding.dll + " that " + importer + " was built against" + beside +
                   ": the one found is another version";
        case DepProblem::kMissingName:
        case DepProblem::kMissingOrdinal:
            return "ship the " + finding.dll + " that " + importer + " was built against" + beside +
                   ": the one found is another version";
        case DepProblem::kNotPe:
            return "replace " + finding.dll + " with a sound copy";
        case DepProblem::kUnsortedExports:
            return "ship a " + finding.dll + " whose export names are sorted, as a linker writes them" + beside;
        case DepProblem::kApiSetAbsent:
            if (IsCrtApiSet(finding.dll))
                return "install the Universal C Runtime on this Windows (Windows Update KB2999226, or the Visual C++ "
                       "2015-2022 Redistributable for the game's machine)";
            return "install the Windows updates that bring " + finding.dll + ", or use a build of " + importer +
                   " made for this Windows version";
        case DepProblem::kSxsMissing: {
            if (finding.assemblies.empty())
                return "correct the side-by-side manifest embedded in " + finding.dll + " (its author's build)";
            std::string what;
            for (const auto& a : finding.assemblies) {
                if (!what.empty()) what += " and ";
                what += a.name + " " + a.version;
            }
            bool vc = false;
            for (const auto& a : finding.assemblies)
                if (Lower(a.name).rfind("microsoft.vc", 0) == 0) vc = true;
            // The store is the only place such an assembly loads from for a
            // module that names it with a public key.
            return std::string("install ") + what +
                   (vc ? " with the Visual C++ 2005/2008 Redistributable for the game's machine" : " with its installer") +
                   "; its DLLs copied beside " + finding.dll + " do not take its place";
        }
    }
    return "ship what " + name + " needs" + beside;
}

ModuleVerdict ExplainModule(const std::wstring& path, const ModuleUse& use, const SearchContext& context,
                            bool failed, DWORD error) {
    ModuleVerdict v;
    const std::string p = Narrow(path);
    auto fail = [&](const std::string& cause, const std::string& fix) {
        v.fails = true;
        v.cause = cause;
        v.fix = fix;
        return v;
    };
    if (path.size() > kPathRoom)
        return fail(p + " is " + std::to_string(path.size()) + " characters long, over 259: the loader cannot load it",
                    "install into a folder with a shorter path");
    if (FolderExists(path)) return fail(p + " is a folder, not a module file", "put the " + use.role + " file there" + OrKey(use));
    if (!FileExists(path)) return fail(WithError(p + " is not there", error), "put the " + use.role + " there" + OrKey(use));
    bool is_dll = false;
    const WORD machine = PeMachine(path, &is_dll);
    if (machine == 0)
        return fail(WithError(p + " is not a Windows module", error), "replace it with the " + use.role + " DLL");
    if (context.machine != 0 && machine != context.machine)
        return fail(WithError(p + " is " + MachineName(machine) + "; the game is " + MachineName(context.machine), error),
                    "use the " + use.role + " built for " + MachineName(context.machine) + " games");

    const DepReport report = ResolveDependencies(path, context);
    for (const auto& f : report.findings) {
        if (f.warning) {
            v.warnings.push_back(f.Text());
            v.notes.push_back(DependencyFix(f, path));
        } else if (!v.fails) {
            fail(WithError(f.Text(), error), DependencyFix(f, path));
        }
    }
    if (v.fails || !failed) return v;

    // Every file and import is there: what remains is a DllMain, its own or
    // that of a DLL it brings along.
    const std::string name = Narrow(FileName(path));
    std::string brought;
    const std::wstring windows = WindowsFolder();
    for (const auto& dep : report.resolved) {
        if (InFolder(dep, windows)) continue;
        brought += (brought.empty() ? "" : ", ") + Narrow(FileName(dep));
    }
    const std::string who = brought.empty() ? "the DllMain of " + name : "the DllMain of " + name + " or of a DLL it brings (" + brought + ")";
    switch (error) {
        case 0:
            // Without the Windows error nothing says it was a DllMain.
            return fail("no cause found: " + name + " did not load, though every DLL it needs" +
                            (brought.empty() ? std::string() : " (" + brought + ")") +
                            " is there and exports what it uses; the loader logged no Windows error for it",
                        "the game's own lines above may say why");
        case ERROR_DLL_INIT_FAILED:
            return fail(who + " returned FALSE (error 1114): every DLL it needs is there and exports what it uses",
                        "their own lines above may say why; otherwise ask the module's author");
        case ERROR_NOACCESS:
            return fail(who + " crashed while loading (error 998): every DLL it needs is there",
                        "ask the module's author (the exception lines above show where)");
        default:
            return fail(LoadErrorText(error, path) + " - " + LoadErrorMeaning(error) +
                            "; korvhost finds every DLL it needs in the game's search path",
                        "look for a DLL the game's own folder or PATH holds in another version");
    }
}

}  // namespace korvhost
