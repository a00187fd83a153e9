#include "shell/excreport/tsCrashSignals.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

char gLogPath[4096];
// Its own stack, so an overflowed stack still reaches the handler.
alignas(16) char gAltStack[65536];
bool gInstalled = false;

void put(int AFd, const char* AText)
{
    const size_t n = std::strlen(AText);
    if (n > 0 && ::write(AFd, AText, n) < 0)
        return;
}

// "hh:mm:ss.zzz" of UTC: local time would need the time-zone data, which is
// not safe to read here.
void putTime(int AFd)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long day = long(now.tv_sec % 86400);
    const long ms = long(now.tv_nsec / 1000000);
    char text[] = "00:00:00.000";
    const long parts[] = {day / 3600, day / 60 % 60, day % 60};
    for (int i = 0; i < 3; ++i) {
        text[i * 3] = char('0' + parts[i] / 10);
        text[i * 3 + 1] = char('0' + parts[i] % 10);
    }
    text[9] = char('0' + ms / 100);
    text[10] = char('0' + ms / 10 % 10);
    text[11] = char('0' + ms % 10);
    put(AFd, text);
}

void onCrash(int ASignal)
{
    const int fd = ::open(gLogPath, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        put(fd, "\r\n");
        putTime(fd);
        put(fd, ASignal == SIGSEGV ? " [FATAL] Signal SIGSEGV (invalid memory access): the program ends.\r\n"
                                   : " [FATAL] Signal SIGABRT (aborted): the program ends.\r\n");
        void* frames[64];
        const int n = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, n, fd);
        ::close(fd);
    }
    // The default action ends the process (with a core file where enabled)
    // once this handler returns.
    ::signal(ASignal, SIG_DFL);
    ::raise(ASignal);
}

}  // namespace

void InstallCrashSignals(const QString& ALogFile)
{
    const QByteArray path = ALogFile.toLocal8Bit();
    const size_t n = std::min(size_t(path.size()), sizeof(gLogPath) - 1);
    std::memcpy(gLogPath, path.constData(), n);
    gLogPath[n] = 0;
    if (gInstalled)
        return;
    // The first backtrace loads the unwinder, which allocates: not in the
    // handler.
    void* warm[2];
    ::backtrace(warm, 2);
    stack_t stack{};
    stack.ss_sp = gAltStack;
    stack.ss_size = sizeof(gAltStack);
    ::sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_handler = onCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    ::sigaction(SIGSEGV, &action, nullptr);
    ::sigaction(SIGABRT, &action, nullptr);
    gInstalled = true;
}

void RemoveCrashSignals()
{
    ::signal(SIGSEGV, SIG_DFL);
    ::signal(SIGABRT, SIG_DFL);
    gInstalled = false;
}
