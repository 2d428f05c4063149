#include "io/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include "io/output_file.h"

namespace tort {
namespace {

// Only async-signal-safe calls here: unlink() through RemovePendingOutputs, then _exit(),
// which the handler must use instead of returning to a computation that may run for hours.
void OnInterrupt(int signal) {
    RemovePendingOutputs();
    ::_exit(128 + signal);
}

}  // namespace

void InstallInterruptCleanup() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // While one signal is handled the other waits, so the files are removed once.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        // A signal ignored when the process started (nohup, background jobs) stays ignored.
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        (void)::sigaction(signal, &action, nullptr);
    }
}

}  // namespace tort
