// What PANEL_SERVICE_PRE_DRAW costs after the first draw, the call the host
// makes to every gauge in every frame: each .gau module against the same
// handler written as a plain C switch (bench/plain_switch.c), built with the
// modules' flags into a library of its own. Run under Wine by
// bench/windows/run.sh:
//
//     service_bench.exe PLAIN_SWITCH.dll MODULE.gau...
//
// Each handler is called through its pointer, as the host calls it; the
// figure is the median of several runs, the runs of all handlers taken in
// turn, each round starting with another, so that a slow moment of the
// machine touches them alike.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/panel_host.h"

namespace {

constexpr int calls_per_run = 10'000'000;
constexpr int runs = 9;

using handler_fn = gauge_service_fn;

struct subject {
    std::string name;
    handler_fn handler;
    GAUGEHDR* gauge;
    std::vector<double> nanoseconds;
};

double time_draws(const subject& s) {
    const handler_fn handler = s.handler;
    GAUGEHDR* const gauge = s.gauge;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls_per_run; ++i) handler(gauge, PANEL_SERVICE_PRE_DRAW, 0);
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count() / calls_per_run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: service_bench PLAIN_SWITCH.dll MODULE.gau...\n");
        return 2;
    }
    HMODULE plain = LoadLibraryA(argv[1]);
    if (plain == nullptr) {
        std::fprintf(stderr, "service_bench: cannot load %s\n", argv[1]);
        return 2;
    }
    const auto plain_handler = reinterpret_cast<handler_fn>(
        reinterpret_cast<void*>(GetProcAddress(plain, "plain_service_handler@12")));
    if (plain_handler == nullptr) {
        std::fprintf(stderr, "service_bench: %s has no plain_service_handler\n", argv[1]);
        return 2;
    }
    // The plain handler reads only the element list of the header.
    static ELEMENT_HEADER* no_element = nullptr;
    static GAUGEHDR plain_gauge{};
    plain_gauge.elements_list = &no_element;

    gauge_host::panel_host host;
    std::vector<std::unique_ptr<gauge_host::gauge_module>> modules;
    std::vector<subject> subjects;
    subjects.push_back({"plain switch", plain_handler, &plain_gauge, {}});
    for (int i = 2; i < argc; ++i) {
        try {
            modules.push_back(
                std::make_unique<gauge_host::gauge_module>(gauge_host::gauge_module::load(host, argv[i])));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "service_bench: %s: %s\n", argv[i], e.what());
            return 2;
        }
        gauge_host::gauge_module& module = *modules.back();
        module.initialize();
        module.update();
        module.draw();  // the first draw; every later one is what is timed
        subjects.push_back({module.name(), module.gauge().gauge_callback, &module.gauge(), {}});
    }
    plain_handler(&plain_gauge, PANEL_SERVICE_PRE_INITIALIZE, 0);
    plain_handler(&plain_gauge, PANEL_SERVICE_PRE_DRAW, 0);

    for (const subject& s : subjects) time_draws(s);  // warm-up
    for (int run = 0; run < runs; ++run)
        for (std::size_t i = 0; i < subjects.size(); ++i) {
            subject& s = subjects[(run + i) % subjects.size()];  // each run starts with another
            s.nanoseconds.push_back(time_draws(s));
        }

    std::printf("PANEL_SERVICE_PRE_DRAW after the first draw, under Wine (median of %d runs of %d calls)\n",
                runs, calls_per_run);
    std::printf("%-22s %10s %8s\n", "handler", "ns/call", "ratio");
    const double floor = median(subjects.front().nanoseconds);
    for (const subject& s : subjects) {
        const double ns = median(s.nanoseconds);
        std::printf("%-22s %10.2f %7.2fx\n", s.name.c_str(), ns, ns / floor);
    }
    for (auto& module : modules) module->kill();
    return 0;
}
