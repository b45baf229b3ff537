#include <iostream>

#include "cli/commands.h"
#include "cli/options.h"

// nemiro-cli with the iCalendar commands, sync and notify linked in; nemiro-cli hands those over
// to it.
int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    static const nemiro::cli::IcsCommands ics{nemiro::cli::RunExportIcs, nemiro::cli::RunImportIcs,
                                              nemiro::cli::RunSync, nemiro::cli::RunNotify};
    return nemiro::cli::FinishOutput(nemiro::cli::RunCli(argc, argv, std::cout, std::cerr, &ics),
                                     std::cout, std::cerr);
}
