// The .gau files a user installs, read back from dist/ with our own PE reader:
// the module frame (headers, exports, imports, no start-up code), the records
// the host reads first, the bitmap resources and the version resource; and
// the Windows programs beside them, for what they import. The
// gauges and their bitmaps come from the build's manifest, so every gauge the
// build knows is checked; a missing dist/ or module fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "builtin_facts.h"
#include "host/bitmap/dib.h"
#include "pe_image.h"

namespace {

namespace fs = std::filesystem;

// One bitmap line of the manifest. The id is matched against the resource ids in the module, the
// size goes to the format check, and the file is compared byte for byte with the resource.
struct listed_bitmap {
    std::uint32_t id;
    int width;
    int height;
    std::string file;  // the bitmap as the native build drew it
};

// The parameter of the module tests. The name does several jobs: it is the file name without
// ".gau", the start of the export name, the text the gauge header points to and the key for the
// compiled-in facts.
struct listed_gauge {
    std::string name;
    std::vector<listed_bitmap> bitmaps;
};

// The manifest: "gauge NAME" lines, each followed by its "bitmap ID W H FILE" lines.
std::vector<listed_gauge> read_manifest() {
    std::vector<listed_gauge> gauges;
    std::ifstream in(GAUGE_MANIFEST);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string kind;
        // On a blank line the read fails and kind stays empty, so neither branch takes the line;
        // lines of an unknown kind are passed over in the same way.
        fields >> kind;
        if (kind == "gauge") {
            gauges.push_back({});
            fields >> gauges.back().name;
        } else if (kind == "bitmap" && !gauges.empty()) {
            // A bitmap line belongs to the last gauge line before it; one that comes before any
            // gauge is skipped, because back() needs a non-empty list.
            listed_bitmap bitmap{};
            // std::ws eats the blank after the height, so that getline can take the rest of the
            // line as the path, including any spaces within it.
            fields >> bitmap.id >> bitmap.width >> bitmap.height >> std::ws;
            std::getline(fields, bitmap.file);
            gauges.back().bitmaps.push_back(bitmap);
        }
    }
    return gauges;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// listed_gauge. Without it a failure would show the parameter as raw bytes instead of its name.
void PrintTo(const listed_gauge& gauge, std::ostream* out) {
    *out << gauge.name;
}

// Reads the manifest on the first call and keeps it for the rest of the run, so the instantiated
// suites and the test bodies work from the same list and the returned reference stays valid.
const std::vector<listed_gauge>& manifest() {
    static const std::vector<listed_gauge> gauges = read_manifest();
    return gauges;
}

// GAUGE_DIST_DIR takes precedence over the built-in default; a variable that is set but empty
// counts as unset.
fs::path dist_dir() {
    const char* dir = std::getenv("GAUGE_DIST_DIR");
    return dir != nullptr && dir[0] != '\0' ? fs::path(dir) : fs::path(GAUGE_DIST_DIR_DEFAULT);
}

// The four numbers of a version "A.B.C.D" (as the facts reader takes it).
std::vector<std::uint32_t> numbers_of(const std::string& version) {
    std::vector<std::uint32_t> numbers;
    std::istringstream in(version);
    for (std::string part; std::getline(in, part, '.');) numbers.push_back(std::stoul(part));
    // Fills short versions with zeros and cuts long ones, so callers may index 0 to 3 without a
    // check: "2.5" gives 2, 5, 0, 0. A part that does not start with a number makes stoul throw,
    // which fails the test.
    numbers.resize(4);
    return numbers;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char above 127 can become.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

TEST(Dist, HoldsExactlyTheModulesOfTheBuild) {
    ASSERT_FALSE(manifest().empty()) << "the build's manifest " << GAUGE_MANIFEST << " lists no gauge";
    const fs::path dir = dist_dir();
    // Has to stop the test here: the directory_iterator below throws when the directory does not
    // exist.
    ASSERT_TRUE(fs::is_directory(dir)) << dir << " is missing: make builds it";
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".gau") found.insert(entry.path().filename().string());
    std::set<std::string> built;
    // Comparing whole sets catches both directions: a module that was not built, and a stale one
    // left over from a gauge the manifest no longer lists.
    for (const listed_gauge& gauge : manifest()) built.insert(gauge.name + ".gau");
    EXPECT_EQ(found, built);
}

// One module file, read once per test.
class GauFile : public testing::TestWithParam<listed_gauge> {
protected:
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests below can rely on
    // a module that was read and parsed.
    void SetUp() override {
        const fs::path path = dist_dir() / (GetParam().name + ".gau");
        const dib::file_bytes read = dib::read_file(path.string());
        ASSERT_TRUE(read.error.empty()) << read.error << " (make builds dist/)";
        // The parser gets the fixture's own copy of the bytes, which lives as long as module_, and
        // not the local one that ends with SetUp.
        bytes_ = read.bytes;
        pe::parse_result parsed = pe::parse(bytes_);
        ASSERT_TRUE(parsed.ok()) << path << ": " << parsed.error;
        module_ = std::move(parsed.module);
    }

    const pe::section* section_at(std::uint32_t rva) const {
        return module_.section_at(rva);
    }
    // Takes an absolute address, as the pointers inside the module hold it, and turns it into an
    // RVA for the section lookup. With a base of 0x10000000, 0x10001000 becomes 0x1000, while a
    // null pointer wraps round to 0xF0000000.
    bool in_code(std::uint32_t va) const {
        const pe::section* s = section_at(va - module_.image_base);
        return s != nullptr && (s->characteristics & pe::section_execute) != 0;
    }
    // Returns the first export of that name, or null when there is none. The pointer leads into
    // module_.exports, so it holds only while module_ is left unchanged.
    const pe::export_entry* exported(const std::string& name) const {
        for (const pe::export_entry& e : module_.exports)
            if (e.name == name) return &e;
        return nullptr;
    }
    // Takes an RVA, so a pointer read from the module must have the image base taken off first. A
    // missing word is recorded as a failure and read as 0, which lets the calling test go on; an
    // ASSERT is not possible in a function that returns a value.
    std::uint32_t word(std::uint32_t rva) const {
        const auto value = module_.word_at(rva);
        EXPECT_TRUE(value.has_value()) << "no word at RVA " << rva;
        return value.value_or(0);
    }

    std::vector<std::uint8_t> bytes_;
    pe::image module_;
};

TEST_P(GauFile, IsA32BitX86DllWithRandomisedBaseAndNoExecuteData) {
    EXPECT_EQ(module_.machine, pe::machine_i386);
    EXPECT_EQ(module_.magic, pe::magic_pe32);
    EXPECT_NE(module_.characteristics & pe::file_dll, 0);
    EXPECT_NE(module_.dll_characteristics & pe::dll_dynamic_base, 0);
    EXPECT_NE(module_.dll_characteristics & pe::dll_nx_compat, 0);
    // A relocatable base needs the relocations to move it.
    EXPECT_NE(module_.directories[pe::base_relocation_directory].size, 0u);
    // The entry point is stored as an RVA while in_code expects an absolute address, hence the
    // base is added.
    EXPECT_TRUE(in_code(module_.image_base + module_.entry_point)) << "entry point outside the code";
}

TEST_P(GauFile, RunsNoStartUpCode) {
    // The Windows loader calls TLS callbacks before the entry point, so a directory here would
    // mean code that runs ahead of it.
    EXPECT_EQ(module_.directories[pe::tls_directory].rva, 0u) << "TLS directory (and its callbacks)";
    EXPECT_EQ(module_.directories[pe::tls_directory].size, 0u);
    for (const pe::section& s : module_.sections) {
        for (const char* start_up : {".tls", ".CRT", ".ctors", ".dtors", ".init_array", ".fini_array"})
            EXPECT_NE(s.name, start_up) << "section " << s.name << " holds start-up or shut-down code";
    }
}

TEST_P(GauFile, ExportsLinkageAndImportTableAsDataUnderItsOwnName) {
    EXPECT_EQ(module_.export_name, GetParam().name + ".gau");
    // An ASSERT on the exact count: a third export fails even if both expected names are there.
    ASSERT_EQ(module_.exports.size(), 2u);
    const struct {
        const char* name;
        std::uint32_t ordinal;
    } expected[] = {{"Linkage", 1}, {"ImportTable", 2}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const pe::export_entry* entry = exported(e.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->ordinal, e.ordinal);
        // The RVA of a forwarded export leads to the text naming its target and not to data, so
        // the section checks below would say nothing about it.
        EXPECT_FALSE(entry->forwarded);
        const pe::section* s = section_at(entry->rva);
        ASSERT_NE(s, nullptr);
        EXPECT_NE(s->characteristics & pe::section_data, 0u) << "in " << s->name;
        EXPECT_NE(s->characteristics & pe::section_write, 0u) << "in " << s->name << ": the host writes it";
        // The mask holds both flags, so the result is zero only if the section is neither
        // executable nor marked as code.
        EXPECT_EQ(s->characteristics & (pe::section_execute | pe::section_code), 0u) << "in " << s->name;
    }
}

TEST_P(GauFile, ImportsOnlyTheFourLibraryCallsFromKernel32) {
    // Stops the test unless there is exactly one imported library, as the next line takes the
    // first entry.
    ASSERT_EQ(module_.imports.size(), 1u);
    const pe::imported_module& kernel32 = module_.imports[0];
    EXPECT_EQ(lower(kernel32.name), "kernel32.dll");
    EXPECT_TRUE(kernel32.by_ordinal.empty());
    // A multiset keeps duplicates, so a function imported twice fails here, where a plain set
    // would hide it. The order of the imports does not matter.
    const std::multiset<std::string> names(kernel32.by_name.begin(), kernel32.by_name.end());
    EXPECT_EQ(names, (std::multiset<std::string>{"FreeLibrary", "GetModuleHandleA", "GetProcAddress",
                                                 "LoadLibraryA"}));
    // Delay-loaded libraries have a directory of their own, apart from the ordinary import table,
    // so the checks above would not see them.
    EXPECT_EQ(module_.directories[pe::delay_import_directory].size, 0u);
    EXPECT_EQ(module_.directories[pe::bound_import_directory].size, 0u);
}

// What the host reads before it calls anything: ImportTable, Linkage and the
// gauge header it leads to, at the byte positions the host uses.
TEST_P(GauFile, HoldsTheRecordsTheHostReadsAtLoad) {
    const pe::export_entry* imports = exported("ImportTable");
    const pe::export_entry* linkage = exported("Linkage");
    ASSERT_NE(imports, nullptr);
    ASSERT_NE(linkage, nullptr);
    const std::uint32_t import_table[] = {0x0F, 0, 0, 0};
    // Four consecutive 32-bit words, at offsets 0, 4, 8 and 12 from the export.
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(word(imports->rva + 4 * i), import_table[i]) << "word " << i;

    const std::uint32_t at = linkage->rva;
    EXPECT_EQ(word(at + 0), 0x13u);  // module identifier
    EXPECT_TRUE(in_code(word(at + 4))) << "module_init";
    EXPECT_TRUE(in_code(word(at + 8))) << "module_deinit";
    EXPECT_EQ(word(at + 12), 0u);      // flags
    EXPECT_EQ(word(at + 16), 0u);      // module status
    EXPECT_EQ(word(at + 20), 0x800u);  // version
    // The word holds the absolute address of the gauge header; taking off the image base gives the
    // RVA that word() needs for the reads below.
    const std::uint32_t gauge = word(at + 24) - module_.image_base;
    EXPECT_EQ(word(at + 28), 0u);  // the list ends after the one gauge

    EXPECT_EQ(word(gauge + 0), 800u);  // header version
    // The name is stored as a pointer too, so it gets the same conversion. An unreadable string
    // turns into "(none)" and shows up as a plain mismatch.
    EXPECT_EQ(module_.string_at(word(gauge + 4) - module_.image_base).value_or("(none)"), GetParam().name);
    EXPECT_EQ(word(gauge + 44), 100u);  // size in millimetres
    EXPECT_TRUE(in_code(word(gauge + 84))) << "gauge service handler";
}

TEST_P(GauFile, CarriesEachListedBitmapInTheGaugeFormat) {
    std::map<std::uint32_t, const pe::resource*> bitmaps;
    for (const pe::resource& r : module_.resources) {
        if (r.type != pe::rt_bitmap) continue;
        EXPECT_TRUE(r.id_name.empty()) << "bitmap named " << r.id_name;
        EXPECT_EQ(r.language, 1033u) << "bitmap " << r.id;
        // emplace leaves the map as it is when the id is already there and reports false, so a
        // duplicate resource fails here and the first one is kept for the checks below.
        EXPECT_TRUE(bitmaps.emplace(r.id, &r).second) << "bitmap " << r.id << " twice";
    }
    std::set<std::uint32_t> listed;
    for (const listed_bitmap& b : GetParam().bitmaps) listed.insert(b.id);
    std::set<std::uint32_t> carried;
    for (const auto& [id, r] : bitmaps) carried.insert(id);
    // Both sides are sets of ids, so this catches a listed bitmap that is absent as well as one
    // the manifest does not know.
    EXPECT_EQ(carried, listed);

    for (const listed_bitmap& b : GetParam().bitmaps) {
        SCOPED_TRACE("bitmap " + std::to_string(b.id));
        const auto found = bitmaps.find(b.id);
        // A missing bitmap has already failed in the set comparison above; going on lets the
        // others still be checked.
        if (found == bitmaps.end()) continue;
        const std::span<const std::uint8_t> body = found->second->data;
        // A resource is the bitmap file without its 14-byte file header: put
        // one back and hold it to the gauge format at the listed size.
        std::vector<std::uint8_t> file = {'B', 'M'};
        // The size field counts the whole file, so the header that is put back is added to the
        // length of the resource.
        const std::uint32_t size = static_cast<std::uint32_t>(body.size() + dib::file_header_size);
        const std::uint32_t off_bits = static_cast<std::uint32_t>(dib::pixel_offset);
        // Writes the number as four bytes, lowest first, as BMP files store it: 0x1234 becomes 34
        // 12 00 00.
        for (int shift = 0; shift < 32; shift += 8) file.push_back(static_cast<std::uint8_t>(size >> shift));
        // The two reserved 16-bit fields. With 2 bytes of signature, 4 of size, these 4 and 4 of
        // pixel offset, the header comes to its 14 bytes.
        file.insert(file.end(), 4, 0);
        for (int shift = 0; shift < 32; shift += 8)
            file.push_back(static_cast<std::uint8_t>(off_bits >> shift));
        file.insert(file.end(), body.begin(), body.end());
        EXPECT_EQ(dib::check_gauge_bitmap(file, b.width, b.height), "");

        // And it is the picture the artwork pipeline drew.
        const dib::file_bytes drawn = dib::read_file(b.file);
        ASSERT_TRUE(drawn.error.empty()) << drawn.error;
        // The form with four iterators also compares the lengths, so a file that is merely the
        // start of the other does not pass.
        EXPECT_TRUE(std::equal(file.begin(), file.end(), drawn.bytes.begin(), drawn.bytes.end()))
            << "differs from " << b.file;
    }
}

TEST_P(GauFile, CarriesItsVersionResource) {
    std::vector<const pe::resource*> versions;
    for (const pe::resource& r : module_.resources) {
        if (r.type == pe::rt_version) {
            versions.push_back(&r);
        } else {
            EXPECT_EQ(r.type, pe::rt_bitmap) << "unexpected resource type " << r.type << r.type_name;
        }
    }
    // Exactly one, since the checks below look at the first entry only.
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0]->id, 1u);
    EXPECT_TRUE(versions[0]->id_name.empty());
    EXPECT_EQ(versions[0]->language, 1033u);

    const pe::version_result version = pe::parse_version(versions[0]->data);
    ASSERT_TRUE(version.ok()) << version.error;
    const pe::fixed_file_info& fixed = version.info.fixed;
    EXPECT_EQ(fixed.signature, 0xFEEF04BDu);
    // Company, product, version and copyright as the gauge's facts give them,
    // the project's where they give none.
    const gauge_facts::gauge* facts = gauge_facts::builtin_find(GetParam().name);
    ASSERT_NE(facts, nullptr) << "no facts compiled in for " << GetParam().name;
    const gauge_facts::version_info wanted = facts->version_resource();
    const std::uint32_t ms = numbers_of(wanted.version)[0] << 16 | numbers_of(wanted.version)[1];
    const std::uint32_t ls = numbers_of(wanted.version)[2] << 16 | numbers_of(wanted.version)[3];
    EXPECT_EQ(fixed.file_version_ms, ms);
    EXPECT_EQ(fixed.file_version_ls, ls);
    EXPECT_EQ(fixed.product_version_ms, ms);
    EXPECT_EQ(fixed.product_version_ls, ls);
    EXPECT_EQ(fixed.file_flags_mask, 0x3Fu);
    EXPECT_EQ(fixed.file_flags, 0u);
    EXPECT_EQ(fixed.file_os, 0x10004u);
    EXPECT_EQ(fixed.file_type, 1u);
    EXPECT_EQ(fixed.file_subtype, 0u);

    // The low half is the language (0x0409, the 1033 checked above) and the high half the code
    // page (0x04B0, which is 1200, Unicode). The key of the string table spells the same pair with
    // the language first.
    EXPECT_EQ(version.info.translations, (std::vector<std::uint32_t>{0x04B00409}));
    ASSERT_EQ(version.info.string_tables.size(), 1u);
    const pe::version_string_table& table = version.info.string_tables[0];
    EXPECT_EQ(lower(table.key), "040904b0");
    std::map<std::string, std::string> strings;
    for (const pe::version_string& s : table.strings) strings[s.key] = s.value;
    const std::string file_name = GetParam().name + ".gau";
    EXPECT_EQ(strings["OriginalFilename"], file_name);
    EXPECT_EQ(strings["InternalName"], file_name);
    EXPECT_EQ(strings["FileDescription"], GetParam().name + " cockpit gauge");
    EXPECT_EQ(strings["FileVersion"], wanted.version);
    EXPECT_EQ(strings["ProductVersion"], wanted.version);
    EXPECT_EQ(strings["CompanyName"], wanted.company);
    EXPECT_EQ(strings["ProductName"], wanted.product);
    EXPECT_EQ(strings["LegalCopyright"], wanted.copyright);
    // Looking up a missing key adds it with an empty value, so after the eight lookups above the
    // map holds at least those keys; a size of 8 shows that the table has no others.
    EXPECT_EQ(strings.size(), 8u);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique, so both rules apply to the gauge names in the manifest.
std::string gauge_name(const testing::TestParamInfo<listed_gauge>& info) {
    return info.param.name;
}

// Runs each GauFile test once per gauge. An empty manifest would give no such tests at all, which
// is why the first Dist test insists on at least one gauge.
INSTANTIATE_TEST_SUITE_P(Dist, GauFile, testing::ValuesIn(manifest()), gauge_name);

// The Windows programs that stand beside the modules in dist/: 32-bit
// console programs that run from there on any Windows, so linked statically:
// they import only libraries every Windows has, and none of the compiler's
// run-time DLLs (libstdc++, libgcc, winpthread) or zlib's.
const char* const windows_programs[] = {"gau-check.exe", "gauge-panel.exe", "gauge-preview.exe"};

TEST(Dist, HoldsTheWindowsProgramsBesideTheModules) {
    const fs::path dir = dist_dir();
    ASSERT_TRUE(fs::is_directory(dir)) << dir << " is missing: make builds it";
    std::set<std::string> others;
    // Whatever does not end in ".gau" counts, subdirectories and stray files included, so nothing
    // else may be put into dist/ without extending the list above.
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() != ".gau") others.insert(entry.path().filename().string());
    EXPECT_EQ(others, std::set<std::string>(std::begin(windows_programs), std::end(windows_programs)));
}

class WindowsProgram : public testing::TestWithParam<const char*> {};

TEST_P(WindowsProgram, IsA32BitConsoleProgramImportingOnlyWindowsOwnLibraries) {
    const fs::path path = dist_dir() / GetParam();
    const dib::file_bytes read = dib::read_file(path.string());
    ASSERT_TRUE(read.error.empty()) << read.error << " (make builds dist/)";
    const pe::parse_result parsed = pe::parse(read.bytes);
    ASSERT_TRUE(parsed.ok()) << path << ": " << parsed.error;
    const pe::image& program = parsed.module;
    EXPECT_EQ(program.machine, pe::machine_i386);
    EXPECT_EQ(program.magic, pe::magic_pe32);
    EXPECT_EQ(program.characteristics & pe::file_dll, 0) << "a DLL, not a program";
    // The subsystem, a 16-bit field 68 bytes into the PE32 optional header:
    // 3 is the console (2 would be a window program, which has no standard output).
    const std::size_t pe_at = read.bytes[0x3C] | read.bytes[0x3D] << 8 | read.bytes[0x3E] << 16 |
                              static_cast<std::size_t>(read.bytes[0x3F]) << 24;
    // 24 is the 4-byte PE signature plus the 20-byte file header, which brings us to the optional
    // header; 70 is the end of the two-byte field at 68. The check keeps the next line within the
    // file.
    ASSERT_LT(pe_at + 24 + 70, read.bytes.size());
    EXPECT_EQ(read.bytes[pe_at + 24 + 68] | read.bytes[pe_at + 24 + 69] << 8, 3) << "not a console program";

    // System libraries of every Windows since 7, and the C runtime that comes with it.
    const std::set<std::string> windows_own = {"kernel32.dll", "user32.dll", "advapi32.dll", "ws2_32.dll",
                                               "mswsock.dll",  "msvcrt.dll", "shell32.dll",  "ole32.dll",
                                               "gdi32.dll",    "ntdll.dll",  "bcrypt.dll",   "crypt32.dll"};
    std::set<std::string> imported;
    // Windows ignores case in library names, so they are lowered to match the list; the set also
    // merges a library that appears twice.
    for (const pe::imported_module& library : program.imports) imported.insert(lower(library.name));
    EXPECT_TRUE(imported.contains("kernel32.dll"));
    for (const std::string& library : imported)
        EXPECT_TRUE(windows_own.contains(library)) << GetParam() << " imports " << library;
    EXPECT_EQ(program.directories[pe::delay_import_directory].size, 0u) << "delayed imports";
}

INSTANTIATE_TEST_SUITE_P(Dist, WindowsProgram, testing::ValuesIn(windows_programs),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char c : std::string(info.param))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// The reader refuses damaged modules instead of reading past them.
TEST(PeReader, RefusesDamagedModules) {
    ASSERT_FALSE(manifest().empty());
    const dib::file_bytes read = dib::read_file((dist_dir() / (manifest()[0].name + ".gau")).string());
    ASSERT_TRUE(read.error.empty()) << read.error;
    const std::vector<std::uint8_t>& good = read.bytes;
    // The undamaged file must parse first; otherwise a refusal below could have some other cause
    // than the damage.
    ASSERT_TRUE(pe::parse(good).ok());
    const std::uint32_t pe_at = good[0x3C] | good[0x3D] << 8 | good[0x3E] << 16 | good[0x3F] << 24;

    // Offsets from pe_at step over the 24 bytes of signature and file header. A further 224 for
    // the PE32 optional header and 20 more land halfway into the first 40-byte section entry.
    // Numbers are written lowest byte first, so 0B 02 is the magic 0x20B.
    const struct {
        const char* damage;
        std::size_t at;
        std::vector<std::uint8_t> bytes;  // written at `at`; empty: cut the file there
        const char* complaint;
    } cases[] = {
        {"no MZ signature", 0, {'X'}, "not an MZ executable"},
        {"PE header beyond the end", 0x3C, {0xF0, 0xFF, 0xFF, 0x7F}, "no PE signature"},
        {"PE32+ magic", pe_at + 24, {0x0B, 0x02}, "PE32 (0x10B) expected"},
        {"cut inside the section table", pe_at + 24 + 224 + 20, {}, "truncated section table"},
        {"cut inside the last section", good.size() - 1, {}, "extends past the end of the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        // Each case starts from a fresh copy, so one damage cannot cause or hide the complaint of
        // the next.
        std::vector<std::uint8_t> bad = good;
        if (c.bytes.empty())
            bad.resize(c.at);
        else
            std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.at));
        const pe::parse_result result = pe::parse(bad);
        EXPECT_FALSE(result.ok());
        // Looks for the complaint as part of the message, which ties the refusal to the intended
        // check and leaves the rest of the wording free.
        EXPECT_NE(result.error.find(c.complaint), std::string::npos) << result.error;
    }
}

}  // namespace
