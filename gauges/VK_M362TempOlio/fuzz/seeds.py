"""The fuzz seeds of VK_M362TempOlio: readings over and beyond the scale. fuzz/seeds.py writes them
into corpus/, beside the lives every module goes through (seed_actions.runtime_scenarios)."""
from seed_actions import single

ELEMENTS = 2  # in the chain: the face and what it carries


def scenarios():
    return single([0.0, -500.0, 491.0, 491.4, 540.0, 671.4, 707.4, 743.4, 756.0, 1000.0])
