/*
 * Finds the writable sections of a loaded ELF module and copies their bytes from and to its
 * memory. The constructor matches the address to the file, reads the headers from disk and records
 * where each section lies in memory; read, write and first_difference then walk that one list in
 * the same order. An image is therefore a plain run of bytes with no labels, meaningful only
 * together with that list.
 */
#include "module_image.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace gauge_fuzz {
namespace {

[[noreturn]] void refuse(const std::filesystem::path& file, const std::string& why) {
    throw std::runtime_error(file.string() + ": " + why);
}

template <typename T>
T read_at(const std::vector<char>& bytes, std::size_t offset, const std::filesystem::path& file) {
    // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids an
    // addition that could overflow with a huge offset from the file.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) refuse(file, "truncated ELF file");
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Plain copies, unseen by AddressSanitizer: the ranges hold the redzones
// between instrumented globals, which an intercepted memcpy would report.
// (This file is built without the fuzzer's coverage, which would trace each
// step of the loop.)
__attribute__((no_sanitize("address"))) void copy_unchecked(unsigned char* to, const unsigned char* from,
                                                            std::size_t size) {
    std::size_t i = 0;
    // Whole 8-byte words go first, then the tail byte by byte: 19 bytes take two words and three
    // single bytes.
    for (; i + sizeof(std::uint64_t) <= size; i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        __builtin_memcpy(&word, from + i, sizeof word);
        __builtin_memcpy(to + i, &word, sizeof word);
        asm volatile("" ::: "memory");  // keeps the loop a loop, not a call to memcpy
    }
    for (; i < size; ++i) to[i] = from[i];
}

}  // namespace

module_image::module_image(const std::filesystem::path& file, const void* inside) {
    Dl_info info;
    link_map* map = nullptr;
    if (dladdr1(inside, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr ||
        info.dli_fname == nullptr)
        refuse(file, "the address lies in no loaded module");
    std::error_code error;
    // This compares the files themselves rather than the spelling of their paths; an error also
    // returns false and so refuses the file.
    if (!std::filesystem::equivalent(file, info.dli_fname, error))
        refuse(file, std::string("the address lies in ") + info.dli_fname);

    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives no bytes, which the header read below refuses as
    // truncated.
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto header = read_at<Elf64_Ehdr>(bytes, 0, file);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_type != ET_DYN || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_shstrndx >= header.e_shnum)
        refuse(file, "not a 64-bit ELF shared object with section headers");

    // Without a GNU_RELRO segment both stay 0, so the cuts below leave each section as one
    // writable part.
    Elf64_Addr relro_from = 0, relro_to = 0;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        const auto segment = read_at<Elf64_Phdr>(bytes, header.e_phoff + i * sizeof(Elf64_Phdr), file);
        if (segment.p_type == PT_GNU_RELRO) {
            relro_from = segment.p_vaddr;
            relro_to = segment.p_vaddr + segment.p_memsz;
        }
    }

    const auto names =
        read_at<Elf64_Shdr>(bytes, header.e_shoff + header.e_shstrndx * sizeof(Elf64_Shdr), file);
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const auto shdr = read_at<Elf64_Shdr>(bytes, header.e_shoff + i * sizeof(Elf64_Shdr), file);
        if ((shdr.sh_flags & SHF_ALLOC) == 0 || (shdr.sh_flags & SHF_WRITE) == 0 || shdr.sh_size == 0)
            continue;
        if (shdr.sh_name >= names.sh_size || names.sh_offset + names.sh_size > bytes.size())
            refuse(file, "section name outside the name table");
        const char* name = bytes.data() + names.sh_offset + shdr.sh_name;
        // The name must end inside the table, since the comparisons and the string copy below read
        // up to its terminator.
        if (std::memchr(name, '\0', names.sh_size - shdr.sh_name) == nullptr)
            refuse(file, "unterminated section name");
        if (std::strncmp(name, "__sancov_", 9) == 0 || std::strncmp(name, "__llvm_prf_", 11) == 0) continue;
        // A section may run past the end of GNU_RELRO (.got.plt's reserved
        // entries often lie inside it): each part on its own.
        const Elf64_Addr from = shdr.sh_addr, to = shdr.sh_addr + shdr.sh_size;
        const auto within = [from, to](Elf64_Addr at) { return at < from ? from : at > to ? to : at; };
        // For a section from 100 to 200 and GNU_RELRO from 50 to 120, the cuts are 100, 100, 120
        // and 200: the empty first part is skipped, 20 bytes are read-only and 80 are writable,
        // starting at offset 20.
        const Elf64_Addr cuts[] = {from, within(relro_from), within(relro_to), to};
        for (std::size_t part = 0; part + 1 < std::size(cuts); ++part) {
            if (cuts[part] == cuts[part + 1]) continue;
            // Addresses in the file are relative to where the module was loaded, so the load
            // address is added to reach the live bytes.
            sections_.push_back({name, static_cast<std::size_t>(cuts[part] - from),
                                 reinterpret_cast<unsigned char*>(map->l_addr + cuts[part]),
                                 static_cast<std::size_t>(cuts[part + 1] - cuts[part]), part == 1});
            total_ += cuts[part + 1] - cuts[part];
        }
    }
    if (sections_.empty()) refuse(file, "no writable sections");
}

std::vector<unsigned char> module_image::read() const {
    std::vector<unsigned char> bytes(total_);
    unsigned char* to = bytes.data();
    for (const section& s : sections_) {
        copy_unchecked(to, s.at, s.size);
        to += s.size;
    }
    return bytes;
}

void module_image::write(const std::vector<unsigned char>& bytes) const {
    // Only the length is checked; an image of equal length from elsewhere would be written as it
    // is.
    if (bytes.size() != total_) throw std::logic_error("module_image::write: not an image of this module");
    const unsigned char* from = bytes.data();
    for (const section& s : sections_) {
        if (!s.read_only_after_load) copy_unchecked(s.at, from, s.size);
        // The position moves past skipped sections too, because read stored their bytes as well.
        from += s.size;
    }
}

std::string module_image::first_difference(const std::vector<unsigned char>& a,
                                           const std::vector<unsigned char>& b) const {
    if (a.size() != total_ || b.size() != total_) return "(not images of this module)";
    if (std::memcmp(a.data(), b.data(), total_) == 0) return {};
    std::size_t offset = 0;
    for (const section& s : sections_) {
        // The index runs over the whole image, while the result counts from the start of the
        // original section: byte 5 of a part at offset 20 is reported as 25.
        for (std::size_t i = 0; i < s.size; ++i)
            if (a[offset + i] != b[offset + i]) return s.name + "+" + std::to_string(s.offset + i);
        offset += s.size;
    }
    return {};
}

}  // namespace gauge_fuzz
