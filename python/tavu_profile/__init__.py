"""Cycle-level profiles of many-tile accelerators, from Python.

Read a profile (or generate one), query it with the vocabulary of ``tavu-prof query``, get pandas
DataFrames, and draw the groups or the timeline with matplotlib::

    >>> import tavu_profile
    >>> profile = tavu_profile.generate(tiles=8, steps=100)
    >>> result = profile.query(group_by="kernel", kind="compute", limit=5)
    >>> frame = result.groups_frame()
    >>> busy, work = tavu_profile.plot_groups(result)  # doctest: +SKIP

A Profile holds the profile in C++ as a compact, immutable table, of which no Python copy is made;
reading, querying and calibrating release the GIL, so several threads can work on one profile at
once.
"""

from ._core import (
    __version__,
    CalibrationChange,
    CalibrationCheck,
    CalibrationDatabase,
    DiffResult,
    ExchangeResult,
    ExchangeRoles,
    Group,
    Measurement,
    PhasesResult,
    Profile,
    ProfileError,
    QueryResult,
    Sample,
    SelectionWarning,
    TileHeatmap,
    calibrate,
    diff,
    generate,
    read,
    read_database,
)
from .phase_plots import plot_phases, plot_tile_heatmap, tile_compute_bins
from .plots import plot_groups, plot_timeline

__all__ = [
    "CalibrationChange",
    "CalibrationCheck",
    "CalibrationDatabase",
    "DiffResult",
    "ExchangeResult",
    "ExchangeRoles",
    "Group",
    "Measurement",
    "PhasesResult",
    "Profile",
    "ProfileError",
    "QueryResult",
    "Sample",
    "SelectionWarning",
    "TileHeatmap",
    "calibrate",
    "diff",
    "generate",
    "plot_groups",
    "plot_phases",
    "plot_tile_heatmap",
    "plot_timeline",
    "read",
    "read_database",
    "tile_compute_bins",
]
