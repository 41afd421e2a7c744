// The host services a module reaches through its PANELS table: the two this
// host offers answer; any other slot ends the module's call with a fault
// that names the slot's byte position, on both targets, and the host
// carries on.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "host/module_call.h"
#include "host/panel_host.h"

namespace {

// The table a routine below calls through, as a module finds it in its
// ImportTable.
PANELS* module_panels = nullptr;
std::size_t called_slot = 0;  // a slot index, 4 bytes each in the 32-bit table

// A service of unknown arguments, called as a module might: two words.
using two_word_service = UINT32(GAUGE_CALL*)(UINT32, UINT32);

two_word_service slot(std::size_t index) {
    void* const* slots = reinterpret_cast<void* const*>(module_panels);
    return reinterpret_cast<two_word_service>(slots[index]);
}

FLOAT64 GAUGE_CALL value_calling_a_slot(ELEMENT_NEEDLE* needle) {
    slot(called_slot)(1, 2);
    return needle->source_var.var_value;
}

FLOAT64 GAUGE_CALL value_from_lookup(ELEMENT_NEEDLE* needle) {
    module_panels->lookup_var(&needle->source_var);
    return needle->source_var.var_value;
}

TEST(HostServices, EverySlotThisHostDoesNotOfferEndsTheCallAndNamesItsPosition) {
    gauge_host::panel_host host;
    module_panels = host.panels();
    host.set(561, 2.5);
    ELEMENT_NEEDLE needle{};
    needle.source_var.id = 561;
    // The first slot, one either side of each offered service, the last.
    for (const std::size_t index : {0u, 35u, 37u, 39u, 41u, 64u}) {
        SCOPED_TRACE(index);
        called_slot = index;
        try {
            gauge_host::call_value_callback(value_calling_a_slot, &needle);
            ADD_FAILURE() << "the call went on";
        } catch (const gauge_host::routine_fault& error) {
            EXPECT_EQ(error.fault(), gauge_host::call_fault::host_service);
            const std::string expected = "value callback called the host service at byte " +
                                         std::to_string(index * 4) + " of the PANELS table";
            EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u) << error.what();
        }
        // The offered services still answer, and nothing of the refusal is left.
        needle.source_var.var_value = 0;
        EXPECT_EQ(gauge_host::call_value_callback(value_from_lookup, &needle), 2.5);
    }
    EXPECT_EQ(host.lookups().size(), 6u);
}

}  // namespace
