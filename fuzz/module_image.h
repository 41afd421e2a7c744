// The writable data of a loaded module, read and written in place.
//
// A module's records are constant-initialised, and nothing runs at its load
// but the loader's relocation, so the bytes of its writable sections right
// after a load are its whole fresh state: writing them back brings the
// module to that state without unloading it.
//
// The sections come from the module file's section headers. Two kinds are
// left out: the coverage instrumentation's own sections, which belong to the
// tools, not the module: libFuzzer's (__sancov_*), which it resets between
// inputs, and the profile counters of a coverage build (__llvm_prf_*), which
// add up over the whole run and are written out at its end; and, for
// writing, the part the loader makes read-only after relocation (GNU_RELRO),
// which nothing can change once the module is loaded.
//
// The bytes are copied outside AddressSanitizer: the writable sections hold
// the redzones it keeps between instrumented globals.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace gauge_fuzz {

class module_image {
public:
    struct section {
        std::string name;
        std::size_t offset;  // of this part in the section
        unsigned char* at;
        std::size_t size;
        bool read_only_after_load;  // inside GNU_RELRO: compared, never written
    };

    // The image of the loaded module `file` that holds the address `inside`;
    // throws std::runtime_error if `inside` lies in no module loaded from
    // that file, or the file is not a 64-bit ELF shared object.
    module_image(const std::filesystem::path& file, const void* inside);

    const std::vector<section>& sections() const {
        return sections_;
    }

    // The bytes of every section, in order.
    std::vector<unsigned char> read() const;
    // Writes back what `read` returned, leaving the read-only-after-load
    // sections as they are (they must hold the same bytes).
    void write(const std::vector<unsigned char>& bytes) const;

    // The first byte where `a` and `b` (two results of `read`) differ, as
    // "section+offset"; empty when they are the same.
    std::string first_difference(const std::vector<unsigned char>& a,
                                 const std::vector<unsigned char>& b) const;

private:
    std::vector<section> sections_;
    std::size_t total_ = 0;
};

}  // namespace gauge_fuzz
