"""The fuzz seeds of VK_M362_FlapLvr: the detent windows and clicks at and beside both zones.
fuzz/seeds.py writes them into corpus/, beside the lives every module goes through
(seed_actions.runtime_scenarios)."""
from seed_actions import EDGE_VALUES, FULL, INIT, KILL, click_raw, ops, value_scenario

ELEMENTS = 2  # in the chain: the face and what it carries


def scenarios():
    readings = [0.0, 16384.0, 16383.0, 5461.0, 5461.5, 5460.0, 5462.0, 10920.0, 10921.0, 10922.0, 10923.0,
                10924.0, 10925.0, 3000.0, -1.0, 16385.0]
    return {
        "readings": value_scenario(0, 1, readings),
        "edge_values": value_scenario(0, 1, EDGE_VALUES),
        # Lower zone (6, 186, 75, 77), upper zone (2, 21, 79, 116).
        "clicks": bytes([FULL]) + ops(INIT) + click_raw(40, 220) + click_raw(40, 60) + click_raw(40, 60)
        + click_raw(6, 186) + click_raw(80, 262) + click_raw(81, 262) + click_raw(5, 186) + click_raw(2, 21)
        + click_raw(80, 136) + click_raw(40, 137) + click_raw(40, 185) + click_raw(1, 60) + ops(KILL),
        "clicks_other_buttons": bytes([FULL]) + click_raw(40, 220, 0x10000000) + click_raw(40, 60, 0x60000000),
    }
