// The part of Google Benchmark's interface that bench/panel_bench.cpp uses,
// for the cross build, where Debian has no build of the library: the same
// benchmark source then times the Windows panel under Wine. The runner
// (../../benchmark_runner.cpp) picks each case's iteration count as Google
// Benchmark does (runs growing until one lasts --benchmark_min_time), runs
// the further repetitions at that count, and prints the mean, median,
// standard deviation and coefficient of variation of the repetitions, as a
// table or as Google Benchmark's JSON (--benchmark_format=json) with the
// fields a reader of either takes: name, run_name, run_type,
// aggregate_name, iterations, real_time, cpu_time, time_unit, counters.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace benchmark {

enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

using IterationCount = std::int64_t;

class State {
public:
    explicit State(IterationCount iterations) : iterations_(iterations) {}

    // What `for (auto _ : state)` declares.
    struct __attribute__((unused)) Value {};

    // The loop's timing starts at its first test and stops at its last.
    class iterator {
    public:
        iterator(State* state, IterationCount left) : state_(state), left_(left) {}
        Value operator*() const {
            return {};
        }
        iterator& operator++() {
            --left_;
            return *this;
        }
        bool operator!=(const iterator&) {
            if (left_ > 0) return true;
            state_->stop();
            return false;
        }

    private:
        State* state_;
        IterationCount left_;
    };

    iterator begin();
    iterator end() {
        return {this, 0};
    }

    IterationCount iterations() const {
        return iterations_;
    }
    // Whole seconds of the loop, by the clock and on this thread's processor time.
    double real_seconds() const {
        return real_seconds_;
    }
    double cpu_seconds() const {
        return cpu_seconds_;
    }

    // Printed beside the times, as given (no rates).
    std::map<std::string, double> counters;

private:
    void stop();

    IterationCount iterations_;
    std::chrono::steady_clock::time_point real_start_{};
    double cpu_start_ = 0;
    double real_seconds_ = 0;
    double cpu_seconds_ = 0;
};

class Benchmark {
public:
    Benchmark(std::string name, void (*function)(State&)) : name_(std::move(name)), function_(function) {}
    Benchmark* Unit(TimeUnit unit) {
        unit_ = unit;
        return this;
    }
    const std::string& name() const {
        return name_;
    }
    TimeUnit unit() const {
        return unit_;
    }
    void run(State& state) const {
        function_(state);
    }

private:
    std::string name_;
    void (*function_)(State&);
    TimeUnit unit_ = kNanosecond;
};

// Keeps `value` (and the work that made it) from being optimised away.
template <class T>
inline void DoNotOptimize(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}
template <class T>
inline void DoNotOptimize(T& value) {
    asm volatile("" : "+r,m"(value) : : "memory");
}

namespace internal {
Benchmark* register_benchmark(const char* name, void (*function)(State&));
int run_main(int argc, char** argv);
}  // namespace internal

}  // namespace benchmark

#define BENCHMARK_PRIVATE_CONCAT2(a, b) a##b
#define BENCHMARK_PRIVATE_CONCAT(a, b) BENCHMARK_PRIVATE_CONCAT2(a, b)
#define BENCHMARK(function)                                                                  \
    static ::benchmark::Benchmark* BENCHMARK_PRIVATE_CONCAT(benchmark_registered_, __LINE__) \
        __attribute__((unused)) = ::benchmark::internal::register_benchmark(#function, function)
// The case `function`/`case_name`, which calls function(state, arguments...).
#define BENCHMARK_CAPTURE(function, case_name, ...)                                          \
    static ::benchmark::Benchmark* BENCHMARK_PRIVATE_CONCAT(benchmark_registered_, __LINE__) \
        __attribute__((unused)) = ::benchmark::internal::register_benchmark(                 \
            #function "/" #case_name, [](::benchmark::State& state) { function(state, __VA_ARGS__); })
#define BENCHMARK_MAIN()                                    \
    int main(int argc, char** argv) {                       \
        return ::benchmark::internal::run_main(argc, argv); \
    }                                                       \
    int main(int, char**)
