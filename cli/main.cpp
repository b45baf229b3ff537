/*
 * Runs the command line without iCalendar handlers and returns what FinishOutput gives.
 */
#include <iostream>

#include "cli/options.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    return nemiro::cli::FinishOutput(nemiro::cli::RunCli(argc, argv, std::cout, std::cerr),
                                     std::cout, std::cerr);
}
