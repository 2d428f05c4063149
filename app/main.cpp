// Entry point of the tortuosity tool. Command-line arguments are not read: the parameter
// file next to the executable holds every setting.
#include <iostream>

#include "app/driver.h"
#include "io/interrupt.h"

int main(int argc, char** argv) {
    tort::InstallInterruptCleanup();
    const std::string argv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "tortuosity";
    return tort::RunTortuosity(argv0, std::cout);
}
