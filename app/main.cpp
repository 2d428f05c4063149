// Entry point of the tortuosity tool. Started without options, as a host does, it reads the
// parameter file next to the executable; the options are for people and scripts.
#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "io/interrupt.h"
#ifdef TORT_MPI
#include "app/mpi_run.h"
#endif

int main(int argc, char** argv) {
    tort::InstallInterruptCleanup();
#if defined(__GLIBC__)
    // Under an address-space limit (ulimit -v) the allocator's arenas, up to 64 MiB of
    // addresses reserved for each thread that allocates, would take the room the memory plan
    // gives to points side by side: every thread then shares one arena.
    if (rlimit space{}; ::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        (void)::mallopt(M_ARENA_MAX, 1);
    }
#endif
#ifdef TORT_MPI
    return tort::MpiMain(argc, argv);
#endif
    const std::string argv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "tortuosity";
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tort::RunCommandLine(argv0, args, std::cout, std::cerr,
                                tort::StandardErrorProgressMode());
}
