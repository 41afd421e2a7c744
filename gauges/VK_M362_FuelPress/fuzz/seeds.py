"""The fuzz seeds of VK_M362_FuelPress: readings over and beyond the scale. fuzz/seeds.py writes
them into corpus/, beside the lives every module goes through (seed_actions.runtime_scenarios)."""
from seed_actions import single

ELEMENTS = 2  # in the chain: the face and what it carries


def scenarios():
    return single([0.0, -50.0, 2500.0, 2900.0, 5800.0, 5801.0, 10000.0])
