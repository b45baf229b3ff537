#include <malloc.h>

#include <iostream>

#include "cli/options.h"

int main(int argc, char** argv) {
    // Each pane builder reads its files into a buffer of its own, of a file's size. Kept on the
    // heap rather than in fresh mappings that are given back at once, the later buffers reuse
    // the pages of the first instead of faulting in new ones.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    std::ios::sync_with_stdio(false);
    return nemiro::cli::RunCli(argc, argv, std::cout, std::cerr);
}
