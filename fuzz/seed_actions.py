"""What the fuzzers' seeds are made of: the harness's input format
(fuzz/harness.cpp) as Python, the lives every module goes through whatever
its gauge, and the shapes of scenario the gauges' own seeds share. Each
gauge's seeds, gauges/<module>/fuzz/seeds.py, build on this; fuzz/seeds.py
writes them.

Each seed is one scenario, of at most 256 bytes (the fuzzers' -max_len,
fuzz/run.sh): byte 0 picks GaugeSound's first form, then come actions, each
an opcode byte and its operands.
"""
import math
import pathlib
import struct

FULL, WITHOUT_TERMINATE, ABSENT = 0, 1, 2
# The other ways of GaugeSound absent (the form's byte divided by 3, the
# harness's absence): GAUGE_LIBRARY_DIR unset, empty, the longest folder whose
# GaugeSound.so path fits, and one byte too long. ABSENT is a folder without it.
ABSENT_UNSET, ABSENT_EMPTY, ABSENT_LONGEST, ABSENT_TOO_LONG = (ABSENT + 3 * way for way in range(1, 5))
ABSENT_WAYS = {"unset": ABSENT_UNSET, "empty": ABSENT_EMPTY, "longest_folder": ABSENT_LONGEST,
               "too_long": ABSENT_TOO_LONG}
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
        **{f"without_sound_{way}": bytes([absent]) + ops(INIT, UPDATE, DRAW, UPDATE, KILL)
           for way, absent in ABSENT_WAYS.items()},
        "sound_leaves_every_way": bytes([FULL]) + ops(INIT, UPDATE, KILL)
        + b"".join(ops(SWITCH, absent, INIT, UPDATE, KILL) for absent in ABSENT_WAYS.values())
        + ops(SWITCH, FULL, INIT, UPDATE, KILL),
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


def single(token_readings):
    return {
        "readings": value_scenario(0, 1, token_readings),
        "edge_values": value_scenario(0, 1, EDGE_VALUES),
        "callbacks_direct": bytes([ABSENT]) + b"".join(callback(1, r) for r in token_readings + EDGE_VALUES),
    }


