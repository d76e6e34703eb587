"""Points on the timeline as callers give them: cycles, or a time with a unit ("102.7us"). Texts
are read by the library's one parser of cycles and times, as tavu-prof reads --at, --from and
--to."""

from __future__ import annotations

import math
import numbers
from fractions import Fraction
from typing import Union

from ._core import _time_cycles

TimeValue = Union[int, float, str]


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
        return _time_cycles(value, clock_hz, name, round_up)
    # Plain Python numbers: numpy's unsigned integers would turn the rounding into a float.
    number = int(value) if isinstance(value, numbers.Integral) else float(value)
    if not math.isfinite(number) or number < 0:
        raise ValueError(f"{name}: {value} is out of range (0 or more cycles)")
    cycles = Fraction(number)
    return math.ceil(cycles) if round_up else math.floor(cycles)
