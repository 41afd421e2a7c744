"""The fuzz seeds of VK_Vestrel_CHT: the gate on 390 at and around 10, the converted reading and its
edges. fuzz/seeds.py writes them into corpus/, beside the lives every module goes through
(seed_actions.runtime_scenarios)."""
from seed_actions import ABSENT, FULL, INF, INIT, KILL, NAN, UPDATE, host_value, ops, set_var

ELEMENTS = 2  # in the chain: the face and what it carries


def scenarios():
    # Tokens: 0 = 415 (source), 1 = 390 (gate), 2 = 341 (fall-back).
    def reading(gate, fallback, source):
        return set_var(1, gate) + set_var(2, fallback) + set_var(0, source) + ops(UPDATE) + host_value()

    return {
        "before_the_first_update": bytes([FULL]) + set_var(0, 851.4) + set_var(1, 20.0) + host_value() + ops(INIT)
        + host_value(),
        "gate_10": bytes([FULL]) + ops(INIT) + reading(10.0, 5.0, 851.4) + reading(9.999, 300.0, 851.4)
        + reading(9.999, -40.0, 0.0) + reading(-1.0, 77.0, 671.4) + reading(NAN, 1.0, 671.4) + ops(KILL),
        "converted": bytes([FULL]) + ops(INIT) + b"".join(reading(10.0, 3.0, s) for s in
                                                           (491.4, 941.4, 959.4, 1000.0)) + ops(KILL),
        "converted_edges": bytes([FULL]) + ops(INIT) + b"".join(reading(10.0, 3.0, s) for s in
                                                                 (0.0, NAN, INF, -INF)) + ops(KILL),
        "gate_between_updates": bytes([ABSENT]) + ops(INIT) + set_var(1, 20.0) + ops(UPDATE) + set_var(1, 0.0)
        + set_var(2, 123.0) + host_value() + ops(UPDATE) + host_value(),
    }
