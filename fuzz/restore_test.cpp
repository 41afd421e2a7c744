// A module whose writable sections are written back from the copy taken
// right after its load is byte for byte the module a fresh load makes, after
// a life that changed them: what lets the fuzzers start every input from a
// restored module instead of a new load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_image.h"
#include "support/test_support.h"

namespace {

using gauge_fuzz::module_image;

MODULE_VAR* source_var(ELEMENT_HEADER* element) {
    switch (element->element_type) {
        case ELEMENT_TYPE_NEEDLE: return &reinterpret_cast<ELEMENT_NEEDLE*>(element)->source_var;
        case ELEMENT_TYPE_ICON: return &reinterpret_cast<ELEMENT_ICON*>(element)->source_var;
        default: return nullptr;
    }
}

// A whole life with GaugeSound present: initialise, frames at readings away
// from zero, a click on every child rectangle, kill.
void live(gauge_host::panel_host& host, gauge_host::gauge_module& module) {
    module.initialize();
    for (ELEMENT_HEADER* element : module.elements())
        if (MODULE_VAR* var = source_var(element); var != nullptr && var->id != 0) host.set(var->id, 100.0);
    for (int frame = 0; frame < 5; ++frame) {
        module.update();
        for (ELEMENT_HEADER* element : module.elements())
            if (source_var(element) != nullptr) module.value(element);
        module.draw();
    }
    for (const MOUSERECT& rect : module.mouse_rects())
        if (rect.rect_type == MOUSE_RECT_CHILD)
            module.click(rect.box.x + rect.box.width / 2, rect.box.y + rect.box.height / 2);
    module.kill();
}

class restore_test : public testing::TestWithParam<std::string> {};

TEST_P(restore_test, RestoredModuleIsByteIdenticalToAFreshLoad) {
    const std::string& name = GetParam();
    gauge_test::sound_fixture sound(gauge_test::sound_variant::full);
    gauge_host::panel_host host;

    std::vector<unsigned char> fresh, lived, restored;
    const void* linkage = nullptr;
    std::optional<module_image> image;
    {
        gauge_host::gauge_module module = gauge_test::load(host, name);
        linkage = &module.linkage();
        image.emplace(gauge_test::module_path(name), linkage);
        fresh = image->read();

        live(host, module);
        EXPECT_EQ(sound.count("load"), 1);
        EXPECT_EQ(sound.count("unload"), 1) << "the kill releases GaugeSound";
        lived = image->read();
        // Else the comparison below would show nothing.
        ASSERT_NE(image->first_difference(lived, fresh), "")
            << "the life wrote none of the writable sections";

        image->write(fresh);
        module.import_table().panels_entry.panels = host.panels();
        restored = image->read();
    }  // unloads the module

    gauge_host::gauge_module again = gauge_test::load(host, name);
    ASSERT_EQ(&again.linkage(), linkage) << "the module came back at another address";
    EXPECT_EQ(image->first_difference(restored, image->read()), "");
    EXPECT_EQ(image->first_difference(fresh, image->read()), "");
}

// What the image holds: the module's data and zero-initialised data, the
// relocated records the loader then makes read-only (compared, never
// written), and none of the coverage instrumentation's sections.
TEST_P(restore_test, ImageHoldsTheModulesWritableSectionsOnly) {
    gauge_host::panel_host host;
    gauge_host::gauge_module module = gauge_test::load(host, GetParam());
    const module_image image(gauge_test::module_path(GetParam()), &module.linkage());
    bool data = false, bss = false, read_only = false;
    for (const module_image::section& section : image.sections()) {
        EXPECT_NE(section.name.rfind("__sancov_", 0), 0u) << section.name;
        data |= section.name == ".data" && !section.read_only_after_load;
        bss |= section.name == ".bss" && !section.read_only_after_load;
        read_only |= section.read_only_after_load;
    }
    EXPECT_TRUE(data);
    EXPECT_TRUE(bss);
    EXPECT_TRUE(read_only);
}

TEST(module_image, RefusesAnAddressOutsideTheModule) {
    gauge_host::panel_host host;
    const std::string name = gauge_test::built_modules().front();
    gauge_host::gauge_module module = gauge_test::load(host, name);
    static int outside = 0;
    EXPECT_THROW(module_image(gauge_test::module_path(name), &outside), std::runtime_error);
    EXPECT_THROW(module_image("/nonexistent/module.so", &module.linkage()), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(modules, restore_test, testing::ValuesIn(gauge_test::built_modules()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
