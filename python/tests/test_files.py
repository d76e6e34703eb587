"""Reading and writing profile files: every form, compressed or not, and the errors of bad files.
These tests need the file layer."""

import json
import os
import re
import stat
import threading

import pandas as pd
import pytest

import tavu_profile

ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"


@pytest.mark.parametrize("name", ["p.json", "p.jsonl", "p.json.zst", "p.jsonl.zst", "p.parquet"])
def test_write_then_read_gives_the_same_profile(small, files, name):
    path = files / name
    small.write(path)
    data = path.read_bytes()
    assert data.startswith(ZSTD_MAGIC) == name.endswith(".zst")
    assert data.startswith(b"PAR1") == name.endswith(".parquet")
    if name.endswith((".json", ".jsonl")):
        header = json.loads(data.splitlines()[0]) if name.endswith(".jsonl") else json.loads(data)
        assert ("lines" in header) == name.endswith(".jsonl")
    again = tavu_profile.read(str(path))
    assert (again.clock_hz, again.tile_count, again.sample_count, again.span_cycles) == (
        small.clock_hz, small.tile_count, small.sample_count, small.span_cycles)
    pd.testing.assert_frame_equal(again.samples(), small.samples())
    assert again.query(group_by="metadata", metadata_key="block", samples=50).to_dict() == \
        small.query(group_by="metadata", metadata_key="block", samples=50).to_dict()


def test_samples_frame_holds_the_file_values(small, files):
    # Every value, metadata columns included, against the file as Python's JSON parser reads it.
    # "f16" is a value but never a name; "absent" is neither.
    path = files / "values.json"
    small.write(path)
    document = json.loads(path.read_text())
    names = ["block", "dtype", "reason", "invocations", "f16", "absent"]

    def first_values(sample):
        first = {}
        for name, value in sample.get("metadata", []):
            first.setdefault(name, value)
        return tuple(first.get(name) for name in names)

    rows = [
        (tile["physical_tile"], t, s, sample["start"], sample["end"], sample["kind"],
         sample.get("kernel", ""), sample.get("operation", ""), sample.get("phase", 0),
         sample.get("epoch", 0), *first_values(sample))
        for t, tile in enumerate(document["tiles"]) for s, sample in enumerate(tile["samples"])
    ]
    frame = small.samples(metadata=names)
    columns = ["physical_tile", "tile_index", "sample_index", "start", "end", "kind", "kernel",
               "operation", "phase", "epoch", *names]
    assert [tuple(None if pd.isna(value) else value for value in row)
            for row in frame[columns].itertuples(index=False)] == rows
    assert document["clock_hz"] == small.clock_hz
    # A text column's categories are the distinct texts it holds, in byte order, and no others.
    for column in ["kernel", "operation", *names]:
        held = set(frame[column].dropna())
        assert list(frame[column].cat.categories) == sorted(held, key=str.encode), column
    assert frame["f16"].isna().all() and frame["absent"].isna().all()


BAD_FILES = [
    ('{"format": "tavu-profile", "version": 1, "clock_hz": 1,\n'
     ' "tiles": [{"physical_tile": 4294967296, "samples": []}]}', 2, "tiles[0].physical_tile"),
    ('{"format": "tavu-profile", "version": 1, "clock_hz": 1, "tiles": [\n'
     '{"physical_tile": 1, "samples": [{"start": 1, "end": 2, "kind": "compute", "kernal": ""}]}]}',
     2, "tiles[0].samples[0]"),
    ('{"format": "tavu-profile", "version": 1, "clock_hz": 1, "tiles": []} trailing', 1, ""),
]


@pytest.mark.parametrize("text, line, where", BAD_FILES)
def test_bad_file_raises_profile_error_with_the_readers_message(files, text, line, where):
    path = files / "bad.json"
    path.write_text(text)
    with pytest.raises(tavu_profile.ProfileError) as raised:
        tavu_profile.read(path)
    error = raised.value
    assert isinstance(error, ValueError)
    assert (error.file, error.line) == (str(path), line)
    assert error.column >= 1 and error.reason
    if where:
        assert error.path == where
    expected = f"{path}:{error.line}:{error.column}: " + (f"{error.path}: " if error.path else "")
    assert str(error) == expected + error.reason


def test_bad_columnar_file_names_its_row_and_path(small, files):
    path = files / "p.parquet"
    small.write(path)
    data = path.read_bytes()
    footer = data.rfind(b"tavu-profile.tiles")
    tiles = data.index(b"[", footer)
    first = data[tiles + 1:data.index(b",", tiles)]
    wrong = str(int(first) ^ 1).encode()
    path.write_bytes(data[:tiles + 1] + wrong.rjust(len(first)) + data[tiles + 1 + len(first):])
    with pytest.raises(tavu_profile.ProfileError) as raised:
        tavu_profile.read(path)
    error = raised.value
    assert (error.file, error.line, error.column) == (str(path), 0, 0)
    assert (error.place, error.path) == ("row 0", "tiles[0].physical_tile")
    assert str(error) == f"{path}: row 0: tiles[0].physical_tile: {error.reason}"


def test_max_document_size_bounds_one_document_or_line(small, files):
    document, lines = files / "p.json", files / "p.jsonl"
    small.write(document)
    small.write(lines)
    size = document.stat().st_size
    longest = max(len(line) for line in lines.read_bytes().split(b"\n"))
    assert tavu_profile.read(document, max_document_size=size).tile_count == small.tile_count
    assert tavu_profile.read(lines, max_document_size=longest).tile_count == small.tile_count
    for path, most in [(document, size - 1), (lines, longest - 1)]:
        with pytest.raises(tavu_profile.ProfileError, match=f"longer than {most} bytes.*"
                           "max_document_size"):
            tavu_profile.read(path, max_document_size=most)
    with pytest.raises(ValueError, match="max_document_size"):
        tavu_profile.read(document, max_document_size=-1)
    with pytest.raises(TypeError):
        tavu_profile.read(document, 100)


def test_missing_file_and_unwritable_place(small, files):
    with pytest.raises(tavu_profile.ProfileError, match=re.escape(str(files / "absent.json"))):
        tavu_profile.read(files / "absent.json")
    target = files / "no such folder" / "p.json"
    with pytest.raises(tavu_profile.ProfileError, match=re.escape(str(target))):
        small.write(target)
    assert not target.parent.exists()
    with pytest.raises(TypeError, match="path: expected a path"):
        tavu_profile.read(3)


WRITERS = {
    "profile": lambda small, path: small.write(path),
    "database": lambda small, path: tavu_profile.calibrate([small], target="t", build_id="b")
    .write(path),
}


@pytest.mark.parametrize("writer", WRITERS)
def test_writes_keep_links_modes_and_write_fifos_and_devices_in_place(small, tmp_path, writer):
    write = WRITERS[writer]
    real = tmp_path / "real.json"
    real.write_text("old")
    real.chmod(0o600)
    link = tmp_path / "link.json"
    link.symlink_to("real.json")
    write(small, link)
    assert link.is_symlink() and json.loads(real.read_bytes())
    assert stat.S_IMODE(real.stat().st_mode) == 0o600
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.json", "real.json"]

    fifo = tmp_path / "fifo.json"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
    reader.start()
    write(small, fifo)
    reader.join()
    assert json.loads(received[0]) and stat.S_ISFIFO(fifo.stat().st_mode)

    full = "/dev/full: cannot write: No space left on device"
    with pytest.raises(tavu_profile.ProfileError, match=full):
        write(small, "/dev/full")
    write(small, "/dev/null")
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)
