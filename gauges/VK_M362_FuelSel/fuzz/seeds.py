"""The fuzz seeds of VK_M362_FuelSel: the first draw's turn, clicks in, between and beside the
zones, the position kept. fuzz/seeds.py writes them into corpus/, beside the lives every module goes
through (seed_actions.runtime_scenarios)."""
from seed_actions import DRAW, FULL, INIT, KILL, NAN, UPDATE, callback, click_raw, fresh_load, host_value, ops

ELEMENTS = 2  # in the chain: the face and what it carries


def scenarios():
    # Zones: off (40, 83, 54, 35), left (101, 52, 50, 35), right (160, 79, 51, 39).
    return {
        "first_draw": bytes([FULL]) + ops(INIT) + host_value() + ops(UPDATE) + host_value() + ops(DRAW)
        + host_value() + ops(DRAW) + host_value(),
        "clicks": bytes([FULL]) + ops(INIT, DRAW) + click_raw(60, 100) + host_value() + click_raw(120, 70)
        + host_value() + click_raw(180, 95) + host_value() + click_raw(180, 95) + host_value() + ops(KILL),
        "click_before_first_draw": bytes([FULL]) + ops(INIT) + click_raw(180, 95) + host_value() + ops(DRAW)
        + host_value(),
        "gaps_and_edges": bytes([FULL]) + ops(DRAW) + click_raw(94, 100) + click_raw(100, 70) + click_raw(151, 70)
        + click_raw(159, 95) + click_raw(40, 83) + click_raw(93, 117) + click_raw(93, 118) + click_raw(101, 52)
        + click_raw(150, 86) + click_raw(160, 79) + click_raw(210, 117) + click_raw(211, 100)
        + click_raw(120, 40) + click_raw(127, 150) + host_value(),
        "kept_across_a_new_gauge": bytes([FULL]) + ops(INIT, DRAW) + click_raw(180, 95) + ops(KILL, INIT, DRAW)
        + host_value() + fresh_load() + host_value() + ops(DRAW) + host_value(),
        "source_variable_ignored": bytes([FULL]) + ops(DRAW) + callback(1, 2.0) + callback(1, NAN) + host_value(),
    }
