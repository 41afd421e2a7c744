// write_large_panel FILE: writes the generated panel of large_panel.h (the
// panel the frame benchmark measures) to FILE, "-" for standard output, for
// gauge-panel --panel FILE; bench/panel_latency.py measures the page on it.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "builtin_facts.h"
#include "large_panel.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_large_panel FILE (or - for standard output)\n");
        return 2;
    }
    try {
        const std::string text = gauge_bench::large_panel_text(gauge_facts::builtin());
        if (std::string(argv[1]) == "-") {
            std::cout << text;
            return std::cout.flush() ? 0 : 1;
        }
        std::ofstream out(argv[1], std::ios::binary);
        out << text;
        out.close();
        if (!out) {
            std::fprintf(stderr, "write_large_panel: %s: cannot be written\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "write_large_panel: %s\n", error.what());
        return 1;
    }
    return 0;
}
