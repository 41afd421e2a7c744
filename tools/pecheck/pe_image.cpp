/*
 * Turns the bytes of a PE32 module into an image, and the bytes of a version resource into its
 * fixed part, strings and translations. parse() checks the headers and fills the section table
 * first, since bytes_at(), string_at() and word_at() go through it to turn an RVA into a file
 * position. The reader then walks exports, imports and resources in that order with those calls
 * and stops at the first failure. parse_version() runs separately on one resource's data, building
 * a tree of blocks before picking values out of it. Failures travel as false or nullopt plus a
 * message that ends up in the result's error.
 */
#include "pe_image.h"

#include <algorithm>

namespace pe {
namespace {

using bytes = std::span<const std::uint8_t>;

// Counts beyond these are not a gauge module's; they keep every loop short.
constexpr std::uint32_t max_entries = 1 << 16;
// Counts the terminator too, so string_at() accepts at most 4095 characters.
constexpr std::size_t max_string = 1 << 12;

// Compares n with what is left rather than adding at + n, which could wrap for large values. With
// 100 bytes, at 96 and n 4 passes, at 97 fails, and at 100 with n 0 still passes.
bool has(bytes b, std::uint64_t at, std::uint64_t n) {
    return at <= b.size() && n <= b.size() - at;
}
// Does no range check, and neither does u32(); callers must have established that the bytes are
// there, by has() or by a non-empty bytes_at().
std::uint16_t u16(bytes b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t u32(bytes b, std::size_t at) {
    // Each byte is widened to unsigned before shifting, because a promoted int shifted by 24 would
    // reach the sign bit for bytes of 0x80 and up.
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Leading zeros are dropped, but the last digit is always written, so 0x10B gives "0x10B" and zero
// gives "0x0".
std::string hex(std::uint32_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const int digit = (value >> shift) & 0xF;
        if (digit != 0 || started || shift == 0) {
            text += digits[digit];
            started = true;
        }
    }
    return text;
}

// UTF-16 code units to text, ASCII only; nullopt for anything else.
std::optional<std::string> narrow(bytes b, std::size_t at, std::size_t units) {
    std::string text;
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint16_t unit = u16(b, at + 2 * i);
        if (unit > 0x7F) return std::nullopt;
        text += static_cast<char>(unit);
    }
    return text;
}

// Holds the image being filled and the first error. The sections must already be in the image,
// because each read here resolves RVAs through them.
struct reader {
    image& module;
    std::string error;

    // Returns false so that a reading method can record its message and give up in a single return
    // statement. An earlier message is kept over a later one.
    bool fail(std::string message) {
        if (error.empty()) error = std::move(message);
        return false;
    }

    // Reads the directory's header, then its three parallel tables: addresses by index, name RVAs,
    // and for each name the index of the address it belongs to. A module without the directory
    // succeeds with no exports.
    bool read_exports() {
        const data_directory dir = module.directories[export_directory];
        if (dir.rva == 0) return true;
        const bytes header = module.bytes_at(dir.rva, 40);
        if (header.empty()) return fail("export directory lies outside the file");
        const auto name = module.string_at(u32(header, 12));
        if (!name) return fail("export directory's module name lies outside the file");
        module.export_name = *name;

        const std::uint32_t base = u32(header, 16);
        const std::uint32_t functions = u32(header, 20);
        const std::uint32_t names = u32(header, 24);
        // This bound comes before the multiplications below, so functions * 4 is at most 262144
        // and can't wrap.
        if (functions > max_entries || names > max_entries) return fail("export directory too large");
        const bytes addresses = module.bytes_at(u32(header, 28), functions * 4);
        const bytes name_rvas = module.bytes_at(u32(header, 32), names * 4);
        const bytes ordinals = module.bytes_at(u32(header, 36), names * 2);
        // bytes_at() returns an empty span both for a failure and for a size of zero, so a table
        // counts as missing only when its count is not zero.
        if ((functions != 0 && addresses.empty()) || (names != 0 && (name_rvas.empty() || ordinals.empty())))
            return fail("export tables lie outside the file");

        // Each address's name, in one pass over the names (the last name of
        // an address is the one it keeps).
        constexpr std::uint32_t no_name = 0xFFFFFFFF;
        std::vector<std::uint32_t> name_of(functions, no_name);
        for (std::uint32_t j = 0; j < names; ++j) {
            // The stored value is an index into the address table, without the ordinal base. With
            // base 1, a stored 0 means the first address, which is exported as ordinal 1.
            const std::uint16_t ordinal = u16(ordinals, j * 2);
            if (ordinal >= functions) return fail("an export name refers to no exported address");
            name_of[ordinal] = j;
        }
        for (std::uint32_t i = 0; i < functions; ++i) {
            const std::uint32_t rva = u32(addresses, i * 4);
            if (rva == 0) continue;  // an unused ordinal
            // An address inside the export directory itself is the RVA of a forwarder string, not
            // of code or data. The comparison with dir.rva comes first so that the unsigned
            // subtraction can't wrap.
            export_entry entry{.name = {},
                               .ordinal = base + i,
                               .rva = rva,
                               .forwarded = rva >= dir.rva && rva - dir.rva < dir.size};
            if (name_of[i] != no_name) {
                const auto text = module.string_at(u32(name_rvas, name_of[i] * 4));
                if (!text) return fail("an export name lies outside the file");
                entry.name = *text;
            }
            module.exports.push_back(entry);
        }
        return true;
    }

    // Walks 20-byte descriptors until one that is all zeros; the directory's size field plays no
    // part. For each descriptor it follows the lookup table until a zero word.
    bool read_imports() {
        const data_directory dir = module.directories[import_directory];
        if (dir.rva == 0) return true;
        for (std::uint32_t n = 0;; ++n) {
            if (n == max_entries) return fail("import directory has no closing entry");
            const bytes descriptor = module.bytes_at(dir.rva + n * 20, 20);
            if (descriptor.empty()) return fail("import directory lies outside the file");
            if (std::all_of(descriptor.begin(), descriptor.end(), [](std::uint8_t b) { return b == 0; }))
                return true;
            imported_module imported;
            const auto name = module.string_at(u32(descriptor, 12));
            if (!name) return fail("an imported module's name lies outside the file");
            imported.name = *name;
            // The lookup table is preferred; when its RVA is zero, the address table at offset 16
            // stands in, which holds the same entries in a file that isn't bound.
            const std::uint32_t lookup = u32(descriptor, 0) != 0 ? u32(descriptor, 0) : u32(descriptor, 16);
            for (std::uint32_t i = 0;; ++i) {
                if (i == max_entries)
                    return fail("import lookup table of " + imported.name + " is not closed");
                const auto thunk = module.word_at(lookup + i * 4);
                if (!thunk) return fail("import lookup table of " + imported.name + " lies outside the file");
                if (*thunk == 0) break;
                // The top bit marks an import by ordinal, held in the low 16 bits: 0x80000011 is
                // ordinal 17. Otherwise the word is the RVA of a two-byte hint followed by the
                // name.
                if ((*thunk & 0x80000000u) != 0) {
                    imported.by_ordinal.push_back(*thunk & 0xFFFF);
                    continue;
                }
                const auto symbol = module.string_at(*thunk + 2);  // after the hint
                if (!symbol) return fail("an import name of " + imported.name + " lies outside the file");
                imported.by_name.push_back(*symbol);
            }
            module.imports.push_back(std::move(imported));
        }
    }

    // One level of the resource tree: its entries as (identifier or name,
    // offset of the entry's target, whether the target is a subdirectory).
    struct tree_entry {
        std::uint32_t id;
        std::string name;
        std::uint32_t target;
        bool subdirectory;
    };

    // Appends one directory's entries to `entries`. Offsets within the tree count from `root`, the
    // start of the resource section's directory, so each is added to it before the lookup.
    bool read_level(std::uint32_t root, std::uint32_t offset, std::vector<tree_entry>& entries) {
        const bytes header = module.bytes_at(root + offset, 16);
        if (header.empty()) return fail("resource directory lies outside the file");
        // Named and numbered entries have separate counts but share one list. Widening before the
        // addition keeps the sum, at most 131070, and its product with 8 within 32 bits.
        const std::uint32_t count = std::uint32_t{u16(header, 12)} + u16(header, 14);
        const bytes list = module.bytes_at(root + offset + 16, count * 8);
        if (count != 0 && list.empty()) return fail("resource directory entries lie outside the file");
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t key = u32(list, i * 8);
            const std::uint32_t target = u32(list, i * 8 + 4);
            tree_entry entry{.id = key,
                             .name = {},
                             .target = target & 0x7FFFFFFFu,
                             .subdirectory = (target & 0x80000000u) != 0};
            // The top bit of the key says that the rest is the offset of a name: a 16-bit length
            // in UTF-16 units, then the text with no terminator. The id becomes 0, so callers tell
            // named entries by their non-empty name.
            if ((key & 0x80000000u) != 0) {
                const std::uint32_t at = root + (key & 0x7FFFFFFFu);
                const bytes length = module.bytes_at(at, 2);
                if (length.empty()) return fail("a resource name lies outside the file");
                const std::uint16_t units = u16(length, 0);
                const bytes text = module.bytes_at(at + 2, units * 2u);
                if (units != 0 && text.empty()) return fail("a resource name lies outside the file");
                const auto name = narrow(text, 0, units);
                if (!name) return fail("a resource name is not ASCII");
                entry.id = 0;
                entry.name = *name;
            }
            entries.push_back(std::move(entry));
        }
        return true;
    }

    // Goes through the fixed levels type, name and language, and adds one resource for each
    // language leaf. A subdirectory must follow at the first two levels and must not follow at the
    // third.
    bool read_resources() {
        const data_directory dir = module.directories[resource_directory];
        if (dir.rva == 0) return true;
        const std::uint32_t root = dir.rva;
        // A directory reached twice means the tree loops back on itself.
        std::vector<std::uint32_t> directories{0};
        // Records the offset before that directory is read, so an entry pointing back to itself or
        // to an ancestor is caught. The list starts with 0 because the root is already entered.
        // Two entries sharing one directory are refused too, which means no directory is read
        // twice.
        auto enter = [&](std::uint32_t offset) {
            if (std::find(directories.begin(), directories.end(), offset) != directories.end())
                return fail("the resource tree loops: its directory at offset " + hex(offset) +
                            " is reached again");
            directories.push_back(offset);
            return true;
        };
        std::vector<tree_entry> types;
        if (!read_level(root, 0, types)) return false;
        for (const tree_entry& type : types) {
            if (!type.subdirectory) return fail("a resource type leads to no directory");
            if (!enter(type.target)) return false;
            std::vector<tree_entry> names;
            if (!read_level(root, type.target, names)) return false;
            for (const tree_entry& name : names) {
                if (!name.subdirectory) return fail("a resource name leads to no directory");
                if (!enter(name.target)) return false;
                std::vector<tree_entry> languages;
                if (!read_level(root, name.target, languages)) return false;
                for (const tree_entry& language : languages) {
                    if (language.subdirectory) return fail("the resource tree is deeper than three levels");
                    if (!language.name.empty()) return fail("a resource language is a name");
                    // The leaf's own position counts from the root, but the data address stored in
                    // it is an ordinary RVA and goes to bytes_at() without the root added.
                    const bytes leaf = module.bytes_at(root + language.target, 16);
                    if (leaf.empty()) return fail("a resource data entry lies outside the file");
                    const std::uint32_t size = u32(leaf, 4);
                    const bytes data = module.bytes_at(u32(leaf, 0), size);
                    if (size != 0 && data.empty()) return fail("resource data lies outside the file");
                    // The data stays a view into the file's bytes, not a copy, while the names are
                    // copied from the entries.
                    module.resources.push_back(resource{.type = type.id,
                                                        .type_name = type.name,
                                                        .id = name.id,
                                                        .id_name = name.name,
                                                        .language = language.id,
                                                        .code_page = u32(leaf, 8),
                                                        .data = data});
                }
            }
        }
        return true;
    }
};

}  // namespace

// Uses the larger of the two sizes, since either the memory size or the padded file size may be
// the greater. The first matching section wins. An RVA in the headers belongs to no section and
// gives null.
const section* image::section_at(std::uint32_t rva) const {
    for (const section& s : sections) {
        const std::uint32_t extent = std::max(s.virtual_size, s.raw_size);
        if (rva >= s.virtual_address && rva - s.virtual_address < extent) return &s;
    }
    return nullptr;
}

// Converts an RVA to a file range. For a section at 0x1000 with raw offset 0x400 and raw size
// 0x200, RVA 0x1010 maps to file offset 0x410, while 16 bytes at 0x11F8 reach 0x208 and give an
// empty span. A size of 0 gives an empty span as well.
std::span<const std::uint8_t> image::bytes_at(std::uint32_t rva, std::uint32_t size) const {
    const section* s = section_at(rva);
    if (s == nullptr) return {};
    // From here the sums are made in 64 bits, so a huge size or raw offset fails the checks
    // instead of wrapping past them.
    const std::uint64_t into = rva - s->virtual_address;
    if (into + size > s->raw_size) return {};
    const std::uint64_t at = std::uint64_t{s->raw_offset} + into;
    if (!has(file, at, size)) return {};
    return file.subspan(static_cast<std::size_t>(at), size);
}

// Looks up one byte at a time because the length isn't known ahead, so the string must end within
// bytes the file holds. An empty string is a valid result, distinct from nullopt.
std::optional<std::string> image::string_at(std::uint32_t rva) const {
    std::string text;
    for (std::uint32_t i = 0; i < max_string; ++i) {
        const bytes b = bytes_at(rva + i, 1);
        if (b.empty()) return std::nullopt;
        if (b[0] == 0) return text;
        text += static_cast<char>(b[0]);
    }
    return std::nullopt;
}

// The optional keeps a word of zero apart from a word that can't be read; read_imports() ends a
// table on the first and fails on the second.
std::optional<std::uint32_t> image::word_at(std::uint32_t rva) const {
    const bytes b = bytes_at(rva, 4);
    if (b.empty()) return std::nullopt;
    return u32(b, 0);
}

// The order matters: each check covers the reads that follow it, and the sections must be complete
// before the reader starts. On failure the result also carries whatever was read up to then.
parse_result parse(std::span<const std::uint8_t> file) {
    parse_result result;
    image& m = result.module;
    m.file = file;
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };

    // The 64 bytes cover the whole DOS header, including the word at 0x3C that gives the position
    // of the PE signature.
    if (!has(file, 0, 64) || file[0] != 'M' || file[1] != 'Z') return fail("not an MZ executable");
    const std::uint32_t pe_at = u32(file, 0x3C);
    // 24 bytes are the 4-byte signature and the 20-byte COFF header read just below.
    if (!has(file, pe_at, 24) || file[pe_at] != 'P' || file[pe_at + 1] != 'E' || file[pe_at + 2] != 0 ||
        file[pe_at + 3] != 0)
        return fail("no PE signature");
    const std::size_t coff = pe_at + 4;
    m.machine = u16(file, coff);
    const std::uint16_t section_count = u16(file, coff + 2);
    const std::uint16_t optional_size = u16(file, coff + 16);
    m.characteristics = u16(file, coff + 18);

    const std::size_t optional = coff + 20;
    // The fixed part of a PE32 optional header is 96 bytes, with the data directories after it.
    // This check covers the field reads up to offset 95.
    if (optional_size < 96 || !has(file, optional, optional_size)) return fail("truncated optional header");
    m.magic = u16(file, optional);
    if (m.magic != magic_pe32)
        return fail("optional header magic " + hex(m.magic) + "; PE32 (0x10B) expected");
    m.entry_point = u32(file, optional + 16);
    m.image_base = u32(file, optional + 28);
    m.dll_characteristics = u16(file, optional + 70);
    const std::uint32_t directory_count_in_file = u32(file, optional + 92);
    // The count is limited first, so the product stays small. All 16 directories need 96 + 128 =
    // 224 bytes. Slots the file leaves out keep an RVA of 0, which the reader takes as absent.
    if (directory_count_in_file > directory_count || 96 + directory_count_in_file * 8u > optional_size)
        return fail("data directories do not fit the optional header");
    for (std::uint32_t i = 0; i < directory_count_in_file; ++i)
        m.directories[i] = {u32(file, optional + 96 + i * 8), u32(file, optional + 100 + i * 8)};

    // The section table follows the optional header at its declared size, which may be more than
    // the directories use.
    const std::size_t sections_at = optional + optional_size;
    if (!has(file, sections_at, std::size_t{section_count} * 40)) return fail("truncated section table");
    for (std::uint16_t i = 0; i < section_count; ++i) {
        const std::size_t at = sections_at + i * 40u;
        section s;
        // The field is 8 bytes padded with zeros; a name that fills it has no terminator, hence
        // the limit on c.
        for (std::size_t c = 0; c < 8 && file[at + c] != 0; ++c) s.name += static_cast<char>(file[at + c]);
        s.virtual_size = u32(file, at + 8);
        s.virtual_address = u32(file, at + 12);
        s.raw_size = u32(file, at + 16);
        s.raw_offset = u32(file, at + 20);
        s.characteristics = u32(file, at + 36);
        // A section without raw data occupies no file bytes, so its raw offset is not checked.
        if (s.raw_size != 0 && !has(file, s.raw_offset, s.raw_size))
            return fail("section " + s.name + " extends past the end of the file");
        m.sections.push_back(std::move(s));
    }

    reader r{m, {}};
    if (!r.read_exports() || !r.read_imports() || !r.read_resources()) return fail(r.error);
    return result;
}

namespace {

// One node of a version resource: key, value and children.
struct version_block {
    std::string key;
    std::uint16_t type = 0;  // 1: text value, 0: binary
    // A view into the resource's data, not a copy. A text value may still include its terminator,
    // which text_value() cuts off.
    bytes value;
    std::vector<version_block> children;
};

bool bad(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40.
constexpr std::size_t align4(std::size_t at) {
    return (at + 3) & ~std::size_t{3};
}

// Reads the block at `at`; offsets are from the start of the resource, which
// is where the 32-bit alignment of the format counts from.
bool read_block(bytes data, std::size_t at, int depth, version_block& block, std::string& error) {
    // The root is depth 0, StringFileInfo 1, a string table 2 and a string 3. The limit bounds the
    // recursion on nested data.
    if (depth > 4) return bad(error, "version resource nested too deep");
    if (!has(data, at, 6)) return bad(error, "truncated version block");
    const std::uint16_t length = u16(data, at);
    const std::uint16_t value_length = u16(data, at + 2);
    block.type = u16(data, at + 4);
    // A block's length includes its 6-byte header. The lower limit also makes sure that the child
    // loop below moves forward.
    if (length < 6 || !has(data, at, length)) return bad(error, "version block length out of range");
    const std::size_t end = at + length;

    std::size_t key_at = at + 6;
    std::size_t units = 0;
    while (true) {
        // The next unit must lie wholly within the block before it is read, so a missing
        // terminator can't carry the scan into a neighbouring block.
        if (key_at + units * 2 + 2 > end) return bad(error, "version block key is not terminated");
        if (u16(data, key_at + units * 2) == 0) break;
        ++units;
    }
    const auto key = narrow(data, key_at, units);
    if (!key) return bad(error, "version block key is not ASCII");
    block.key = *key;

    // The value starts at the next 4-byte boundary after the key's terminator. For
    // VS_VERSION_INFO, 15 units at offset 6 end at 38 with the terminator, so the value starts at
    // 40.
    const std::size_t value_at = align4(key_at + units * 2 + 2);
    // The length field counts UTF-16 units for a text block and bytes for a binary one.
    const std::size_t value_bytes = block.type == 1 ? std::size_t{value_length} * 2 : value_length;
    if (value_at > end || value_bytes > end - value_at)
        return bad(error, "value of version block " + block.key + " overruns it");
    block.value = data.subspan(value_at, value_bytes);

    // The rest of the block is children, each starting on a 4-byte boundary. A child at 92 of
    // length 70 ends at 162, so the next is looked for at 164. The length can be read again here
    // because read_block() has just checked it.
    for (std::size_t child = align4(value_at + value_bytes); child < end;) {
        version_block next;
        if (!read_block(data, child, depth + 1, next, error)) return false;
        child = align4(child + u16(data, child));
        block.children.push_back(std::move(next));
    }
    return true;
}

// A version string's UTF-16 text as UTF-8 (a maker's company or copyright
// may be written in any script); nullopt for a lone surrogate.
std::optional<std::string> text_value(const version_block& block) {
    // The text ends at the first zero unit or at the end of the value, whichever comes first; an
    // odd last byte is ignored.
    std::size_t units = 0;
    while (units * 2 + 1 < block.value.size() && u16(block.value, units * 2) != 0) ++units;
    std::string text;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = u16(block.value, i * 2);
        if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate at the very end gets 0 as its partner, which falls outside the low
            // range and so fails like any other mismatch.
            const std::uint32_t low = i + 1 < units ? u16(block.value, (i + 1) * 2) : 0;
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half supplies 10 bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra step of i skips the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        // One to four UTF-8 bytes by size of the code point, six bits in each continuation byte.
        // U+00A9 takes two: C2 A9.
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | c >> 6);
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0 | c >> 12);
            text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | c >> 18);
            text += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

}  // namespace

// Reads the whole block tree first, then requires the root's key and a 52-byte value before it
// interprets the children. Their order doesn't matter, but an unknown key at the top level fails
// the whole call.
version_result parse_version(std::span<const std::uint8_t> data) {
    version_result result;
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };
    version_block root;
    if (std::string error; !read_block(data, 0, 0, root, error)) return fail(error);
    if (root.key != "VS_VERSION_INFO") return fail("version resource key is \"" + root.key + "\"");
    if (root.value.size() != 52)
        return fail("fixed part of " + std::to_string(root.value.size()) + " bytes; 52 expected");

    fixed_file_info& f = result.info.fixed;
    // The order of these pointers is the order of the fields in the file; the 13 words fill
    // exactly the 52 bytes checked above. Changing it would put values in the wrong members.
    std::uint32_t* fields[] = {&f.signature,       &f.struct_version,     &f.file_version_ms,
                               &f.file_version_ls, &f.product_version_ms, &f.product_version_ls,
                               &f.file_flags_mask, &f.file_flags,         &f.file_os,
                               &f.file_type,       &f.file_subtype,       &f.file_date_ms,
                               &f.file_date_ls};
    for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = u32(root.value, i * 4);

    for (const version_block& child : root.children) {
        if (child.key == "StringFileInfo") {
            for (const version_block& table : child.children) {
                version_string_table strings{.key = table.key, .strings = {}};
                for (const version_block& entry : table.children) {
                    const auto value = text_value(entry);
                    if (!value) return fail("version string " + entry.key + " is not UTF-16");
                    strings.strings.push_back({entry.key, *value});
                }
                result.info.string_tables.push_back(std::move(strings));
            }
        } else if (child.key == "VarFileInfo") {
            for (const version_block& var : child.children) {
                if (var.key != "Translation") continue;
                // One Var block may list several pairs of 4 bytes each. The bytes 09 04 B0 04
                // become 0x04B00409: language 0x0409, code page 0x04B0. A shorter remainder is
                // ignored.
                for (std::size_t at = 0; at + 4 <= var.value.size(); at += 4)
                    result.info.translations.push_back(u32(var.value, at));
            }
        } else {
            return fail("unexpected version block \"" + child.key + "\"");
        }
    }
    return result;
}

}  // namespace pe
