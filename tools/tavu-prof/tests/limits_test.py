#!/usr/bin/env python3
"""tavu-prof on small inputs that expand without bound: a zstd frame of a few hundred kilobytes
that holds gigabytes of one byte, /dev/zero, millions of empty tiles from a pipe, and documents
that are long but have little in them. Each is
refused early (or read) with memory proportional to what it really holds: the tool runs under an
address-space cap (except under AddressSanitizer, whose shadow memory needs terabytes of
addresses) and its peak resident memory is checked.

    python3 limits_test.py PATH/TO/tavu-prof
"""
import os
import pathlib
import resource
import struct
import subprocess
import sys
import tempfile
import threading

# The cap on the tool's address space, and on its peak resident memory, for the refusals.
ADDRESS_CAP = 1536 * 2**20
PEAK_BOUND = 200 * 2**20
GIB = 2**30


def rle_frame(parts):
    """One zstd frame (128 KiB window, no declared size) of `parts`: bytes stored as they are, or
    (byte, count) as run-length blocks, 128 KiB each, so that a few bytes stand for a long run."""
    blocks = []
    for part in parts:
        if isinstance(part, bytes):
            for at in range(0, len(part), 1 << 17):
                chunk = part[at:at + (1 << 17)]
                blocks.append((0, len(chunk), chunk))
        else:
            byte, count = part
            while count > 0:
                size = min(count, 1 << 17)
                blocks.append((1, size, byte))
                count -= size
    out = bytearray(struct.pack("<I", 0xFD2FB528))
    out += bytes([0x00, 7 << 3])  # no content size; window 2^(10 + 7)
    for index, (kind, size, payload) in enumerate(blocks):
        last = 1 if index == len(blocks) - 1 else 0
        out += (last | (kind << 1) | (size << 3)).to_bytes(3, "little")
        out += payload
    return bytes(out)


HEADER = b'{"format": "tavu-profile", "version": 1, "clock_hz": 1000, "lines": "tiles"}\n'
TILE = b'{"physical_tile": 0, "samples": []}\n'

# name: (file content, extra arguments, the error line after "tavu-prof: FILE:")
REFUSALS = {
    "spaces": (rle_frame([(b" ", 4 * GIB)]), [],
               "1:1048577: not a profile file: more than 1048576 bytes of whitespace before the "
               "first value"),
    "newlines": (rle_frame([(b"\n", 4 * GIB)]), [],
                 "1048577:1: not a profile file: more than 1048576 bytes of whitespace before the "
                 "first value"),
    "binary": (rle_frame([(b"\x01", 4 * GIB)]), [],
               "1:1: not a profile file: expected an object, got the byte 0x01"),
    "document_of_spaces": (rle_frame([b"{", (b" ", 4 * GIB)]), ["--max-document-size=64M"],
                           " the document is longer than 67108864 bytes, the limit on one JSON "
                           "text; raise it with tavu-prof --max-document-size, "
                           "read(max_document_size=) in Python or "
                           "ReadOptions::max_document_bytes, or write the profile in the line "
                           "form (JSON Lines)"),
    "line_of_spaces": (rle_frame([HEADER, TILE, b'{"samples": [', (b" ", 4 * GIB)]),
                       ["--max-document-size=64MiB"],
                       "3:1: tiles[1]: the line is longer than 67108864 bytes, the limit on one "
                       "JSON text; raise it with tavu-prof --max-document-size, "
                       "read(max_document_size=) in Python or ReadOptions::max_document_bytes"),
    "line_of_garbage": (rle_frame([HEADER, (b"x", 4 * GIB)]), [],
                        "2:1: tiles[0]: expected an object, got text starting with 'x'"),
}


def under_address_sanitizer(tool):
    return b"__asan_init" in pathlib.Path(tool).read_bytes()


def run(tool, arguments, capped, stdin=None, feed=None):
    """Runs the tool; returns (exit status, stdout, stderr, peak resident bytes)."""
    def limit():
        if capped:
            resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_CAP, ADDRESS_CAP))
    process = subprocess.Popen([tool, *arguments], stdin=stdin, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, preexec_fn=limit)
    writer = None
    if feed is not None:
        writer = threading.Thread(target=feed, args=(process.stdin,))
        writer.start()
    out = process.stdout.read()
    err = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if writer:
        writer.join()
    return process.returncode, out, err.decode(errors="replace"), usage.ru_maxrss * 1024


def main():
    tool = sys.argv[1]
    capped = not under_address_sanitizer(tool)
    # The sanitizer's shadow memory and quarantine come on top of the tool's own.
    slack = 0 if capped else 512 * 2**20
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)

    with tempfile.TemporaryDirectory() as folder:
        for name, (data, extra, expected) in REFUSALS.items():
            path = pathlib.Path(folder) / f"{name}.zst"
            path.write_bytes(data)
            check(len(data) < 256 * 1024, f"{name}: {len(data)} bytes")
            status, out, err, peak = run(tool, ["info", *extra, str(path)], capped)
            check(status == 1 and out == b"", f"{name}: exit {status}, {err!r}")
            check(err == f"tavu-prof: {path}:{expected}\n", f"{name}: {err!r}")
            check(peak < PEAK_BOUND + slack, f"{name}: peak memory {peak >> 20} MB")

        status, out, err, peak = run(tool, ["info", "/dev/zero"], capped)
        check(status == 1 and err == "tavu-prof: /dev/zero:1:1: not valid JSON: a NUL byte\n",
              f"/dev/zero: exit {status}, {err!r}")
        check(peak < PEAK_BOUND + slack, f"/dev/zero: peak memory {peak >> 20} MB")

    # Millions of empty tiles: the table holds 12 bytes for each (its tile number and where its
    # samples start), so the peak stays within a small multiple of that.
    tiles = 3_000_000

    def feed(pipe):
        try:
            pipe.write(HEADER)
            block = TILE * 100_000
            for _ in range(tiles // 100_000):
                pipe.write(block)
        finally:
            pipe.close()

    status, out, err, peak = run(tool, ["info", "--format=json", "-"], capped,
                                 stdin=subprocess.PIPE, feed=feed)
    check(status == 0 and b'"tile_count":%d,' % tiles in out,
          f"empty tiles: exit {status}, {err!r}, {out[:200]!r}")
    check(peak < 64 * 2**20 + tiles * 12 * 3 + slack,
          f"empty tiles: peak memory {peak >> 20} MB")

    # A document read tile by tile keeps only its window of text, in any spelling: 1 GiB of
    # whitespace between its tiles, and millions of empty tiles on one line with the separators of
    # Python's json.dump and the tiles first.
    with tempfile.TemporaryDirectory() as folder:
        spaces = pathlib.Path(folder) / "document_with_spaces.json.zst"
        spaces.write_bytes(rle_frame([b'{"format":"tavu-profile","version":1,"clock_hz":1000,'
                                      b'"tiles":[{"physical_tile":0,"samples":[]},',
                                      (b" ", GIB), b'{"physical_tile":1,"samples":[]}]}']))
        status, out, err, peak = run(tool, ["info", "--format=json", str(spaces)], capped)
        check(status == 0 and b'"tile_count":2,' in out,
              f"document with spaces: exit {status}, {err!r}, {out[:200]!r}")
        check(peak < PEAK_BOUND + slack, f"document with spaces: peak memory {peak >> 20} MB")

        one_line = pathlib.Path(folder) / "one_line.json"
        with open(one_line, "wb") as document:
            document.write(b'{"tiles": [')
            block = b'{"physical_tile": 0, "samples": []}, ' * 100_000
            for _ in range(tiles // 100_000):
                document.write(block)
            document.write(b'{"physical_tile": 1, "samples": []}], "format": "tavu-profile", '
                           b'"version": 1, "clock_hz": 1000}')
        status, out, err, peak = run(tool, ["info", "--format=json", str(one_line)], capped)
        check(status == 0 and b'"tile_count":%d,' % (tiles + 1) in out,
              f"one-line document: exit {status}, {err!r}, {out[:200]!r}")
        check(peak < 64 * 2**20 + tiles * 12 * 3 + slack,
              f"one-line document: peak memory {peak >> 20} MB")

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
