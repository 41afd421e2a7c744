// The runner behind include/benchmark/benchmark.h (see there), for the
// benchmarks of the Windows build:
//
//     PROGRAM [--benchmark_filter=REGEX] [--benchmark_min_time=SECONDS]
//             [--benchmark_repetitions=N] [--benchmark_report_aggregates_only=true|false]
//             [--benchmark_format=console|json]
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "benchmark/benchmark.h"
#include "json.h"

namespace benchmark {

namespace {

// Adds the kernel and user time of the calling thread. A failed query gives 0, so only the
// difference between two calls on the same thread, as State takes it, means anything.
double thread_cpu_seconds() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    const auto ticks = [](const FILETIME& t) {
        // The high half is widened to 64 bits before the shift, because shifting a 32-bit value by
        // 32 is undefined.
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;  // 100 ns ticks
}

// The BENCHMARK macros register from static initialisers in other source files, whose order
// against this file is not fixed; a function-local static exists from the first call on. The
// unique_ptr keeps each Benchmark at its address while the vector grows, since register_benchmark
// hands out raw pointers.
std::vector<std::unique_ptr<Benchmark>>& registered() {
    static std::vector<std::unique_ptr<Benchmark>> benchmarks;
    return benchmarks;
}

struct options {
    // Searched for, not matched whole, so "." finds every name that has at least one character.
    std::string filter = ".";
    double min_time = 0.5;
    int repetitions = 1;
    bool aggregates_only = false;
    bool json = false;
};

// Not derived from std::exception: a handler for that type would not catch it, so run_main catches
// it by its own type.
class usage_error {
public:
    explicit usage_error(std::string what) : what_(std::move(what)) {}
    const std::string& what() const {
        return what_;
    }

private:
    std::string what_;
};

// Used as a printf format with the program name as its one argument, so a literal percent sign
// added here must be doubled.
constexpr const char* help_text =
    "usage: %s [--benchmark_filter=REGEX] [--benchmark_min_time=SECONDS]\n"
    "          [--benchmark_repetitions=N] [--benchmark_report_aggregates_only=true|false]\n"
    "          [--benchmark_format=console|json]\n"
    "Runs the benchmarks whose names REGEX finds (default all); each one's iteration count\n"
    "grows until a run lasts SECONDS (default 0.5), then the further repetitions run at that\n"
    "count (default 1 in all); with several, their mean, median, standard deviation and\n"
    "coefficient of variation are printed too (alone, with aggregates only).\n";

// A number of at least `least`; min_time may end in 's', as Google Benchmark's does.
double number(std::string_view flag, std::string_view text, double least) {
    // strtod needs a terminating zero, which a string_view does not promise.
    std::string copy(text);
    if (!copy.empty() && copy.back() == 's' && flag == "--benchmark_min_time") copy.pop_back();
    char* end = nullptr;
    const double value = copy.empty() ? NAN : std::strtod(copy.c_str(), &end);
    // The empty test must come first, since `end` is still null then. A leftover character, as in
    // "5x", is refused, and the negated comparison also refuses NaN, which a plain `value < least`
    // would let through.
    if (copy.empty() || *end != '\0' || !(value >= least) || value > 1e6)
        throw usage_error(std::string(flag) + "=" + std::string(text) + ": not a number from " +
                          (least == 0 ? "0" : "1") + " to 1000000");
    return value;
}

bool truth(std::string_view flag, std::string_view text) {
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    throw usage_error(std::string(flag) + "=" + std::string(text) + ": true or false");
}

// Later flags override earlier ones. Help returns at once, leaving the arguments after it
// unchecked, while a bad argument before it still throws.
options parse(int argc, char** argv, bool& help) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            return o;
        }
        const std::size_t equals = arg.find('=');
        const std::string_view flag = arg.substr(0, equals);
        // Split at the first '=' only, so a filter expression may itself contain that character.
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view{} : arg.substr(equals + 1);
        if (equals == std::string_view::npos)
            throw usage_error(std::string(arg) + ": unknown option (--help)");
        if (flag == "--benchmark_filter") {
            o.filter = value;
        } else if (flag == "--benchmark_min_time") {
            o.min_time = number(flag, value, 0.0);
        } else if (flag == "--benchmark_repetitions") {
            // The fraction is dropped, so 2.9 gives 2; the limit of 1000000 in number() keeps the
            // cast within int.
            o.repetitions = static_cast<int>(number(flag, value, 1.0));
        } else if (flag == "--benchmark_report_aggregates_only") {
            o.aggregates_only = truth(flag, value);
        } else if (flag == "--benchmark_format") {
            if (value != "console" && value != "json")
                throw usage_error(std::string(arg) + ": console or json");
            o.json = value == "json";
        } else {
            throw usage_error(std::string(arg) + ": unknown option (--help)");
        }
    }
    return o;
}

// One row of the report: a repetition, or an aggregate of them.
struct row {
    std::string name, run_name, aggregate;  // aggregate: "" for a repetition
    IterationCount iterations = 0;
    double real = 0, cpu = 0;  // per iteration in the benchmark's unit; cv: a fraction
    TimeUnit unit = kNanosecond;
    std::map<std::string, double> counters;
};

double unit_per_second(TimeUnit unit) {
    switch (unit) {
        case kSecond: return 1.0;
        case kMillisecond: return 1e3;
        case kMicrosecond: return 1e6;
        case kNanosecond: break;
    }
    return 1e9;
}

const char* unit_name(TimeUnit unit) {
    switch (unit) {
        case kSecond: return "s";
        case kMillisecond: return "ms";
        case kMicrosecond: return "us";
        case kNanosecond: break;
    }
    return "ns";
}

// Turns a run's totals into time per iteration: 2 s over 1000 iterations in milliseconds has the
// scale 1000 / 1000 = 1, giving 2 ms. Counters are copied as the benchmark set them, not divided.
// The iteration count must not be zero; measure starts from 1.
row repetition_row(const Benchmark& b, const State& state) {
    row r;
    r.name = r.run_name = b.name();
    r.iterations = state.iterations();
    r.unit = b.unit();
    const double scale = unit_per_second(b.unit()) / static_cast<double>(state.iterations());
    r.real = state.real_seconds() * scale;
    r.cpu = state.cpu_seconds() * scale;
    r.counters = state.counters;
    return r;
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}
// Takes a copy because it sorts. The input must not be empty, or the index would fall outside it.
// For 10, 1, 3, 2 it sorts to 1, 2, 3, 10 and returns (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t half = v.size() / 2;
    return v.size() % 2 != 0 ? v[half] : (v[half - 1] + v[half]) / 2;
}
// The sample deviation, dividing by n - 1: for 1 and 3 the squares sum to 2, giving the root of 2
// / 1, about 1.41. Fewer than two values give 0 instead of a division by zero.
double stddev(const std::vector<double>& v) {
    if (v.size() < 2) return 0;
    const double m = mean(v);
    double squares = 0;
    for (double x : v) squares += (x - m) * (x - m);
    return std::sqrt(squares / static_cast<double>(v.size() - 1));
}
// A fraction without a unit, which print_console turns into a percentage; a zero mean gives 0
// rather than a division by zero.
double cv(const std::vector<double>& v) {
    const double m = mean(v);
    return m == 0 ? 0 : stddev(v) / m;
}

// Makes one row per statistic over the repetitions of a single benchmark. `runs` must not be
// empty, since the name, unit and counter names come from its first row.
std::vector<row> aggregates(const std::vector<row>& runs) {
    struct statistic {
        const char* name;
        double (*of)(const std::vector<double>&);
    };
    // median takes its vector by value, so its type does not fit the function pointer; the lambda
    // adapts it.
    static const statistic statistics[] = {{"mean", mean},
                                           {"median", [](const std::vector<double>& v) { return median(v); }},
                                           {"stddev", stddev},
                                           {"cv", cv}};
    const auto column = [&](auto field) {
        std::vector<double> values;
        for (const row& r : runs) values.push_back(field(r));
        return values;
    };
    std::vector<row> out;
    for (const statistic& s : statistics) {
        row r;
        r.run_name = runs.front().run_name;
        r.name = r.run_name + "_" + s.name;
        r.aggregate = s.name;
        // In an aggregate row this holds the number of repetitions, not the loop count.
        r.iterations = static_cast<IterationCount>(runs.size());
        r.unit = runs.front().unit;
        r.real = s.of(column([](const row& x) { return x.real; }));
        r.cpu = s.of(column([](const row& x) { return x.cpu; }));
        // The first repetition decides which counters are reported: one that appears only in a
        // later run is left out, and one missing from a later run counts as 0 there.
        for (const auto& [counter, value] : runs.front().counters) {
            (void)value;
            r.counters[counter] = s.of(column([&](const row& x) {
                const auto found = x.counters.find(counter);
                return found == x.counters.end() ? 0.0 : found->second;
            }));
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Runs growing until one lasts `min_time` (as Google Benchmark picks the
// count), then the further repetitions at the count found.
std::vector<row> measure(const Benchmark& b, const options& o) {
    constexpr IterationCount most = 1'000'000'000;
    IterationCount iterations = 1;
    std::vector<row> runs;
    while (true) {
        State state(iterations);
        b.run(state);
        const double seconds = state.real_seconds();
        // Only the run that reaches the minimum time, or the cap, is kept; the shorter trial runs
        // are dropped. A minimum time of 0 always ends here on the first run, so the division by
        // min_time below never sees zero.
        if (seconds >= o.min_time || iterations >= most) {
            runs.push_back(repetition_row(b, state));
            break;
        }
        // Aims 40% past the minimum: with 0.5 s wanted and one iteration taking 0.1 s, the factor
        // is 0.5 * 1.4 / 0.1 = 7. The lower bound on `seconds` covers a run too short for the
        // clock to measure.
        double multiplier = o.min_time * 1.4 / std::max(seconds, 1e-9);
        // A run of at most a tenth of the minimum is a poor basis for a forecast, so growth is
        // held to tenfold: 0.001 s would ask for 700 times, and gets 10.
        if (seconds / o.min_time <= 0.1) multiplier = std::min(multiplier, 10.0);
        // Without the `iterations + 1` floor the loop could stall: one iteration with a factor of
        // 1.5 would be cut back to 1 by the cast.
        const double next =
            std::max(multiplier * static_cast<double>(iterations), static_cast<double>(iterations + 1));
        // Capped while still a double, so the conversion to an integer stays in range.
        iterations = static_cast<IterationCount>(std::min(next, static_cast<double>(most)));
    }
    // Starts at 1 because the run kept above is the first repetition. Each run gets a new State,
    // so counters and times do not carry over.
    for (int repetition = 1; repetition < o.repetitions; ++repetition) {
        State state(iterations);
        b.run(state);
        runs.push_back(repetition_row(b, state));
    }
    return runs;
}

// Google Benchmark's JSON, on one line, with the panel's JSON writer.
void print_json(const std::vector<row>& rows, const char* program, int repetitions) {
    std::string out;
    gauge_panel::json::writer json(out);
    json.begin_object().key("context").begin_object();
    json.field("executable", program).field("library", "bench/windows runner").end_object();
    json.key("benchmarks").begin_array();
    for (const row& r : rows) {
        json.begin_object().field("name", r.name).field("run_name", r.run_name);
        json.field("run_type", r.aggregate.empty() ? "iteration" : "aggregate")
            .field("repetitions", repetitions);
        if (!r.aggregate.empty()) json.field("aggregate_name", r.aggregate);
        json.field("iterations", static_cast<long long>(r.iterations)).field("real_time", r.real);
        json.field("cpu_time", r.cpu).field("time_unit", unit_name(r.unit));
        for (const auto& [counter, value] : r.counters) json.field(counter, value);
        json.end_object();
    }
    json.end_array().end_object();
    std::printf("%s\n", out.c_str());
}

// Gives fewer decimals as the value grows: 0.1234 prints as 0.123 and 12.34 as 12.3. Ten places, a
// space and a unit padded to four make the 15 columns the header reserves.
std::string time_text(double value, const char* unit) {
    char text[64];
    const char* format = value < 1     ? "%10.3f %-4s"
                         : value < 10  ? "%10.2f %-4s"
                         : value < 100 ? "%10.1f %-4s"
                                       : "%10.0f %-4s";
    std::snprintf(text, sizeof text, format, value, unit);
    return text;
}

void print_console_header(std::size_t width) {
    const std::string rule(width + 48, '-');
    std::printf("%s\n%-*s %15s %15s %12s UserCounters...\n%s\n", rule.c_str(), static_cast<int>(width),
                "Benchmark", "Time", "CPU", "Iterations", rule.c_str());
}

void print_console(const std::vector<row>& rows, std::size_t width) {
    for (const row& r : rows) {
        // A cv row is shown in percent, counters included: 0.05 prints as 5.00%.
        const bool percent = r.aggregate == "cv";
        const char* unit = percent ? "%" : unit_name(r.unit);
        const double scale = percent ? 100.0 : 1.0;
        std::printf("%-*s %s %s %12lld", static_cast<int>(width), r.name.c_str(),
                    time_text(r.real * scale, unit).c_str(), time_text(r.cpu * scale, unit).c_str(),
                    static_cast<long long>(r.iterations));
        for (const auto& [counter, value] : r.counters)
            std::printf(percent ? " %s=%.2f%%" : " %s=%g", counter.c_str(), value * scale);
        std::printf("\n");
    }
}

}  // namespace

// The clock is read last here and first in stop(), which keeps the processor time queries outside
// the measured real time.
State::iterator State::begin() {
    cpu_start_ = thread_cpu_seconds();
    real_start_ = std::chrono::steady_clock::now();
    return {this, iterations_};
}

// Called by the iterator's comparison once no iterations are left. A benchmark that leaves its
// loop early never gets here, so its times stay 0 and, with a minimum time above 0, measure keeps
// growing the count up to its cap.
void State::stop() {
    const auto real_stop = std::chrono::steady_clock::now();
    cpu_seconds_ = thread_cpu_seconds() - cpu_start_;
    real_seconds_ = std::chrono::duration<double>(real_stop - real_start_).count();
}

namespace internal {

// The registry keeps ownership; the pointer returned is for chaining settings such as Unit().
Benchmark* register_benchmark(const char* name, void (*function)(State&)) {
    registered().push_back(std::make_unique<Benchmark>(name, function));
    return registered().back().get();
}

// Returns 2 for a bad command line and 0 otherwise, even when the filter picks no benchmark.
int run_main(int argc, char** argv) {
    // Messages name the program by its file name alone.
    const char* program = argc > 0 && argv[0][0] != '\0' ? argv[0] : "benchmark";
    // Moves past each separator that has something after it, so "bench\panel.exe" becomes
    // "panel.exe" and a trailing separator does not leave an empty name.
    for (const char* c = program; *c != '\0'; ++c)
        if ((*c == '\\' || *c == '/') && c[1] != '\0') program = c + 1;
    options o;
    bool help = false;
    try {
        o = parse(argc, argv, help);
    } catch (const usage_error& error) {
        std::fprintf(stderr, "%s: %s\n", program, error.what().c_str());
        return 2;
    }
    if (help) {
        std::printf(help_text, program);
        return 0;
    }
    std::regex filter;
    try {
        filter = std::regex(o.filter);
    } catch (const std::regex_error&) {
        std::fprintf(stderr, "%s: --benchmark_filter=%s: not a regular expression\n", program,
                     o.filter.c_str());
        return 2;
    }
    std::vector<const Benchmark*> chosen;
    std::size_t width = 10;
    for (const auto& b : registered())
        if (std::regex_search(b->name(), filter)) {
            chosen.push_back(b.get());
            // Leaves room for the longest aggregate suffix; "_stddev" is as long as "_median".
            width = std::max(width, b->name().size() + std::strlen("_median"));
        }
    if (!o.json) print_console_header(width);
    std::vector<row> rows;
    for (const Benchmark* b : chosen) {
        const std::vector<row> runs = measure(*b, o);
        // With a single repetition there are no aggregates, so its row is kept even when only
        // aggregates are asked for; otherwise nothing would be printed.
        if (!o.aggregates_only || o.repetitions == 1) rows.insert(rows.end(), runs.begin(), runs.end());
        if (o.repetitions > 1) {
            const std::vector<row> summary = aggregates(runs);
            rows.insert(rows.end(), summary.begin(), summary.end());
        }
        if (!o.json) {  // as they come: a long run shows its progress
            print_console(rows, width);
            std::fflush(stdout);
            // Cleared so that the next benchmark does not print these rows again; for JSON they
            // pile up until the single document at the end.
            rows.clear();
        }
    }
    if (o.json) print_json(rows, program, o.repetitions);
    return 0;
}

}  // namespace internal

}  // namespace benchmark
