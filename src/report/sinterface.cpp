#include "report/sinterface.h"

#include <cstring>

#include "util/bounded_format.h"

sinterface::vextoreport::simple_interface* g_pStatReport = nullptr;

namespace sinterface {

sinterface_base::sinterface_base(const char* library) {
    if (library == nullptr) return;
    // The runtime support library sits in "instCRT" beside where the report
    // library's name resolves to from the current folder.
    char full[260] = {};
    const DWORD len = ::GetFullPathNameA(library, sizeof(full), full, nullptr);
    if (len >= sizeof(full)) full[0] = '\0';
    char runtime[260] = {};
    const char* slash = std::strrchr(full, '\\');
    if (slash == nullptr ||
        !korv::format_bounded(runtime, sizeof(runtime), "%.*s\\instCRT\\instCRT.dll",
                              static_cast<int>(slash - full), full)) {
        std::strcpy(runtime, "instCRT\\instCRT.dll");
    }
    m_hRuntime = ::LoadLibraryA(runtime);
    // By the plain name, so that the system's library search order applies.
    m_hLibrary = ::LoadLibraryA(library);
}

sinterface_base::~sinterface_base() {
    if (m_hLibrary != nullptr) {
        ::FreeLibrary(m_hLibrary);
        m_hLibrary = nullptr;
    }
    if (m_hRuntime != nullptr) {
        ::FreeLibrary(m_hRuntime);
        m_hRuntime = nullptr;
    }
}

}  // namespace sinterface

void DestroyStatReport() {
    delete g_pStatReport;
    g_pStatReport = nullptr;
}
