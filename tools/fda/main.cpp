// Entry point of fda, the companion command-line tool of the tortuosity tool.
#include <iostream>
#include <string>
#include <vector>

#include "io/interrupt.h"
#include "tools/fda/commands.h"

int main(int argc, char** argv) {
    tort::InstallInterruptCleanup();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return tort::RunFda(args, std::cout, std::cerr);
}
