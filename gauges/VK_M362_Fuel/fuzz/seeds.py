"""The fuzz seeds of VK_M362_Fuel: each needle on its own tank and its edges. fuzz/seeds.py writes
them into corpus/, beside the lives every module goes through (seed_actions.runtime_scenarios)."""
from seed_actions import EDGE_VALUES, FULL, INIT, frames, host_value, ops, set_var, value_scenario

ELEMENTS = 3  # in the chain: the face and what it carries


def scenarios():
    readings = [0.0, -1.0, 5.0, 7.0, 7.92, 7.93, 8.0, 26.0, 30.0 / 3.785]
    return {
        "left": value_scenario(0, 1, readings + EDGE_VALUES),
        "right": value_scenario(1, 2, readings + EDGE_VALUES),
        "mirrored": bytes([FULL]) + ops(INIT) + set_var(0, 8.0) + set_var(1, 0.0) + frames(1) + set_var(0, 0.0)
        + set_var(1, 8.0) + frames(1),
        "only_the_left_is_bright": bytes([FULL]) + ops(INIT) + host_value(1) + host_value(2),
    }
