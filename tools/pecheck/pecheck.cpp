// pecheck FILE...: prints what a 32-bit Windows module carries (headers,
// exports, imports, resources, version strings), as the build's own PE reader
// sees it. For looking at a .gau module after a change.
// pecheck --product-version FILE...: prints the ProductVersion string that
// every file's version resource carries (for naming a release); fails when
// one has none or they differ.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "pe_image.h"

namespace {

// The module in `file`, whose bytes it refers to; reports what is wrong.
std::optional<pe::image> read_module(const char* path, std::vector<std::uint8_t>& file) {
    // Binary mode keeps Windows from translating line endings, which would shift the offsets in
    // the module.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "pecheck: cannot read %s\n", path);
        return std::nullopt;
    }
    // The image returned below holds views into this buffer, so the caller must keep `file` alive
    // and unchanged for as long as it uses the image.
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    pe::parse_result read = pe::parse(file);
    if (!read.ok()) {
        std::fprintf(stderr, "pecheck: %s: %s\n", path, read.error.c_str());
        return std::nullopt;
    }
    // Moving the image leaves its views valid, since they point into the caller's vector and not
    // into `read`.
    return std::move(read.module);
}

// The ProductVersion string of the module's version resource, "" for none.
std::string product_version(const pe::image& m) {
    // Takes the first ProductVersion found, in resource order and then table order. A version
    // resource that can't be parsed is skipped, so it looks the same to the caller as one without
    // the string.
    for (const pe::resource& r : m.resources) {
        if (r.type != pe::rt_version) continue;
        const pe::version_result version = pe::parse_version(r.data);
        if (!version.ok()) continue;
        for (const pe::version_string_table& table : version.info.string_tables)
            for (const pe::version_string& entry : table.strings)
                if (entry.key == "ProductVersion") return entry.value;
    }
    return "";
}

// Prints the version once, after each file has agreed on it; the first file that fails or differs
// ends the run with 1 and nothing on standard output.
int print_product_version(int count, char** paths) {
    std::string shared;
    for (int i = 0; i < count; ++i) {
        // A fresh buffer for each file, declared before the image so that it outlives the views
        // into it.
        std::vector<std::uint8_t> file;
        const std::optional<pe::image> m = read_module(paths[i], file);
        if (!m) return 1;
        const std::string version = product_version(*m);
        if (version.empty()) {
            std::fprintf(stderr, "pecheck: %s: no ProductVersion in its version resource\n", paths[i]);
            return 1;
        }
        // `shared` is empty only for the first file. Later files have all matched it, so naming
        // paths[0] as its carrier is right whichever file differs.
        if (!shared.empty() && version != shared) {
            std::fprintf(stderr, "pecheck: %s carries ProductVersion %s, %s carries %s\n", paths[0],
                         shared.c_str(), paths[i], version.c_str());
            return 1;
        }
        shared = version;
    }
    std::printf("%s\n", shared.c_str());
    return 0;
}

// Prints one module's contents and returns 1 if it can't be read. A bad version resource is noted
// in the listing and does not change the status.
int show(const char* path) {
    std::vector<std::uint8_t> file;
    const std::optional<pe::image> read = read_module(path, file);
    if (!read) return 1;
    const pe::image& m = *read;
    std::printf("%s\n  machine 0x%04X, characteristics 0x%04X, DLL characteristics 0x%04X, entry 0x%08X\n",
                path, m.machine, m.characteristics, m.dll_characteristics, m.entry_point);
    for (const pe::section& s : m.sections)
        std::printf("  section %-8s rva 0x%08X size 0x%08X flags 0x%08X\n", s.name.c_str(), s.virtual_address,
                    s.virtual_size, s.characteristics);
    std::printf("  exports of \"%s\":\n", m.export_name.c_str());
    for (const pe::export_entry& e : m.exports)
        std::printf("    @%u %s at 0x%08X\n", e.ordinal, e.name.empty() ? "(by ordinal)" : e.name.c_str(),
                    e.rva);
    for (const pe::imported_module& i : m.imports) {
        std::printf("  imports from %s:\n", i.name.c_str());
        for (const std::string& name : i.by_name) std::printf("    %s\n", name.c_str());
        for (std::uint32_t ordinal : i.by_ordinal) std::printf("    @%u\n", ordinal);
    }
    for (const pe::resource& r : m.resources) {
        // A type or name given as text prints as 0 here, because the reader sets the number to 0
        // for named entries.
        std::printf("  resource type %u id %u language %u: %zu bytes\n", r.type, r.id, r.language,
                    r.data.size());
        if (r.type != pe::rt_version) continue;
        const pe::version_result version = pe::parse_version(r.data);
        if (!version.ok()) {
            std::printf("    (unreadable: %s)\n", version.error.c_str());
            continue;
        }
        for (const pe::version_string_table& table : version.info.string_tables)
            for (const pe::version_string& entry : table.strings)
                std::printf("    %s %s = \"%s\"\n", table.key.c_str(), entry.key.c_str(),
                            entry.value.c_str());
    }
    return 0;
}

}  // namespace

// Exit status is 2 for wrong usage, 1 when a file fails, otherwise 0.
int main(int argc, char** argv) {
    const bool version = argc > 1 && std::strcmp(argv[1], "--product-version") == 0;
    // The option takes up one argument itself, so at least one file means an argc of 3 with it and
    // 2 without.
    if (argc < (version ? 3 : 2)) {
        std::fprintf(stderr, "usage: pecheck FILE...  or  pecheck --product-version FILE...\n");
        return 2;
    }
    if (version) return print_product_version(argc - 2, argv + 2);
    int status = 0;
    // A failed file doesn't stop the loop; the others are still shown, and the status stays 1 once
    // it has been set.
    for (int i = 1; i < argc; ++i) status |= show(argv[i]);
    return status;
}
