#include "launcher/launcher.h"
#include "util/get_export.h"

// Both look the entry up afresh at every call; without a draw module the
// lookup gives null and nothing is called.

int ZeveVAZOdurever::RestartRenderServer() {
    const auto restart = korv::get_export<korv::api::HelmqzRestartRdrSvrProc>(m_hHzhd3dModule);
    return restart != nullptr ? restart() : 0;
}

int ZeveVAZOdurever::Release() {
    const auto release = korv::get_export<korv::api::DazRelease>(m_hHzhd3dModule);
    if (release == nullptr) return 0;
    const int result = release();
    // Success is recorded once and kept; the destructor acts on it.
    if (result != 0) m_bReleased = 1;
    return result;
}
