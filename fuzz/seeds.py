#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora, fuzz/corpus/<module>/<scenario>.

Each seed is one scenario in the harness's input format (harness.cpp), of at
most 256 bytes (the fuzzers' -max_len, fuzz/run.sh): byte 0 picks GaugeSound's
first form, then come actions, each an opcode byte and its operands. The
scenarios are the lives and the edge cases each gauge is known for; the fuzzer
mutates and crosses them from there.

    fuzz/seeds.py            rewrite every seed (the inputs that fuzz/run.sh
                             merge added to the corpora stay)
"""
import math
import pathlib
import struct

FULL, WITHOUT_TERMINATE, ABSENT = 0, 1, 2
(INIT, UPDATE, DRAW, KILL, SERVICE, SET, HOST_VALUE, CALLBACK, CLICK, FRESH_LOAD, UNLOAD, LOAD, SWITCH,
 ELEMENT_ROUTINE, MODULE_ROUTINES, FRAMES) = range(16)
NAN = float("nan")
INF = float("inf")


def value(v):
    """A FLOAT64 given bit for bit."""
    return bytes([1]) + struct.pack("<d", v)


def set_var(token_index, v):
    return bytes([SET, token_index]) + value(v)


def host_value(element=1):
    return bytes([HOST_VALUE, element - 1])


def callback(element, v):
    return bytes([CALLBACK, element - 1]) + value(v)


def service(identifier, extra=0):
    return bytes([SERVICE]) + struct.pack("<II", identifier, extra)


def frames(n):
    """n frames: long bursts of 1024 and 256 frames, then short ones of up to 4."""
    out = b""
    for operand, long in ((0x81, 1024), (0x80, 256)):
        while n >= long:
            out += bytes([FRAMES, operand])
            n -= long
    while n > 0:
        step = min(n, 4)
        out += bytes([FRAMES, step - 1])
        n -= step
    return out


def fresh_load(real=True):
    """A fresh load: a real unload and load, or the same in place."""
    return bytes([FRESH_LOAD, 1 if real else 0])


def unload(real=True):
    return bytes([UNLOAD, 1 if real else 0])


def click_raw(x, y, flags=None):
    out = bytes([CLICK, 3]) + struct.pack("<ii", x, y)
    return out + (bytes([0]) if flags is None else bytes([255]) + struct.pack("<I", flags))


def element_at(start, n):
    """start: chain index, or -1 for a null start."""
    return bytes([ELEMENT_ROUTINE, 0, start + 1, 255]) + struct.pack("<I", n)


def set_flags(start, n, flags):
    return bytes([ELEMENT_ROUTINE, 1, start + 1, n]) + struct.pack("<I", flags)


def clear_bright(start, n):
    return bytes([ELEMENT_ROUTINE, 2, start + 1, n, 0])


def ops(*codes):
    return bytes(codes)


# Lives every module goes through, whatever its gauge.
def runtime_scenarios(elements):
    values = b"".join(host_value(e) for e in range(1, elements))
    return {
        "ordinary_life": bytes([FULL]) + ops(INIT) + frames(3) + ops(KILL),
        "without_sound": bytes([ABSENT]) + ops(INIT, UPDATE, DRAW, UPDATE, KILL),
        "without_terminate_sounds": bytes([WITHOUT_TERMINATE]) + ops(INIT, UPDATE, KILL),
        "unknown_services": bytes([FULL]) + b"".join(service(s, 0xDEADBEEF) for s in (0, 5, 11, 13, 0xFFFFFFFF))
        + ops(INIT) + b"".join(service(s) for s in (1, 2, 3, 7, 8, 9, 100, 0x80000000)) + ops(KILL),
        "two_initialisations": bytes([FULL]) + ops(INIT, INIT, KILL, UPDATE, KILL),
        "created_again": bytes([FULL]) + ops(INIT, KILL, INIT, KILL, INIT, UPDATE, DRAW, KILL),
        "draws_twice": bytes([FULL]) + values + ops(INIT, DRAW) + values + ops(DRAW) + values
        + ops(KILL, INIT, DRAW) + values + ops(KILL),
        "unloaded_without_kill": bytes([FULL]) + ops(INIT, UPDATE) + unload() + ops(LOAD, INIT, UPDATE, KILL, INIT, KILL),
        "unloaded_in_place_without_kill": bytes([FULL]) + ops(INIT, UPDATE) + unload(real=False)
        + ops(LOAD, INIT, UPDATE, KILL, INIT, KILL),
        "fresh_loads": bytes([WITHOUT_TERMINATE]) + ops(INIT, DRAW) + fresh_load() + ops(INIT, DRAW, KILL)
        + fresh_load(real=False)
        + values,
        "sound_arrives_later": bytes([ABSENT]) + ops(INIT, SWITCH, FULL, UPDATE, KILL, SWITCH, WITHOUT_TERMINATE)
        + ops(UPDATE, KILL, SWITCH, ABSENT, KILL),
        "element_routines": bytes([FULL]) + element_at(-1, 0) + element_at(-1, 1) + element_at(0, 0)
        + element_at(0, 1) + element_at(0, 2) + element_at(0, 3) + element_at(1, 0) + element_at(1, 1)
        + element_at(0, 0xFFFFFFFF) + set_flags(0, 5, 0xFF) + set_flags(0, 0, 0x40) + values
        + clear_bright(0, 1) + values + clear_bright(1, 0) + values,
        "module_routines": bytes([FULL]) + ops(MODULE_ROUTINES, INIT, MODULE_ROUTINES, KILL),
        "clicks_anywhere": bytes([FULL]) + ops(INIT) + click_raw(0, 0) + click_raw(-5, 300)
        + click_raw(2**31 - 1, -2**31) + click_raw(50, 100, 0) + click_raw(50, 100, 0xFFFFFFFF) + ops(KILL),
    }


def value_scenario(token_index, element, readings):
    """Sets the element's token to each reading and draws it, as the host does."""
    return bytes([FULL]) + ops(INIT) + b"".join(set_var(token_index, r) + ops(UPDATE) + host_value(element)
                                             for r in readings) + ops(KILL)


EDGE_VALUES = [0.0, -0.0, INF, -INF, NAN, 1e308, -1e308, 5e-324, -5e-324]


def accelerometer():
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


def cylinder_head():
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


def single(token_readings):
    return {
        "readings": value_scenario(0, 1, token_readings),
        "edge_values": value_scenario(0, 1, EDGE_VALUES),
        "callbacks_direct": bytes([ABSENT]) + b"".join(callback(1, r) for r in token_readings + EDGE_VALUES),
    }


def fuel_quantity():
    readings = [0.0, -1.0, 5.0, 7.0, 7.92, 7.93, 8.0, 26.0, 30.0 / 3.785]
    return {
        "left": value_scenario(0, 1, readings + EDGE_VALUES),
        "right": value_scenario(1, 2, readings + EDGE_VALUES),
        "mirrored": bytes([FULL]) + ops(INIT) + set_var(0, 8.0) + set_var(1, 0.0) + frames(1) + set_var(0, 0.0)
        + set_var(1, 8.0) + frames(1),
        "only_the_left_is_bright": bytes([FULL]) + ops(INIT) + host_value(1) + host_value(2),
    }


def flap_lever():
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


def selector():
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


GAUGES = {
    "VK_Vestrel_GMeter": (2, accelerometer),
    "VK_Vestrel_CHT": (2, cylinder_head),
    "VK_M362TempOlio": (2, lambda: single([0.0, -500.0, 491.0, 491.4, 540.0, 671.4, 707.4, 743.4, 756.0,
                                           1000.0])),
    "VK_M362_FuelPress": (2, lambda: single([0.0, -50.0, 2500.0, 2900.0, 5800.0, 5801.0, 10000.0])),
    "VK_M362_Fuel": (3, fuel_quantity),
    "VK_M362_FlapLvr": (2, flap_lever),
    "VK_M362_FuelSel": (2, selector),
}


MAX_LEN = 256


def main():
    root = pathlib.Path(__file__).resolve().parent / "corpus"
    for module, (elements, scenarios) in GAUGES.items():
        folder = root / module
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in {**runtime_scenarios(elements), **scenarios()}.items():
            if len(data) > MAX_LEN:
                raise SystemExit(f"seeds.py: {module}/{name} is {len(data)} bytes, over {MAX_LEN}")
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
