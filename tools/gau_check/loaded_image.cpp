/*
 * Answers questions about a 32-bit address before it is used: whether it lies inside the image, in
 * which section, and whether its pages can be read or written. The header's read goes through
 * readable to pages, which asks the system for the protection in force now, while executable goes
 * by the section's own flags. string is built on read, and where and extent word addresses for
 * messages.
 */
#include "loaded_image.h"

#include <windows.h>

#include "check.h"

namespace gau_check {

const pe::section* loaded_image::section_of(std::uint32_t address) const {
    if (!holds(address, 1)) return nullptr;
    const std::uint32_t rva = address - base_;
    for (const pe::section& s : sections_) {
        // A section that gives no virtual size is measured by its raw size.
        const std::uint32_t extent = s.virtual_size != 0 ? s.virtual_size : s.raw_size;
        if (rva >= s.virtual_address && rva - s.virtual_address < extent) return &s;
    }
    return nullptr;
}

bool loaded_image::pages(std::uint32_t address, std::uint32_t n, bool write) const {
    if (!holds(address, n)) return false;
    if (n == 0) return true;
    // The last byte, not the end: base + size may be 2^32, which 32 bits cannot hold.
    const std::uint32_t last = address + (n - 1);
    for (std::uint32_t at = address;;) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(at)), &info,
                         sizeof info) == 0)
            return false;
        if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
        const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        const DWORD writable =
            PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if ((info.Protect & (write ? writable : readable)) == 0) return false;
        const std::uint64_t region_end =
            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info.BaseAddress)) + info.RegionSize;
        // A range may span regions. For 4 bytes at 0x10000FFE, last is 0x10001001; a region ending
        // at 0x10001000 falls short, so the next query starts there.
        if (region_end > last) return true;
        at = static_cast<std::uint32_t>(region_end);
    }
}

bool loaded_image::readable(std::uint32_t address, std::uint32_t n) const {
    return pages(address, n, false);
}

bool loaded_image::writable(std::uint32_t address, std::uint32_t n) const {
    return pages(address, n, true);
}

bool loaded_image::executable(std::uint32_t address) const {
    const pe::section* s = section_of(address);
    return s != nullptr && (s->characteristics & pe::section_execute) != 0;
}

std::optional<std::string> loaded_image::string(std::uint32_t address, std::uint32_t longest) const {
    std::string text;
    // One read more than `longest`, for the NUL: with 3, "abc" is returned and "abcd" is not.
    for (std::uint32_t i = 0; i <= longest; ++i) {
        const auto c = read<char>(address + i);
        if (!c) return std::nullopt;
        if (*c == '\0') return text;
        text += *c;
    }
    return std::nullopt;
}

std::string loaded_image::where(std::uint32_t address) const {
    if (!holds(address, 1)) return hex(address) + " (outside the image)";
    const pe::section* s = section_of(address);
    if (s == nullptr) return hex(address) + " (rva " + hex(address - base_) + ", in no section)";
    return hex(address) + " (" + s->name + "+" + hex(address - base_ - s->virtual_address) + ")";
}

std::string loaded_image::extent() const {
    return hex(base_) + " to " + hex(base_ + size_);
}

}  // namespace gau_check
