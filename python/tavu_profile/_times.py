"""Points on the timeline as callers give them: cycles, or a time with a unit ("102.7us"), read
the way tavu-prof reads --at, --from and --to. The one place in the module that parses a unit."""

from __future__ import annotations

import math
import numbers
import re
from fractions import Fraction
from typing import Union

TimeValue = Union[int, float, str]

_UNITS = {"s": 1, "ms": 10**3, "us": 10**6, "\u00b5s": 10**6, "ns": 10**9}
_TEXT = re.compile(r"(?P<whole>[0-9]+)(?:\.(?P<fraction>[0-9]+))?(?P<unit>ms|us|\u00b5s|ns|s)?")


def to_cycles(value: TimeValue, clock_hz: int, name: str, round_up: bool = False) -> int:
    """`value` in cycles of a clock of clock_hz. Numbers and digit strings are cycles (a fraction
    of a cycle rounds as below); a string with a unit (s, ms, us, ns; "µs" too) is a time,
    converted exactly. A time between two cycle boundaries gives the cycle running at it, or with
    round_up=True the first cycle that starts at or after it (for the end of a window).

    Raises ValueError naming `name` for a negative or malformed value, or a time when clock_hz
    is 0; TypeError for a value of another type.
    """
    if isinstance(value, bool) or not isinstance(value, (numbers.Real, str)):
        raise TypeError(f"{name}: expected cycles or a time such as '102.7us', "
                        f"got {type(value).__name__}")
    if isinstance(value, str):
        match = _TEXT.fullmatch(value)
        if match is None or (match["fraction"] is not None and match["unit"] is None):
            raise ValueError(f"{name}: {value!r} is neither a whole number of cycles nor a time "
                             "with a unit (s, ms, us, ns), such as 136591, 102.7us or 0.5ms")
        if match["unit"] is None:
            return int(match["whole"])
        if clock_hz == 0:
            raise ValueError(f"{name}: the profile's clock_hz is 0, so {value!r} has no cycles")
        digits = match["whole"] + (match["fraction"] or "")
        seconds = Fraction(int(digits), 10 ** len(match["fraction"] or "") * _UNITS[match["unit"]])
        cycles = seconds * clock_hz
    else:
        # Plain Python numbers: numpy's unsigned integers would turn the rounding into a float.
        number = int(value) if isinstance(value, numbers.Integral) else float(value)
        if not math.isfinite(number) or number < 0:
            raise ValueError(f"{name}: {value} is out of range (0 or more cycles)")
        cycles = Fraction(number)
    return math.ceil(cycles) if round_up else math.floor(cycles)
