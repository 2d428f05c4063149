// Entry point of the tortuosity tool. Started without options, as a host does, it reads the
// parameter file next to the executable; the options are for people and scripts.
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
#ifdef TORT_MPI
    return tort::MpiMain(argc, argv);
#endif
    const std::string argv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "tortuosity";
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tort::RunCommandLine(argv0, args, std::cout, std::cerr,
                                tort::StandardErrorProgressMode());
}
