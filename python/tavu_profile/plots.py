"""Pictures of query results and timelines. matplotlib is imported only when a plot is drawn."""

from __future__ import annotations

import zlib
from typing import TYPE_CHECKING, Iterable, List, Optional, Sequence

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
# Labels of vertical marks (font size 7, turned upright) stand at least this far apart, in inches.
_LABEL_GAP_INCHES = 0.13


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
    intervals) on the left, in milliseconds, and the work (work_cycles, the sum of its sample
    lengths, which counts time on every tile) on the right, in tile-milliseconds; each on its own
    scale (cycles and tile-cycles when the profile's clock_hz is 0). The figure is titled with
    the query.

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
    # Work adds up the lengths of samples that run at once on several tiles: tile-milliseconds.
    panels = (
        (axes[0], [g.phase_cycles for g in groups], "#4c78a8", "busy: union of intervals", unit),
        (axes[1], [g.work_cycles for g in groups], "#f58518", "work: sum of lengths",
         f"tile-{unit}"),
    )
    for panel, cycles, colour, title, panel_unit in panels:
        panel.barh(list(rows), [value * scale for value in cycles], height=0.7, color=colour)
        panel.set_yticks(list(rows), [_short(g.name) for g in groups])
        panel.set_xlabel(panel_unit)
        panel.set_title(f"{title} ({panel_unit})")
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
    # Out of how many: the tiles of the profile, or of the selection when tiles are named.
    of_tiles = len(rows)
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
    styles = _styles(frame, color_by)
    used = [key for key in styles if key in set(frame[color_by])]
    if ax is None:
        # Tall enough for the rows, the legend beside them and the phase labels above.
        ax = _new_axes(10.0, max(2.5, 0.32 * len(rows) + 1.4, 0.22 * len(used) + 0.6)
                       + (0.6 if phase_marks and instances else 0.0))
    row_of = {tile_index: row for row, tile_index in enumerate(rows["tile_index"])}
    for (tile_index, key), bars in frame.groupby(["tile_index", color_by], observed=True, sort=False):
        ax.broken_barh(
            list(zip(bars["begin"] * scale, (bars["finish"] - bars["begin"]) * scale)),
            (row_of[tile_index] - 0.4, 0.8),
            facecolors=styles[key][0],
            hatch=styles[key][1],
            edgecolor="white",
            linewidth=0.3,
        )
    ax.set_yticks(range(len(rows)), [f"tile {tile}" for tile in rows["physical_tile"]])
    ax.set_ylim(len(rows) - 0.5, -0.5)
    ax.set_xlim(first * scale, max(last, first + 1) * scale)
    ax.set_xlabel("time (\u00b5s)" if clock_hz else "cycles")
    from matplotlib.patches import Patch

    ax.legend(
        handles=[Patch(facecolor=styles[key][0], hatch=styles[key][1], edgecolor="white",
                       label=key or "(no kernel)") for key in used],
        loc="upper left",
        bbox_to_anchor=(1.0, 1.0),
        frameon=False,
    )
    shown = f"{len(rows)} tiles" if len(rows) == of_tiles else f"{len(rows)} of {of_tiles} tiles"
    ax.set_title(f"Timeline of {shown}, coloured by {color_by}")
    if phase_marks:
        _mark_phase_instances(ax, instances, scale)
    return ax


def _phase_instance_starts(frame) -> list:
    """[(offset, phase, epoch)]: where the first sample of each phase instance in `frame`
    begins, earliest first."""
    starts = frame.groupby(["phase", "epoch"], observed=True)["offset"].min()
    return sorted((int(offset), int(phase), int(epoch))
                  for (phase, epoch), offset in starts.items())


def _mark_phase_instances(ax: "Axes", starts: list, scale: float) -> None:
    """A dashed line where each phase instance begins, labelled on an axis along the top; a line
    too close to the last labelled one keeps its tick without a name, so that no names overlap."""
    for offset, _, _ in starts:
        ax.axvline(offset * scale, color=PHASE_MARK_COLOUR, linewidth=0.7,
                   linestyle=(0, (4, 3)), zorder=3)
    positions = [offset * scale for offset, _, _ in starts]
    top = ax.secondary_xaxis("top")
    top.set_xticks(positions, spaced_labels(ax, positions,
                                            [f"phase {phase}/{epoch}" for _, phase, epoch in starts]),
                   rotation=90, fontsize=7, color=PHASE_MARK_COLOUR)
    top.tick_params(length=2, color=PHASE_MARK_COLOUR)


def spaced_labels(ax: "Axes", positions: Sequence[float], names: Sequence[str]) -> List[str]:
    """The names of marks at x `positions` (ascending, data coordinates of `ax`), with "" for
    each mark that stands closer than _LABEL_GAP_INCHES to the last named one, measured on the
    axes as the figure lays them out: upright labels that would overlap are left out."""
    figure = ax.figure
    engine = figure.get_layout_engine()
    if engine is not None:
        engine.execute(figure)
    low, high = ax.get_xlim()
    inches = ax.get_position().width * figure.get_figwidth()
    per_unit = inches / (high - low) if high != low else 0.0
    labels = []
    last = None
    for position, name in zip(positions, names):
        if last is None or (position - last) * per_unit >= _LABEL_GAP_INCHES:
            labels.append(name)
            last = position
        else:
            labels.append("")
    return labels


def _styles(frame, color_by: str) -> dict:
    """(colour, hatch) of each kind, or of each kernel drawn ("" for steps without one)."""
    if color_by == "kind":
        return {kind: (colour, "") for kind, colour in KIND_COLOURS.items()}
    present = set(frame["kernel"].astype(str))
    kernels = [kernel for kernel in frame["kernel"].cat.categories if kernel and kernel in present]
    styles = kernel_styles(kernels)
    styles[""] = (NO_KERNEL_COLOUR, "")
    return styles


# Hatches that tell apart kernels of one colour drawn together.
_HATCHES = ("", "////", "....", "xxxx", "\\\\", "oo")


def kernel_styles(kernels: Iterable[str]) -> dict:
    """(colour, hatch) for each kernel name. The colour depends on the name alone, so that a
    kernel keeps its colour from profile to profile: the name's CRC-32 picks it from a fixed
    palette. Names drawn together that pick the same colour are told apart by a hatch: the first
    of them in byte order has none, the next ones each a pattern of their own."""
    from matplotlib import colormaps

    palette = [colour for name in ("tab20", "tab20b", "tab20c")
               for colour in colormaps[name].colors if len(set(colour)) > 1]
    styles = {}
    sharing = {}  # kernels so far per colour
    for kernel in sorted(set(kernels), key=lambda name: name.encode("utf-8", "surrogatepass")):
        colour = palette[zlib.crc32(kernel.encode("utf-8", "surrogatepass")) % len(palette)]
        earlier = sharing.get(colour, 0)
        sharing[colour] = earlier + 1
        styles[kernel] = (colour, _HATCHES[earlier % len(_HATCHES)])
    return styles
