// Reading a 32-bit Windows module (PE32) back from its bytes: headers, sections,
// exports, imports, resources and the version resource. Enough to check what a
// gauge module carries; nothing is loaded or run.
//
// Every offset and length is checked against the file; a malformed file comes
// back as an error string, never as an exception or an out-of-bounds read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pe {

inline constexpr std::uint16_t machine_i386 = 0x014C;
inline constexpr std::uint16_t magic_pe32 = 0x010B;
inline constexpr std::uint16_t file_dll = 0x2000;             // IMAGE_FILE_DLL
inline constexpr std::uint16_t dll_dynamic_base = 0x0040;     // IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE
inline constexpr std::uint16_t dll_nx_compat = 0x0100;        // IMAGE_DLLCHARACTERISTICS_NX_COMPAT
inline constexpr std::uint32_t section_code = 0x00000020;     // IMAGE_SCN_CNT_CODE
inline constexpr std::uint32_t section_data = 0x00000040;     // IMAGE_SCN_CNT_INITIALIZED_DATA
inline constexpr std::uint32_t section_execute = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
inline constexpr std::uint32_t section_write = 0x80000000;    // IMAGE_SCN_MEM_WRITE

// Data directory slots.
enum directory : std::size_t {
    export_directory = 0,
    import_directory = 1,
    resource_directory = 2,
    base_relocation_directory = 5,
    tls_directory = 9,
    load_config_directory = 10,
    bound_import_directory = 11,
    delay_import_directory = 13,
    directory_count = 16,
};

inline constexpr std::uint32_t rt_bitmap = 2;
inline constexpr std::uint32_t rt_version = 16;

struct data_directory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

struct section {
    std::string name;
    std::uint32_t virtual_address = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t raw_offset = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t characteristics = 0;
};

struct export_entry {
    std::string name;           // empty when exported by ordinal only
    std::uint32_t ordinal = 0;  // biased by the directory's ordinal base
    std::uint32_t rva = 0;
    bool forwarded = false;  // the address names another module's export
};

struct imported_module {
    std::string name;
    std::vector<std::string> by_name;
    std::vector<std::uint32_t> by_ordinal;
};

// A resource leaf: type, name and language of a three-level resource tree.
// Named types or names (strings rather than numbers) are kept as text.
struct resource {
    std::uint32_t type = 0;
    std::string type_name;
    std::uint32_t id = 0;
    std::string id_name;
    std::uint32_t language = 0;
    std::uint32_t code_page = 0;
    std::span<const std::uint8_t> data;
};

struct image {
    std::uint16_t machine = 0;
    std::uint16_t characteristics = 0;
    std::uint16_t magic = 0;
    std::uint16_t dll_characteristics = 0;
    std::uint32_t entry_point = 0;  // RVA
    std::uint32_t image_base = 0;
    std::array<data_directory, directory_count> directories{};
    std::vector<section> sections;

    std::string export_name;  // the name the export directory records
    std::vector<export_entry> exports;
    std::vector<imported_module> imports;
    std::vector<resource> resources;

    // The section that holds `rva`, if any.
    const section* section_at(std::uint32_t rva) const;
    // `size` bytes of the file at `rva`; empty if they are not all in the file.
    std::span<const std::uint8_t> bytes_at(std::uint32_t rva, std::uint32_t size) const;
    // A NUL-terminated string at `rva`, if the file holds one there.
    std::optional<std::string> string_at(std::uint32_t rva) const;
    // The little-endian 32-bit word at `rva`, if the file holds it.
    std::optional<std::uint32_t> word_at(std::uint32_t rva) const;

    std::span<const std::uint8_t> file;  // the bytes this image was read from
};

struct parse_result {
    image module;
    std::string error;  // empty when the module was read
    bool ok() const {
        return error.empty();
    }
};

// Reads a PE32 module. `file` must outlive the result: resources and
// bytes_at() point into it.
parse_result parse(std::span<const std::uint8_t> file);

// The fixed part of a version resource (VS_FIXEDFILEINFO).
struct fixed_file_info {
    std::uint32_t signature = 0;  // 0xFEEF04BD
    std::uint32_t struct_version = 0;
    std::uint32_t file_version_ms = 0, file_version_ls = 0;
    std::uint32_t product_version_ms = 0, product_version_ls = 0;
    std::uint32_t file_flags_mask = 0;
    std::uint32_t file_flags = 0;
    std::uint32_t file_os = 0;
    std::uint32_t file_type = 0;
    std::uint32_t file_subtype = 0;
    std::uint32_t file_date_ms = 0, file_date_ls = 0;
};

struct version_string {
    std::string key;
    std::string value;
};

struct version_string_table {
    std::string key;  // language and code page in hexadecimal, e.g. "040904B0"
    std::vector<version_string> strings;
};

struct version_info {
    fixed_file_info fixed;
    std::vector<version_string_table> string_tables;
    std::vector<std::uint32_t> translations;  // each: language in the low half, code page in the high half
};

struct version_result {
    version_info info;
    std::string error;
    bool ok() const {
        return error.empty();
    }
};

// Reads the body of an RT_VERSION resource (VS_VERSIONINFO). Strings are
// given as their UTF-16 code units narrowed to 8 bits, which holds for text
// in ASCII; a string with other characters is reported as an error.
version_result parse_version(std::span<const std::uint8_t> data);

}  // namespace pe
