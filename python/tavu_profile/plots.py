"""Pictures of query results and timelines. matplotlib is imported only when a plot is drawn."""

from __future__ import annotations

from typing import TYPE_CHECKING, Iterable, Optional, Sequence

from ._times import TimeValue, to_cycles

if TYPE_CHECKING:  # pragma: no cover
    import numpy as np
    from matplotlib.axes import Axes

    from ._core import Profile, QueryResult

# One colour per step kind, fixed so that pictures of different profiles read alike.
KIND_COLOURS = {
    "exchange": "#4c78a8",
    "compute": "#f58518",
    "synchronization": "#54a24b",
    "idle": "#bab0ac",
}
NO_KERNEL_COLOUR = "#d9d9d9"
PHASE_MARK_COLOUR = "#333333"
# Timelines show this many tiles when none are named: more rows than this are unreadable.
DEFAULT_TIMELINE_TILES = 16
_LABEL_LENGTH = 48
# At most this many phase-instance labels on one timeline.
_PHASE_LABELS = 40


def _new_axes(width: float, height: float) -> "Axes":
    import matplotlib.pyplot as plt

    _, ax = plt.subplots(figsize=(width, height), layout="constrained")
    return ax


def _short(label: str) -> str:
    return label if len(label) <= _LABEL_LENGTH else label[: _LABEL_LENGTH - 1] + "\u2026"


def _query_title(result: "QueryResult") -> str:
    """The query that made `result`, as the call that repeats it: "query(kind='compute')"."""
    arguments = ", ".join(f"{name}={value!r}" for name, value in result.query.items())
    return f"query({arguments})"


def plot_groups(result: "QueryResult", ax: Optional[Sequence["Axes"]] = None) -> "np.ndarray":
    """Two panels of horizontal bars, one row per group of a query result in the query's order
    (the first group at the top): the busy time (phase_cycles, the union of the group's sample
    intervals) on the left and the work (work_cycles, the sum of its sample lengths) on the right,
    each on its own scale, in milliseconds (in cycles when the profile's clock_hz is 0). The
    figure is titled with the query.

    Returns the two matplotlib Axes as a numpy array (busy, work), as
    ``plt.subplots(1, 2)`` does; draws into `ax` when two Axes are given.

    Example:
        >>> result = profile.query(kind="compute", limit=10)     # doctest: +SKIP
        >>> busy, work = tavu_profile.plot_groups(result)         # doctest: +SKIP
        >>> busy.figure.savefig("groups.png")                     # doctest: +SKIP
    """
    import numpy as np

    groups = list(result.groups)
    if ax is None:
        import matplotlib.pyplot as plt

        _, axes = plt.subplots(1, 2, sharey=True, layout="constrained",
                               figsize=(10.0, max(2.5, 0.4 * len(groups) + 1.4)))
    else:
        axes = np.asarray(ax, dtype=object).ravel()
        if axes.size != 2:
            raise TypeError("ax: expected two Axes (busy and work), such as the second value of "
                            "plt.subplots(1, 2, sharey=True)")
    clock_hz = result.clock_hz
    scale = 1e3 / clock_hz if clock_hz else 1.0
    unit = "ms" if clock_hz else "cycles"
    rows = range(len(groups))
    panels = (
        (axes[0], [g.phase_cycles for g in groups], "#4c78a8", "busy: union of intervals"),
        (axes[1], [g.work_cycles for g in groups], "#f58518", "work: sum of lengths"),
    )
    for panel, cycles, colour, title in panels:
        panel.barh(list(rows), [value * scale for value in cycles], height=0.7, color=colour)
        panel.set_yticks(list(rows), [_short(g.name) for g in groups])
        panel.set_xlabel(unit)
        panel.set_title(f"{title} ({unit})")
        panel.grid(axis="x", alpha=0.3)
        panel.set_axisbelow(True)
        panel.set_ylim(len(groups) - 0.5 if groups else 0.5, -0.5)
    axes[1].tick_params(axis="y", labelleft=False)
    axes[0].figure.suptitle(f"{_query_title(result)}: {len(groups)} groups")
    return np.array([axes[0], axes[1]], dtype=object)


def plot_timeline(
    profile: "Profile",
    tiles: Optional[Iterable[int]] = None,
    start: Optional[TimeValue] = None,
    end: Optional[TimeValue] = None,
    ax: Optional["Axes"] = None,
    color_by: str = "kind",
    shared_clock: bool = False,
    phase_marks: bool = True,
) -> "Axes":
    """One row per tile, in tile number order, and one bar per sample, coloured by step kind (or,
    with color_by="kernel", by kernel), on the timeline of ``Profile.query`` in microseconds.
    A dashed line marks where each phase instance begins, labelled "phase P/E" (phase P,
    epoch E).

    tiles: the physical tile numbers to show (default: the 16 lowest-numbered tiles).
    start, end: the window to show: cycles of the timeline, or a time with a unit such as
        "102.7us" or "0.5ms" (default: the whole profile); samples that cross its edges are cut
        there. shared_clock: True keeps the initial entry span, as in Profile.query.
    phase_marks: False leaves out the phase-instance lines. Returns the matplotlib Axes; draws
        into `ax` when one is given.

    Example:
        >>> ax = tavu_profile.plot_timeline(profile, tiles=[3, 7], end="150us")  # doctest: +SKIP
    """
    if color_by not in ("kind", "kernel"):
        raise ValueError(f"color_by: {color_by!r} is not one of kind, kernel")
    clock_hz = profile.clock_hz
    first = 0 if start is None else to_cycles(start, clock_hz, "start")
    if end is not None:
        last = to_cycles(end, clock_hz, "end", round_up=True)
    if start is not None and end is not None and last <= first:
        raise ValueError(f"end: {end!r} ({last} cycles) is not after start {start!r} "
                         f"({first} cycles)")
    # Offsets and durations as the library places the samples on the chosen timeline.
    frame = profile.samples(shared_clock=shared_clock)
    if end is None:
        # The whole timeline: the largest placed end of any sample, on the clock shown.
        last = int((frame["offset"] + frame["duration"]).max()) if len(frame) else 0
    if tiles is not None:
        wanted = {int(tile) for tile in tiles}
        frame = frame[frame["physical_tile"].isin(wanted)]
    rows = (frame[["tile_index", "physical_tile"]].drop_duplicates()
            .sort_values(["physical_tile", "tile_index"]))
    if tiles is None:
        rows = rows.head(DEFAULT_TIMELINE_TILES)
        frame = frame[frame["tile_index"].isin(rows["tile_index"])]

    frame = frame[frame["duration"] > 0]
    # Where each phase instance begins on the tiles shown, also when that is outside the window.
    instances = [start for start in _phase_instance_starts(frame) if first <= start[0] < last]
    begin = frame["offset"].astype("int64")
    finish = begin + frame["duration"].astype("int64")
    shown = (begin < last) & (finish > first)
    frame = frame.assign(begin=begin.clip(lower=first), finish=finish.clip(upper=last))[shown]

    scale = 1e6 / clock_hz if clock_hz else 1.0
    colours = _colours(frame, color_by)
    used = [key for key in colours if key in set(frame[color_by])]
    if ax is None:
        # Tall enough for the rows, the legend beside them and the phase labels above.
        ax = _new_axes(10.0, max(2.5, 0.32 * len(rows) + 1.4, 0.22 * len(used) + 0.6)
                       + (0.6 if phase_marks and instances else 0.0))
    row_of = {tile_index: row for row, tile_index in enumerate(rows["tile_index"])}
    for (tile_index, key), bars in frame.groupby(["tile_index", color_by], observed=True, sort=False):
        ax.broken_barh(
            list(zip(bars["begin"] * scale, (bars["finish"] - bars["begin"]) * scale)),
            (row_of[tile_index] - 0.4, 0.8),
            facecolors=colours[key],
            edgecolor="white",
            linewidth=0.3,
        )
    if phase_marks:
        _mark_phase_instances(ax, instances, scale)

    ax.set_yticks(range(len(rows)), [f"tile {tile}" for tile in rows["physical_tile"]])
    ax.set_ylim(len(rows) - 0.5, -0.5)
    ax.set_xlim(first * scale, max(last, first + 1) * scale)
    ax.set_xlabel("time (\u00b5s)" if clock_hz else "cycles")
    from matplotlib.patches import Patch

    ax.legend(
        handles=[Patch(color=colours[key], label=key or "(no kernel)") for key in used],
        loc="upper left",
        bbox_to_anchor=(1.0, 1.0),
        frameon=False,
    )
    ax.set_title(f"Timeline of {len(rows)} tiles, coloured by {color_by}")
    return ax


def _phase_instance_starts(frame) -> list:
    """[(offset, phase, epoch)]: where the first sample of each phase instance in `frame`
    begins, earliest first."""
    starts = frame.groupby(["phase", "epoch"], observed=True)["offset"].min()
    return sorted((int(offset), int(phase), int(epoch))
                  for (phase, epoch), offset in starts.items())


def _mark_phase_instances(ax: "Axes", starts: list, scale: float) -> None:
    """A dashed line where each phase instance begins, labelled on an axis along the top; past
    _PHASE_LABELS instances only every k-th line is labelled, so that the labels stay readable."""
    step = max(1, -(-len(starts) // _PHASE_LABELS))
    for offset, _, _ in starts:
        ax.axvline(offset * scale, color=PHASE_MARK_COLOUR, linewidth=0.7,
                   linestyle=(0, (4, 3)), zorder=3)
    labelled = starts[::step]
    top = ax.secondary_xaxis("top")
    top.set_xticks([offset * scale for offset, _, _ in labelled],
                   [f"phase {phase}/{epoch}" for _, phase, epoch in labelled],
                   rotation=90, fontsize=7, color=PHASE_MARK_COLOUR)
    top.tick_params(length=2, color=PHASE_MARK_COLOUR)


def _colours(frame, color_by: str) -> dict:
    if color_by == "kind":
        return dict(KIND_COLOURS)
    from matplotlib import colormaps

    # Distinct colours for the kernels drawn, grey kept for steps without a kernel.
    palette = [colour for name in ("tab20", "tab20b", "tab20c")
               for colour in colormaps[name].colors if len(set(colour)) > 1]
    present = set(frame["kernel"].astype(str))
    kernels = [kernel for kernel in frame["kernel"].cat.categories if kernel and kernel in present]
    colours = {kernel: palette[index % len(palette)] for index, kernel in enumerate(kernels)}
    colours[""] = NO_KERNEL_COLOUR
    return colours
