"""Pictures of phase efficiency: the worst phase instances, and the tiles' compute over time.
matplotlib is imported only when a plot is drawn."""

from __future__ import annotations

from typing import TYPE_CHECKING, Iterable, Optional, Sequence, Tuple, Union

from .plots import KIND_COLOURS, _new_axes

if TYPE_CHECKING:  # pragma: no cover
    import numpy as np
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

    from ._core import PhasesResult, Profile

# Instances shown by plot_phases when no number is given: more rows than this are unreadable.
DEFAULT_TOP_INSTANCES = 20
# Time bins of plot_tile_heatmap when no number is given: about one per pixel column.
DEFAULT_HEATMAP_BINS = 400
# Up to this many instance boundaries get their name written over the heatmap.
_NAMED_BOUNDARIES = 30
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
    right.ticklabel_format(axis="x", style="sci", scilimits=(-3, 4))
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

    Example:
        >>> cycles, tiles, start, width = tavu_profile.tile_compute_bins(
        ...     tavu_profile.generate(tiles=4, steps=50), bins=10)
        >>> cycles.shape
        (4, 10)
    """
    if bins < 1:
        raise ValueError(f"bins: {bins} is out of range (1 or more)")
    return _bin_compute(profile.samples(shared_clock=shared_clock), tiles, phases, bins)


def _bin_compute(frame, tiles: Optional[Iterable[int]], phases: Phases, bins: int):
    """tile_compute_bins over a frame of Profile.samples(): the binning alone."""
    import numpy as np

    duration = frame["duration"].to_numpy()
    entry = frame["tile_index"].to_numpy()
    # The physical tile of every tile entry, from the entries' own rows: a few thousand numbers
    # instead of a pass over every sample.
    entry_tile = np.zeros(int(entry.max()) + 1 if len(entry) else 0, dtype=np.int64)
    entry_tile[entry] = frame["physical_tile"].to_numpy()
    keep = duration > 0
    if tiles is not None:
        chosen = np.isin(entry_tile, np.array(sorted({int(t) for t in tiles}), dtype=np.int64))
        keep &= chosen[entry]
    # Phases as Profile.phases takes them: a number selects every epoch, a pair one instance.
    wanted = [phases] if isinstance(phases, int) else list(phases)
    if wanted:
        whole = {int(p) for p in wanted if not isinstance(p, (tuple, list))}
        pairs = {(int(p[0]), int(p[1])) for p in wanted if isinstance(p, (tuple, list))}
        phase = frame["phase"].to_numpy()
        selected = np.isin(phase, list(whole))
        if pairs:
            keys = phase.astype(np.uint64) << np.uint64(32) | frame["epoch"].to_numpy().astype(
                np.uint64)
            selected |= np.isin(keys, np.array([p << 32 | e for p, e in pairs], dtype=np.uint64))
        keep &= selected
    if not keep.any():
        return np.zeros((0, bins), dtype=np.int64), np.zeros(0, dtype=np.uint32), 0, 1
    offset = frame["offset"].to_numpy()
    start = int(offset[keep].min())
    end = int((offset[keep] + duration[keep]).max())
    width = max(1, -(-(end - start) // bins))
    present = np.zeros(len(entry_tile), dtype=bool)
    present[entry[keep]] = True
    rows = np.unique(entry_tile[present]).astype(np.uint32)

    kind = frame["kind"]
    compute = keep & (kind.cat.codes.to_numpy() == list(kind.cat.categories).index("compute"))
    row = np.searchsorted(rows, entry_tile[entry[compute]])
    first = offset[compute].astype(np.int64) - start
    last = first + duration[compute]
    first_bin = first // width
    last_bin = (last - 1) // width
    size = len(rows) * bins
    # The cycles of a sample within one bin, and within its first and last bins when it spans
    # more; the bins between are full, marked in a running count per row.
    one = first_bin == last_bin
    cycles = np.zeros(size)
    cycles += np.bincount(row[one] * bins + first_bin[one], weights=(last - first)[one],
                          minlength=size)
    many = ~one
    cycles += np.bincount(row[many] * bins + first_bin[many],
                          weights=((first_bin + 1) * width - first)[many], minlength=size)
    cycles += np.bincount(row[many] * bins + last_bin[many],
                          weights=(last - last_bin * width)[many], minlength=size)
    marks = len(rows) * (bins + 1)
    full = (np.bincount(row[many] * (bins + 1) + first_bin[many] + 1, minlength=marks)
            - np.bincount(row[many] * (bins + 1) + last_bin[many], minlength=marks))
    full = np.cumsum(full.reshape(len(rows), bins + 1), axis=1)[:, :bins]
    # Sums of cycles below 2^53 are exact in the doubles of bincount.
    result = cycles.reshape(len(rows), bins).round().astype(np.int64) + full * width
    return result, rows, start, width


def plot_tile_heatmap(
    profile: "Profile",
    tiles: Optional[Iterable[int]] = None,
    phases: Phases = (),
    shared_clock: bool = False,
    bins: int = DEFAULT_HEATMAP_BINS,
    ax: Optional["Axes"] = None,
) -> "Axes":
    """Tiles x time: the share of every time bin that each tile spent computing, one row per
    tile in numeric order (readable for 1,472 tiles as one image), with the boundaries of the
    phase instances marked. Time is in microseconds on the normalised timeline (cycles when the
    clock is 0 Hz).

    tiles, phases, shared_clock: the selection, as Profile.phases. bins: the number of time bins.
    Returns the matplotlib Axes; draws into `ax` when one is given.

    Example:
        >>> ax = tavu_profile.plot_tile_heatmap(profile, phases=[3, 4])   # doctest: +SKIP
        >>> ax.figure.savefig("heatmap.png")                               # doctest: +SKIP
    """
    cycles, rows, start, width = tile_compute_bins(profile, tiles, phases, shared_clock, bins)
    clock_hz = profile.clock_hz
    scale = 1e6 / clock_hz if clock_hz else 1.0
    unit = "\u00b5s" if clock_hz else "cycles"
    if ax is None:
        ax = _new_axes(11.0, min(9.0, max(3.0, 0.22 * len(rows) + 1.6)))
    share = cycles / width
    first, last = start * scale, (start + width * bins) * scale
    image = ax.imshow(share, aspect="auto", interpolation="nearest", cmap="magma", vmin=0.0,
                      vmax=1.0, extent=(first, last, len(rows) - 0.5, -0.5))
    colourbar = ax.figure.colorbar(image, ax=ax, pad=0.01)
    colourbar.set_label("share of the bin computing")

    ax.set_xlabel(f"time ({unit}) on the normalised timeline; bins of {width * scale:.4g} {unit}")
    ax.set_ylabel("physical tile")
    # Tick labels are the tiles' numbers, at most about 20 of them.
    step = max(1, len(rows) // 20)
    ticks = list(range(0, len(rows), step))
    ax.set_yticks(ticks, [str(int(rows[t])) for t in ticks])

    selected = () if tiles is None else tiles
    result = profile.phases(tiles=selected, phases=phases, shared_clock=shared_clock)
    instances = result.instances_frame().sort_values(["start", "phase", "epoch"])
    starts = [int(start_cycle) * scale for start_cycle in instances["start"]]
    ax.vlines(starts, -0.5, len(rows) - 0.5, colors="#00d0ff", linewidth=0.8)
    # The boundaries again as ticks of a top axis, named while there are few enough to read.
    top = ax.secondary_xaxis("top")
    names = [f"{p}/{e}" for p, e in zip(instances["phase"], instances["epoch"])]
    top.set_xticks(starts, names if len(starts) <= _NAMED_BOUNDARIES else [""] * len(starts),
                   fontsize=7, rotation=90)
    top.tick_params(axis="x", length=4, color="#00a0c8")
    ax.set_xlim(first, last)
    ax.set_title(
        f"Compute share of {len(rows)} tiles in {bins} time bins; blue lines: starts of "
        f"{len(starts)} phase instances\n"
        f"({_selection_text(sorted(int(t) for t in selected), _phase_list(phases), shared_clock)})",
        fontsize=10)
    return ax


def _phase_list(phases: Phases) -> list:
    """Phases as selection_text takes them: numbers first, then (phase, epoch) pairs."""
    wanted = [phases] if isinstance(phases, int) else list(phases)
    whole = sorted({int(p) for p in wanted if not isinstance(p, (tuple, list))})
    pairs = sorted({(int(p[0]), int(p[1])) for p in wanted if isinstance(p, (tuple, list))})
    return whole + pairs
