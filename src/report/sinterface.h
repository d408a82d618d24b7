#pragma once

#include <windows.h>

#include <type_traits>

#include "util/get_export.h"

namespace sinterface {

// An outside library loaded by file name (after its runtime support library
// "instCRT\instCRT.dll"), with its entry points looked up by name at every
// call. Both libraries are freed when the wrapper is deleted.
class sinterface_base {
public:
    explicit sinterface_base(const char* library);
    virtual ~sinterface_base();

    sinterface_base(const sinterface_base&) = delete;
    sinterface_base& operator=(const sinterface_base&) = delete;

    int is_loaded() const { return m_hLibrary != nullptr ? 1 : 0; }
    FARPROC get_proc(const char* name) const {
        return m_hLibrary != nullptr ? ::GetProcAddress(m_hLibrary, name) : nullptr;
    }

    // Calls the cdecl entry `name` with the given arguments. Returns 1 and
    // stores the entry's result, or 0 with *result untouched when the entry
    // is missing.
    template <class R>
    int call(const char* name, R* result) {
        auto fn = entry<R (__cdecl*)()>(name);
        if (fn == nullptr) return 0;
        *result = fn();
        return 1;
    }
    template <class R, class A1>
    int call(const char* name, R* result, A1 a1) {
        auto fn = entry<R (__cdecl*)(A1)>(name);
        if (fn == nullptr) return 0;
        *result = fn(a1);
        return 1;
    }
    template <class R, class A1, class A2>
    int call(const char* name, R* result, A1 a1, A2 a2) {
        auto fn = entry<R (__cdecl*)(A1, A2)>(name);
        if (fn == nullptr) return 0;
        *result = fn(a1, a2);
        return 1;
    }
    template <class R, class A1, class A2, class A3>
    int call(const char* name, R* result, A1 a1, A2 a2, A3 a3) {
        auto fn = entry<R (__cdecl*)(A1, A2, A3)>(name);
        if (fn == nullptr) return 0;
        *result = fn(a1, a2, a3);
        return 1;
    }

    // The same, for an entry declared in module_api.h: the argument and result
    // types must be exactly those of the declaration, so a call site cannot
    // drift from the signature the outside library is built against.
    template <class Api, class R, class... A>
    int call_api(R* result, A... args) {
        static_assert(std::is_same<R(__cdecl*)(A...), typename Api::fn>::value,
                      "arguments do not match the entry point's declaration");
        return call(Api::name, result, args...);
    }

    HMODULE runtime_handle() const { return m_hRuntime; }
    HMODULE library_handle() const { return m_hLibrary; }

private:
    template <class Fn>
    Fn entry(const char* name) const {
        return korv::get_export<Fn>(m_hLibrary, name);
    }

    HMODULE m_hRuntime = nullptr;
    HMODULE m_hLibrary = nullptr;
};

namespace vextoreport {
class simple_interface : public sinterface_base {
public:
    explicit simple_interface(const char* library) : sinterface_base(library) {}
};
}  // namespace vextoreport

namespace debugreport {
class simple_interface : public sinterface_base {
public:
    explicit simple_interface(const char* library) : sinterface_base(library) {}
};
}  // namespace debugreport

}  // namespace sinterface

// The process-wide statistics wrapper; null until first needed.
extern sinterface::vextoreport::simple_interface* g_pStatReport;
void DestroyStatReport();
