"""The fuzz seeds of VK_Vestrel_GMeter: the filter coming to rest, its cut toward zero, out-of-range
sums and the first draw's reset. fuzz/seeds.py writes them into corpus/, beside the lives every
module goes through (seed_actions.runtime_scenarios)."""
from seed_actions import ABSENT, DRAW, FULL, INF, INIT, KILL, NAN, callback, frames, host_value, ops, set_var

ELEMENTS = 2  # in the chain: the face and what it carries


def scenarios():
    return {
        "rises_to_595": bytes([FULL]) + ops(INIT, DRAW) + set_var(0, 644.0) + frames(160),
        "rests_at_51": bytes([FULL]) + ops(INIT, DRAW) + set_var(0, 100.0) + frames(60),
        "below_50_stays": bytes([ABSENT]) + ops(DRAW) + set_var(0, 49.9) + frames(3) + set_var(0, 50.0) + frames(3),
        "just_under_50_above": bytes([ABSENT]) + ops(DRAW) + set_var(0, 150.0) + frames(200) + set_var(0, 149.9)
        + frames(3) + set_var(0, 99.5) + frames(3),
        "above_the_dial": bytes([FULL]) + ops(DRAW) + set_var(0, 693.0) + frames(256) + set_var(0, 700.0)
        + frames(256) + set_var(0, 0.0) + frames(170) + set_var(0, 644.5) + frames(60),
        "negative": bytes([FULL]) + ops(DRAW) + set_var(0, -49.0) + frames(2) + set_var(0, -100.0) + frames(60),
        "not_a_number_then_back": bytes([FULL]) + ops(DRAW) + set_var(0, NAN) + frames(1) + set_var(0, 100.0)
        + frames(880),
        "out_of_range": bytes([FULL]) + ops(DRAW) + callback(1, 107374182350.0) + callback(1, 107374182400.0)
        + callback(1, -107374182450.0) + callback(1, INF) + callback(1, -INF) + callback(1, 1e300),
        "before_the_first_draw": bytes([FULL]) + ops(INIT) + set_var(0, 644.0) + frames(0) + host_value()
        + host_value() + ops(DRAW) + host_value() + ops(KILL, INIT, DRAW) + host_value(),
    }
