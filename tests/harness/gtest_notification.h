#pragma once
// GoogleTest's Notification (a one-shot start signal for its own threads) is
// written with std::mutex, which this GCC's Win32 thread model lacks; this one
// is a manual-reset event. Included before GoogleTest by every target that
// builds or uses it, with GTEST_HAS_NOTIFICATION_ telling GoogleTest to take it.
#include <windows.h>

namespace testing {
namespace internal {

class Notification {
public:
    Notification() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { ::CloseHandle(event_); }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { ::SetEvent(event_); }
    void WaitForNotification() { ::WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

}  // namespace internal
}  // namespace testing
