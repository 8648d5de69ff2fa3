#include "tools/bench/process_clock.h"

#include <windows.h>

#include <cstring>

namespace {

// Linux's clock ids for clock_gettime.
constexpr long kProcessCpuClock = 2; // CLOCK_PROCESS_CPUTIME_ID
constexpr long kThreadCpuClock = 3;  // CLOCK_THREAD_CPUTIME_ID

// The host system's name as Wine reports it; empty when this is not Wine.
bool UnderWineOnLinux() {
    using HostVersion = void(CDECL*)(const char** sysname, const char** release);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto hostVersion = ntdll ? reinterpret_cast<HostVersion>(reinterpret_cast<void*>(
                                         GetProcAddress(ntdll, "wine_get_host_version")))
                                   : nullptr;
    const char* sysname = nullptr;
    const char* release = nullptr;
    if (hostVersion) {
        hostVersion(&sysname, &release);
    }
    return sysname && std::strcmp(sysname, "Linux") == 0;
}

// clock_gettime through the kernel's system call interface of this side; a negative result is
// the kernel's error.
double LinuxClockSeconds(long clock) {
#if defined(__x86_64__)
    struct {
        long long seconds, nanoseconds;
    } time{};
    long long result = 0;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(228LL), "D"(static_cast<long long>(clock)), "S"(&time)
                     : "rcx", "r11", "memory");
#elif defined(__i386__)
    struct {
        long seconds, nanoseconds;
    } time{};
    long result = 0;
    __asm__ volatile("int $0x80" : "=a"(result) : "a"(265L), "b"(clock), "c"(&time) : "memory");
#else
#error "no Linux system call for this processor"
#endif
    return result == 0 ? double(time.seconds) + double(time.nanoseconds) * 1e-9 : -1;
}

double FileTimeSeconds(const FILETIME& kernel, const FILETIME& user) {
    const auto ticks = [](const FILETIME& time) {
        return (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return double(ticks(kernel) + ticks(user)) * 1e-7;
}

const bool kLinuxClocks = UnderWineOnLinux() && LinuxClockSeconds(kProcessCpuClock) >= 0;

} // namespace

double ProcessCpuSeconds() {
    if (kLinuxClocks) {
        return LinuxClockSeconds(kProcessCpuClock);
    }
    FILETIME created, exited, kernel, user;
    return GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)
               ? FileTimeSeconds(kernel, user)
               : 0;
}

double ThreadCpuSeconds() {
    if (kLinuxClocks) {
        return LinuxClockSeconds(kThreadCpuClock);
    }
    FILETIME created, exited, kernel, user;
    return GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)
               ? FileTimeSeconds(kernel, user)
               : 0;
}

const char* CpuClockName() {
    return kLinuxClocks ? "Linux's per-process CPU clock" : "GetProcessTimes";
}
