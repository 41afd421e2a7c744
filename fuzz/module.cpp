// Names the module one fuzzer binary drives; the harness is the same for all.
extern const char* const fuzzed_module;
const char* const fuzzed_module = FUZZED_MODULE;
