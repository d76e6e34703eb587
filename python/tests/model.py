"""An independent, slow model of the timeline and of queries, written from the documented rules
in plain Python over the columns of Profile.samples(), for randomised cross-checks."""

WRAP = 1 << 32
KIND_NAMES = ("exchange", "compute", "synchronization", "idle")


def placement(frame, shared_clock):
    """(offset, duration) of every row of a samples() frame, from its raw counters."""
    rows = frame.sort_values(["tile_index", "sample_index"])
    initial = rows[rows["sample_index"] == 0]
    starts = [int(s) for s in initial["start"]]
    if not starts:
        return {}
    reference = starts[0]

    def signed(value):
        difference = (value - reference) % WRAP
        return difference - WRAP if difference >= WRAP // 2 else difference

    base = (reference + min(signed(s) for s in starts)) % WRAP
    crop = 0 if shared_clock else max((s - base) % WRAP for s in starts)
    placed = {}
    for tile, index, start, end in zip(rows["tile_index"], rows["sample_index"], rows["start"], rows["end"]):
        raw_offset = (int(start) - base) % WRAP
        raw_end = raw_offset + (int(end) - int(start)) % WRAP
        offset = max(raw_offset - crop, 0)
        finish = max(raw_end - crop, 0)
        placed[(int(tile), int(index))] = (offset, finish - offset)
    return placed


def _percentile(values, percentage):
    return values[(len(values) - 1) * percentage // 100] if values else 0


def _union(intervals):
    total, current = 0, None
    for start, end in sorted(intervals):
        if current and start <= current[1]:
            current[1] = max(current[1], end)
        else:
            if current:
                total += current[1] - current[0]
            current = [start, end]
    return total + (current[1] - current[0] if current else 0)


def query(frame, clock_hz, group_by="kernel", sort="phase-cycles", kind=None, kernel=None,
          operation=None, tiles=(), phases=(), at=None, shared_clock=False, limit=None, samples=0,
          start=None, end=None):
    """The groups and listed samples a query gives, as dicts shaped like QueryResult.to_dict().
    `phases` holds phase numbers (every epoch) and (phase, epoch) pairs (one instance)."""
    groups = {}
    listed = []
    for row in frame.itertuples(index=False):
        offset, duration = int(row.offset), int(row.duration)
        if duration == 0:
            continue
        if kind is not None and row.kind != kind:
            continue
        if kernel is not None and row.kernel != kernel:
            continue
        if operation is not None and operation not in row.operation:
            continue
        if tiles and row.physical_tile not in tiles:
            continue
        if phases and row.phase not in phases and (row.phase, row.epoch) not in phases:
            continue
        if at is not None and not offset <= at < offset + duration:
            continue
        if start is not None and offset + duration <= start:
            continue
        if end is not None and offset >= end:
            continue
        name = {
            "kind": row.kind,
            "kernel": row.kernel or "(no kernel)",
            "operation": row.operation,
            "phase": f"phase {row.phase}/{row.epoch}",
            "tile": f"tile {row.physical_tile}",
        }[group_by]
        group = groups.setdefault(name, {"durations": [], "tiles": set(), "phases": set(),
                                         "intervals": []})
        group["durations"].append(duration)
        group["tiles"].add(int(row.physical_tile))
        group["phases"].add((int(row.phase), int(row.epoch)))
        group["intervals"].append((offset, offset + duration))
        listed.append((duration, int(row.physical_tile), offset, len(listed), row))

    summaries = []
    for name, group in groups.items():
        durations = sorted(group["durations"])
        work = sum(durations)
        busy = _union(group["intervals"])
        summaries.append({
            "name": name,
            "sample_count": len(durations),
            "tile_count": len(group["tiles"]),
            "phase_count": len(group["phases"]),
            "phase_cycles": busy,
            "phase_ms": busy * 1000.0 / clock_hz if clock_hz else 0.0,
            "work_cycles": work,
            "average_active_tiles": work / busy,
            "mean_cycles": work / len(durations),
            "p50_cycles": _percentile(durations, 50),
            "p95_cycles": _percentile(durations, 95),
            "maximum_cycles": durations[-1],
            "first_offset": min(start for start, _ in group["intervals"]),
            "last_offset": max(end for _, end in group["intervals"]),
        })
    key = {
        "phase-cycles": lambda g: -g["phase_cycles"],
        "busy-cycles": lambda g: -g["phase_cycles"],
        "work-cycles": lambda g: -g["work_cycles"],
        "maximum-cycles": lambda g: -g["maximum_cycles"],
        "samples": lambda g: -g["sample_count"],
        "name": lambda g: g["name"].encode(),
    }[sort]
    summaries.sort(key=lambda g: (key(g), g["first_offset"], g["name"].encode()))
    if limit is not None:
        summaries = summaries[:limit]

    listed.sort(key=lambda entry: (-entry[0], entry[1], entry[2], entry[3]))
    records = [{
        "physical_tile": tile, "offset": offset, "duration": duration, "phase": int(row.phase),
        "epoch": int(row.epoch), "kind": row.kind, "operation": row.operation,
        "kernel": row.kernel,
    } for duration, tile, offset, _, row in listed[:samples]]
    return {"matched_sample_count": len(listed), "groups": summaries, "samples": records}
