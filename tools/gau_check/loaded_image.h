// A module loaded as the panel host loads it, and guarded reads of its image:
// every read is checked against the loaded image (and against the pages'
// protection) before it is made, so no pointer found in a record is trusted.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pe_image.h"

namespace gau_check {

class loaded_image {
public:
    loaded_image() = default;
    loaded_image(std::uint32_t base, std::uint32_t size, const std::vector<pe::section>& sections)
        : base_(base), size_(size), sections_(sections) {}

    std::uint32_t base() const {
        return base_;
    }
    std::uint32_t size() const {
        return size_;
    }
    // Whether [address, address + n) lies inside the image.
    bool holds(std::uint32_t address, std::uint32_t n) const {
        return address >= base_ && address - base_ <= size_ && n <= size_ - (address - base_);
    }
    // Inside the image and on readable (or writable) pages.
    bool readable(std::uint32_t address, std::uint32_t n) const;
    bool writable(std::uint32_t address, std::uint32_t n) const;
    // Inside a section the module marks executable.
    bool executable(std::uint32_t address) const;

    template <typename T>
    std::optional<T> read(std::uint32_t address) const {
        if (!readable(address, sizeof(T))) return std::nullopt;
        T value;
        std::memcpy(&value, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), sizeof(T));
        return value;
    }
    std::optional<std::uint32_t> word(std::uint32_t address) const {
        return read<std::uint32_t>(address);
    }
    // A NUL-terminated string of at most `longest` characters inside the image.
    std::optional<std::string> string(std::uint32_t address, std::uint32_t longest = 1024) const;

    // "0x10003040 (.data+0x40)" or "0x7FFF0000 (outside the image)".
    std::string where(std::uint32_t address) const;
    // The image's extent, for findings: "0x10000000 to 0x1002A000".
    std::string extent() const;

private:
    const pe::section* section_of(std::uint32_t address) const;
    bool pages(std::uint32_t address, std::uint32_t n, bool write) const;

    std::uint32_t base_ = 0;
    std::uint32_t size_ = 0;
    std::vector<pe::section> sections_;
};

}  // namespace gau_check
