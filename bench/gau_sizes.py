#!/usr/bin/env python3
"""Each .gau module's size against the bytes of the bitmaps it carries.

    bench/gau_sizes.py [DIR]     the modules in DIR (default dist/)

Reads every module's resource directory and adds up its bitmap resources
(RT_BITMAP); what is left over is the module's code, records, headers and
version resource. The target: no more than 8 KiB over the bitmaps. Exits 1
when a module misses it, 2 when there is no module to read.
"""
import pathlib
import struct
import sys

RT_BITMAP = 2
TARGET = 8 * 1024


class PeError(Exception):
    pass


def bitmap_bytes(data):
    """The bytes of the RT_BITMAP resources of the PE image `data`, and their count."""
    if data[:2] != b"MZ":
        raise PeError("not an MZ executable")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if resource_rva == 0:
        return 0, 0

    table = optional + optional_size
    spans = []
    for i in range(sections):
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<8xIIII", data, table + 40 * i)
        spans.append((virtual_address, max(virtual_size, raw_size), raw_offset))

    def offset(rva):
        for start, size, raw in spans:
            if start <= rva < start + size:
                return raw + rva - start
        raise PeError(f"address 0x{rva:x} lies in no section")

    root = offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<12xHH", data, root + directory)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, root + directory + 16 + 8 * i)
            yield name, target

    total = count = 0
    for type_id, type_target in entries(0):
        if type_id != RT_BITMAP or not type_target & 0x80000000:
            continue
        for _, name_target in entries(type_target & 0x7FFFFFFF):
            for _, language_target in entries(name_target & 0x7FFFFFFF):
                if language_target & 0x80000000:
                    raise PeError("a bitmap's language entry is a directory")
                _, size = struct.unpack_from("<II", data, root + language_target)
                total += size
                count += 1
    return total, count


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "dist")
    modules = sorted(folder.glob("*.gau"))
    if not modules:
        print(f"gau_sizes: no .gau module in {folder}/ (make builds them)", file=sys.stderr)
        return 2
    print(f"{'module':<22} {'file':>9} {'bitmaps':>9} {'count':>5} {'over them':>10}")
    missed = 0
    for module in modules:
        data = module.read_bytes()
        try:
            bitmaps, count = bitmap_bytes(data)
        except (PeError, struct.error) as error:
            print(f"{module.name}: cannot read: {error}")
            missed += 1
            continue
        over = len(data) - bitmaps
        missed += over > TARGET
        print(f"{module.stem:<22} {len(data):>9} {bitmaps:>9} {count:>5} {over:>10}"
              + ("  over 8 KiB" if over > TARGET else ""))
    print(f"{len(modules) - missed} of {len(modules)} modules within 8 KiB of their bitmaps")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
