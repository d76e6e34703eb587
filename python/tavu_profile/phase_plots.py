"""Pictures of phase efficiency: the worst phase instances, and the tiles' compute over time.
matplotlib is imported only when a plot is drawn."""

from __future__ import annotations

from typing import TYPE_CHECKING, Iterable, Optional, Sequence, Tuple, Union

from .plots import KIND_COLOURS, _new_axes, spaced_labels

if TYPE_CHECKING:  # pragma: no cover
    import numpy as np
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

    from ._core import PhasesResult, Profile

# Instances shown by plot_phases when no number is given: more rows than this are unreadable.
DEFAULT_TOP_INSTANCES = 20
# Time bins of plot_tile_heatmap when no number is given: about one per pixel column.
DEFAULT_HEATMAP_BINS = 400
# The heatmap keeps at least one pixel row per image row when saved at this resolution or more.
_LOWEST_DPI = 72
GAP_COLOUR = "#e8e4df"
EFFICIENCY_COLOURS = {
    "parallel": "#4c78a8",
    "load balance": "#f58518",
    "communication": "#54a24b",
}

Phases = Union[int, Iterable[Union[int, Tuple[int, int]]]]


def _selection_text(tiles: Sequence[int], phases: Sequence, shared_clock: bool) -> str:
    """What a phase analysis selected, in words: "tiles 3 7, phases 4 5/1; shared clock"."""
    parts = [f"tiles {' '.join(map(str, tiles))}" if tiles else "all tiles"]
    named = [f"{p[0]}/{p[1]}" if isinstance(p, tuple) else str(p) for p in phases]
    parts.append(f"phases {' '.join(named)}" if named else "all phases")
    clock = "shared clock" if shared_clock else "initial entry span cropped"
    return f"{', '.join(parts)}; {clock}"


def plot_phases(
    result: "PhasesResult",
    top: int = DEFAULT_TOP_INSTANCES,
    axes: Optional[Tuple["Axes", "Axes"]] = None,
) -> "Figure":
    """The worst phase instances of a Profile.phases result, one row each, the worst at the top:
    on the left their parallel, load balance and communication efficiencies; on the right their
    lost tile-cycles (tiles x window - compute), stacked by where they went: exchange,
    synchronization, idle, and gap (tile-cycles of the window in no sample of the tile).

    top: show at most this many of the listed instances (they come worst first). Returns the
    matplotlib Figure; draws into `axes` (a pair of Axes) when given.

    Example:
        >>> result = profile.phases(limit=50)                  # doctest: +SKIP
        >>> tavu_profile.plot_phases(result, top=15).savefig("phases.png")  # doctest: +SKIP
    """
    if top < 1:
        raise ValueError(f"top: {top} is out of range (1 or more)")
    rows = result.to_dict()["phases"][:top]
    if axes is None:
        import matplotlib.pyplot as plt

        figure, axes = plt.subplots(
            1, 2, figsize=(12.0, max(3.0, 0.32 * len(rows) + 2.1)), sharey=True,
            gridspec_kw={"width_ratios": [2, 3]}, layout="constrained")
    left, right = axes
    figure = left.figure
    positions = list(range(len(rows)))
    names = [f"{row['phase']}/{row['epoch']}" for row in rows]

    height = 0.26
    for offset, (label, field) in zip(
            (-height, 0.0, height),
            (("parallel", "parallel_efficiency"), ("load balance", "load_balance"),
             ("communication", "communication_efficiency"))):
        left.barh([p + offset for p in positions], [row[field] for row in rows], height=height,
                  color=EFFICIENCY_COLOURS[label], label=label)
    left.set_xlim(0.0, max([1.0] + [row["communication_efficiency"] for row in rows]) * 1.02)
    left.axvline(1.0, color="#888888", linewidth=0.8)
    left.set_xlabel("efficiency (1 = no loss)")
    left.set_ylabel("phase instance (phase/epoch)")
    left.set_yticks(positions, names)
    # A spare row at the top holds the legends, clear of the bars.
    left.set_ylim(len(rows) - 0.5, -1.6)

    lefts = [0] * len(rows)
    for kind, colour in (("exchange", KIND_COLOURS["exchange"]),
                         ("synchronization", KIND_COLOURS["synchronization"]),
                         ("idle", KIND_COLOURS["idle"]), ("gap", GAP_COLOUR)):
        if kind == "gap":
            # Overlapping samples can cover a window more than once: no negative bar.
            widths = [max(0, row["tiles"] * row["window"] - row["compute"] - row["exchange"]
                          - row["synchronization"] - row["idle"]) for row in rows]
        else:
            widths = [row[kind] for row in rows]
        right.barh(positions, widths, left=lefts, height=0.7, color=colour,
                   label="gap (no sample)" if kind == "gap" else kind)
        lefts = [a + b for a, b in zip(lefts, widths)]
    for position, row in zip(positions, rows):
        right.text(lefts[position], position, f" tile {row['critical_tile']}", va="center",
                   fontsize=7, color="#444444")
    # Room on the right for the critical tiles' labels.
    right.set_xlim(0, max(lefts + [1]) * 1.1)
    right.set_xlabel("lost tile-cycles (tiles x window - compute); label: critical tile")
    # Whole numbers with an SI prefix ("20M"), not an offset text ("x1e7") apart from them.
    from matplotlib.ticker import EngFormatter

    right.xaxis.set_major_formatter(EngFormatter(sep=""))
    for ax in (left, right):
        ax.grid(axis="x", alpha=0.3)
        ax.set_axisbelow(True)
    if rows:
        left.legend(loc="upper right", ncol=3, fontsize=8, frameon=False)
        right.legend(loc="upper right", ncol=4, fontsize=8, frameon=False)

    data = result.to_dict()
    options = result.options
    total = data["total"]
    summary = ("" if total is None else
               f"; overall parallel efficiency {total['parallel_efficiency']:.2f}"
               f" = load balance {total['load_balance']:.2f}"
               f" x communication {total['communication_efficiency']:.2f}")
    figure.suptitle(
        f"Worst {len(rows)} of {data['instances']} phase instances by lost tile-cycles{summary}\n"
        f"({_selection_text(options['tiles'], options['phases'], options['shared_clock'])})",
        fontsize=10)
    return figure


def tile_compute_bins(
    profile: "Profile",
    tiles: Optional[Iterable[int]] = None,
    phases: Phases = (),
    shared_clock: bool = False,
    bins: int = DEFAULT_HEATMAP_BINS,
) -> Tuple["np.ndarray", "np.ndarray", int, int]:
    """The compute cycles of every selected tile in every time bin, exactly: (cycles, tiles,
    start, bin_cycles). cycles is an int64 array of shape (len(tiles), bins); tiles the physical
    tile numbers of its rows, ascending; the bins split [start, end) of the selected samples on
    the normalised timeline into equal widths of bin_cycles (the last bin may reach past end).
    A sample counts in a bin for the cycles it shares with it. Selection as Profile.phases.
    Profile.tile_heatmap gives the same counts with the tiles gathered into rows.

    Example:
        >>> cycles, tiles, start, width = tavu_profile.tile_compute_bins(
        ...     tavu_profile.generate(tiles=4, steps=50), bins=10)
        >>> cycles.shape
        (4, 10)
    """
    heatmap = profile.tile_heatmap(tiles=() if tiles is None else tiles, phases=phases,
                                   shared_clock=shared_clock, bins=bins)
    return heatmap.minimum_cycles, heatmap.tiles, heatmap.start, heatmap.bin_cycles


def _rows_that_fit(ax: "Axes") -> int:
    """How many image rows the axes can show with at least one pixel each at _LOWEST_DPI, with
    the figure laid out as it will be drawn (a tenth kept spare for what the drawing moves)."""
    figure = ax.figure
    engine = figure.get_layout_engine()
    if engine is not None:
        engine.execute(figure)
    height = ax.get_position().height * figure.get_figheight()
    return max(1, int(height * _LOWEST_DPI * 0.9))


def plot_tile_heatmap(
    profile: "Profile",
    tiles: Optional[Iterable[int]] = None,
    phases: Phases = (),
    shared_clock: bool = False,
    bins: int = DEFAULT_HEATMAP_BINS,
    ax: Optional["Axes"] = None,
    max_rows: Optional[int] = None,
) -> "Axes":
    """Tiles x time: the share of every time bin that each tile spent computing, tiles in numeric
    order from the top, with the boundaries of the phase instances marked. Time is in
    microseconds on the normalised timeline (cycles when the clock is 0 Hz).

    When there are more tiles than the picture has pixel rows, each row stands for a group of
    consecutive tiles and shows, in every bin, the least busy tile of its group, so that no tile
    that stopped computing is lost to resampling; the title says how many tiles a row holds.

    tiles, phases, shared_clock: the selection, as Profile.phases. bins: the number of time bins.
    max_rows: at most this many rows (default: as many as the axes have pixel rows at 72 dpi;
    Profile.tile_heatmap(max_rows=...) gives their numbers). Returns the matplotlib Axes; draws
    into `ax` when one is given.

    Example:
        >>> ax = tavu_profile.plot_tile_heatmap(profile, phases=[3, 4])   # doctest: +SKIP
        >>> ax.figure.savefig("heatmap.png")                               # doctest: +SKIP
    """
    import matplotlib.cm
    import matplotlib.colors

    if bins < 1:
        raise ValueError(f"bins: {bins} is out of range (1 or more)")
    if max_rows is not None and max_rows < 1:
        raise ValueError(f"max_rows: {max_rows} is out of range (1 or more)")
    selected = () if tiles is None else tuple(int(t) for t in tiles)
    clock_hz = profile.clock_hz
    scale = 1e6 / clock_hz if clock_hz else 1.0
    unit = "\u00b5s" if clock_hz else "cycles"
    if ax is None:
        present = set(int(t) for t in profile.physical_tiles)
        shown = len(present & set(selected)) if selected else len(present)
        ax = _new_axes(11.0, min(9.0, max(3.0, 0.22 * shown + 1.6)))
    selection = _selection_text(sorted(selected), _phase_list(phases), shared_clock)

    # Everything around the image first, so that the rows can be fitted to the axes' height.
    result = profile.phases(tiles=selected, phases=phases, shared_clock=shared_clock)
    instances = result.instances_frame().sort_values(["start", "phase", "epoch"])
    names = [f"{p}/{e}" for p, e in zip(instances["phase"], instances["epoch"])]
    top = ax.secondary_xaxis("top")
    top.tick_params(axis="x", length=4, color="#00a0c8")
    if names:
        # The tallest name stands in for all while the layout is worked out.
        top.set_xticks([0], [max(names, key=len)], fontsize=7, rotation=90)
    ax.set_ylabel("physical tile")
    ax.set_xlabel(f"time ({unit}) on the normalised timeline")
    ax.set_title("\n", fontsize=10)
    share = matplotlib.cm.ScalarMappable(matplotlib.colors.Normalize(0.0, 1.0), "magma")
    colourbar = ax.figure.colorbar(share, ax=ax, pad=0.01)
    rows_allowed = _rows_that_fit(ax) if max_rows is None else max_rows

    heatmap = profile.tile_heatmap(tiles=selected, phases=phases, shared_clock=shared_clock,
                                   bins=bins, max_rows=rows_allowed)
    rows = heatmap.rows
    width = heatmap.bin_cycles
    if rows == 0:
        ax.text(0.5, 0.5, "nothing selected", ha="center", va="center", transform=ax.transAxes)
        ax.set_title(f"Compute share: no sample selected\n({selection})", fontsize=10)
        top.set_xticks([])
        return ax
    grouped = heatmap.tiles_per_row > 1
    ax.set_xlabel(f"time ({unit}) on the normalised timeline; bins of {width * scale:.4g} {unit}")
    first, last = heatmap.start * scale, (heatmap.start + width * bins) * scale
    image = ax.imshow(heatmap.minimum_cycles / width, aspect="auto", interpolation="nearest",
                      cmap="magma", vmin=0.0, vmax=1.0, extent=(first, last, rows - 0.5, -0.5))
    colourbar.update_normal(image)
    colourbar.set_label("share of the bin computing" +
                        (" (the row's least busy tile)" if grouped else ""))

    # Tick labels are the tiles' numbers (a row's first tile), at most about 20 of them.
    row_tiles = heatmap.tiles[::heatmap.tiles_per_row]
    step = max(1, rows // 20)
    ticks = list(range(0, rows, step))
    ax.set_yticks(ticks, [str(int(row_tiles[t])) for t in ticks])
    if grouped:
        ax.set_ylabel(f"physical tile (rows of {heatmap.tiles_per_row}, first tile named)")

    starts = [int(start_cycle) * scale for start_cycle in instances["start"]]
    ax.vlines(starts, -0.5, rows - 0.5, colors="#00d0ff", linewidth=0.8)
    ax.set_xlim(first, last)
    # The boundaries again as ticks of the top axis, named where the names do not collide.
    labels = spaced_labels(ax, starts, names)
    top.set_xticks(starts, labels, fontsize=7, rotation=90)
    rows_text = (f"; each row the least busy of {heatmap.tiles_per_row} tiles"
                 if grouped else "")
    ax.set_title(
        f"Compute share of {heatmap.tile_count} tiles in {bins} time bins{rows_text}; blue "
        f"lines: starts of {len(starts)} phase instances\n"
        f"({selection})",
        fontsize=10)
    return ax


def _phase_list(phases: Phases) -> list:
    """Phases as selection_text takes them: numbers first, then (phase, epoch) pairs."""
    wanted = [phases] if isinstance(phases, int) else list(phases)
    whole = sorted({int(p) for p in wanted if not isinstance(p, (tuple, list))})
    pairs = sorted({(int(p[0]), int(p[1])) for p in wanted if isinstance(p, (tuple, list))})
    return whole + pairs
