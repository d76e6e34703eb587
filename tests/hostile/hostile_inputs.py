"""One table of hostile profile files, shared by the tool's and the Python module's tests.

Each Case is a file's bytes (or a directory, or a missing path) and what a reader must do with
it: accept it (valid=True, with the figures a correct answer has), reject it with one clear
error (valid=False), or either of the two (valid=None, where the file format leaves it open).
The two big shapes (100,000 tiles, 5 M samples) live in the tests of the large label.
"""

import json
import struct
from dataclasses import dataclass, field

U32_MAX = 2**32 - 1
U64_MAX = 2**64 - 1


@dataclass(frozen=True)
class Case:
    name: str
    data: bytes | None = None  # None: see `what`
    valid: bool | None = False
    what: str = "file"  # "file", "directory" or "missing"
    clock_hz: int | None = None  # the answer of a valid case
    tiles: int | None = None
    samples: int | None = None
    # The group names of a query by kernel (samples of length 0 are not grouped), and other
    # texts that the listed samples carry: both must come out intact.
    kernels: frozenset = field(default_factory=frozenset)
    texts: frozenset = field(default_factory=frozenset)


def document(tiles, clock_hz=1000, head=None):
    """A one-document profile as text; `tiles` is a list of JSON texts or objects."""
    parts = [t if isinstance(t, str) else json.dumps(t) for t in tiles]
    head = head if head is not None else (
        f'"format": "tavu-profile", "version": 1, "clock_hz": {clock_hz}')
    return "{" + head + ', "tiles": [' + ", ".join(parts) + "]}"


def lines(tiles, clock_hz=1000, tile_count=None):
    header = {"format": "tavu-profile", "version": 1, "clock_hz": clock_hz, "lines": "tiles"}
    if tile_count is not None:
        header["tile_count"] = tile_count
    head = json.dumps(header)
    return "\n".join([head] + [t if isinstance(t, str) else json.dumps(t) for t in tiles]) + "\n"


def sample(start=0, end=10, kind="compute", **extra):
    return {"start": start, "end": end, "kind": kind, **extra}


def tile(number, samples):
    return {"physical_tile": number, "samples": samples}


def zstd_frame(data, declared_size=None, truncate=0):
    """`data` as one zstd frame of raw (stored) blocks: a valid frame without a compressor.
    `declared_size` overrides the content size written in the frame header."""
    size = len(data) if declared_size is None else declared_size
    out = bytearray(struct.pack("<I", 0xFD2FB528))
    out.append(0xE0)  # single segment, 8-byte content size, no checksum
    out += struct.pack("<Q", size)
    block = 128 * 1024
    chunks = [data[at:at + block] for at in range(0, len(data), block)] or [b""]
    for index, chunk in enumerate(chunks):
        last = 1 if index == len(chunks) - 1 else 0
        out += (last | (len(chunk) << 3)).to_bytes(3, "little")  # raw block
        out += chunk
    return bytes(out[:len(out) - truncate])


def _utf8(text):
    return text.encode("utf-8")


def _bad_text(field_json):
    """A profile whose one sample carries `field_json` (raw bytes) as a text field."""
    return (b'{"format": "tavu-profile", "version": 1, "clock_hz": 1000, "tiles": '
            b'[{"physical_tile": 0, "samples": [{"start": 0, "end": 5, "kind": "compute", '
            + field_json + b"}]}]}")


def _one_sample(**extra):
    return document([tile(0, [sample(**extra)])])


def _cases():
    simple = document([tile(3, [sample(0, 5, kernel="k")])])
    cases = [
        Case("empty", b""),
        Case("whitespace", b" \n\t\r\n  "),
        Case("not_json", b"hello"),
        Case("json_null", b"null"),
        Case("json_array", b"[]"),
        Case("deep_arrays", b"[" * 100_000),
        # Past the first chunk of 64 KiB, refused from their first bytes (more than 1 MiB of
        # whitespace before the first value is refused too).
        Case("long_whitespace", b" \n" * (1 << 20) + _utf8(simple)),
        Case("long_binary", b"\x01\x02" * (1 << 16)),
        Case("long_array", b"[" + b"0," * (1 << 16) + b"0]"),
        Case("long_line_of_spaces", _utf8(lines([])) + b" " * (2 << 20) + b"\n"),
        Case("deep_objects", b'{"a":' * 100_000),
        Case("deep_in_tiles", _utf8(document(["[" * 100_000]))[:-2]),
        Case("deep_in_metadata", _utf8(document([tile(0, [])])).replace(
            b"[]", b'[{"start": 0, "end": 1, "kind": "idle", "metadata": ' + b"[" * 100_000)),
        Case("deep_line_form", _utf8(lines([]) + "[" * 100_000 + "\n")),
        Case("raw_nul_byte", b"\x00" + _utf8(simple)),
        Case("raw_nul_in_string", _bad_text(b'"kernel": "a\x00b"')),
        Case("raw_control_in_string", _bad_text(b'"kernel": "a\x01b"')),
        Case("trailing_garbage", _utf8(simple) + b" x"),
        Case("two_documents", _utf8(simple + simple)),
        Case("byte_order_mark", b"\xef\xbb\xbf" + _utf8(simple), valid=None),
        Case("format_missing", b'{"version": 1, "clock_hz": 1, "tiles": []}'),
        Case("format_other", b'{"format": "other", "version": 1, "clock_hz": 1, "tiles": []}'),
        Case("version_2", b'{"format": "tavu-profile", "version": 2, "clock_hz": 1, "tiles": []}'),
        Case("tiles_missing", b'{"format": "tavu-profile", "version": 1, "clock_hz": 1}'),
        Case("tiles_object", b'{"format": "tavu-profile", "version": 1, "clock_hz": 1, "tiles": {}}'),
        Case("duplicate_key", _utf8(_one_sample()).replace(b'"end": 10', b'"end": 10, "end": 11')),
        Case("unknown_key", _utf8(_one_sample(kernal="x"))),
        Case("kind_unknown", _utf8(_one_sample(kind="compile"))),
        Case("kind_number", _utf8(_one_sample(kind=1))),
        Case("activity_unknown", _utf8(_one_sample(
            kind="exchange", exchange={"event_cycles": 1, "activities": [["fly", 0, 1]]}))),
        Case("activity_short", _utf8(_one_sample(
            kind="exchange", exchange={"event_cycles": 1, "activities": [["send", 0]]}))),
        Case("metadata_triple", _utf8(_one_sample(metadata=[["a", "b", "c"]]))),
        Case("metadata_number", _utf8(_one_sample(metadata=[["a", 1]]))),
        # Valid files at the edges.
        Case("no_tiles", _utf8(document([])), valid=True, clock_hz=1000, tiles=0, samples=0),
        Case("empty_tiles", _utf8(document([tile(0, []), tile(0, [])], clock_hz=1)), valid=True,
             clock_hz=1, tiles=2, samples=0),
        Case("clock_zero", _utf8(document([tile(1, [sample(0, 10, kernel="k")])], clock_hz=0)),
             valid=True, clock_hz=0, tiles=1, samples=1, kernels=frozenset({"k"})),
        Case("clock_u64_max", _utf8(document([tile(1, [sample(0, 10, kernel="k")])],
                                             clock_hz=U64_MAX)),
             valid=True, clock_hz=U64_MAX, tiles=1, samples=1, kernels=frozenset({"k"})),
        Case("u32_max_everywhere", _utf8(document([tile(U32_MAX, [
            sample(U32_MAX, U32_MAX, local_index=U32_MAX, phase=U32_MAX, epoch=U32_MAX,
                   kernel="k"),
            sample(U32_MAX, 5, kind="exchange", phase=U32_MAX, epoch=U32_MAX,
                   exchange={"event_cycles": U32_MAX,
                             "activities": [["send", U32_MAX, U32_MAX], ["receive", 0, U32_MAX],
                                            ["partner_busy", U32_MAX, 0]]}),
        ])])), valid=True, clock_hz=1000, tiles=1, samples=2, kernels=frozenset({""})),
        Case("zero_everywhere", _utf8(document([tile(0, [
            sample(0, 0, kind="exchange", exchange={"event_cycles": 0,
                                                    "activities": [["send", 0, 0]]}),
            sample(0, 0, kind="synchronization"), sample(0, 0, kind="idle")])])),
             valid=True, clock_hz=1000, tiles=1, samples=3),
        Case("nul_in_texts", _utf8(_one_sample(
            kernel="a\u0000b", operation="op\u0000", metadata=[["k\u0000", "v\u0000w"],
                                                                ["\u0000", ""]])),
             valid=True, clock_hz=1000, tiles=1, samples=1, kernels=frozenset({"a\u0000b"}),
             texts=frozenset({"op\u0000", "k\u0000", "v\u0000w"})),
        Case("quotes_and_controls", _utf8(_one_sample(
            kernel='"q",\r\n\t\\', operation="\u001b[31mred", metadata=[["a,b", "c\"d"]])),
             valid=True, clock_hz=1000, tiles=1, samples=1,
             kernels=frozenset({'"q",\r\n\t\\'}), texts=frozenset({"\u001b[31mred", "c\"d"})),
        Case("non_ascii_texts", _utf8(_one_sample(kernel="h\u00e9\u4e2d\U0001f600",
                                                  metadata=[["\u00e9", "\U0001f600"]])),
             valid=True, clock_hz=1000, tiles=1, samples=1,
             kernels=frozenset({"h\u00e9\u4e2d\U0001f600"}), texts=frozenset({"\U0001f600"})),
        Case("long_text", _utf8(_one_sample(kernel="k" * 1_000_000)), valid=True, clock_hz=1000,
             tiles=1, samples=1, kernels=frozenset({"k" * 1_000_000})),
        Case("many_metadata", _utf8(_one_sample(
            kernel="k", metadata=[[f"n{i}", str(i)] for i in range(20_000)])),
             valid=True, clock_hz=1000, tiles=1, samples=1, kernels=frozenset({"k"})),
        Case("line_form", _utf8(lines([tile(7, [sample(1, 2, kernel="k")]), tile(8, [])])),
             valid=True, clock_hz=1000, tiles=2, samples=1, kernels=frozenset({"k"})),
        Case("line_form_no_tiles", _utf8(lines([]).rstrip("\n")), valid=True, clock_hz=1000,
             tiles=0, samples=0),
        Case("line_form_blank_line", _utf8(lines([tile(7, []), tile(8, [])]).replace(
            "\n", "\n\n", 1))),
        Case("line_form_other", _utf8(lines([])).replace(b'"tiles"}', b'"rows"}')),
        Case("line_form_counted", _utf8(lines([tile(7, [sample(1, 2, kernel="k")]), tile(8, [])],
                                              tile_count=2)),
             valid=True, clock_hz=1000, tiles=2, samples=1, kernels=frozenset({"k"})),
        Case("line_form_short_of_count", _utf8(lines([tile(7, [])], tile_count=2))),
        Case("line_form_beyond_count", _utf8(lines([tile(7, []), tile(8, [])], tile_count=1))),
        Case("line_form_count_huge", _utf8(lines([tile(7, [])], tile_count=U64_MAX))),
        Case("line_form_cut_in_value", _utf8(lines([tile(7, [])])) + b'{"physical_tile": 8, '
                                                                     b'"samples": '),
        Case("line_form_nul_line", _utf8(lines([tile(7, [])])) + b"\x00" * 64 + b"\n"),
        Case("line_form_scalar_line", _utf8(lines([tile(7, [])])) + b"5\n"),
        # Other kinds of files: the tool's own trace outputs.
        Case("chrome_trace", _utf8(json.dumps({"displayTimeUnit": "ns", "traceEvents": [
            {"ph": "X", "pid": 1, "tid": 1, "name": "k", "ts": 0.0, "dur": 1.0}]}))),
        Case("perfetto_trace", b"\x0a\x04\x08\x01\x10\x02" + b"\x0a\x03\x22\x01\x6b"),
        Case("zstd", zstd_frame(_utf8(simple)), valid=True, clock_hz=1000, tiles=1, samples=1,
             kernels=frozenset({"k"})),
        Case("zstd_empty", zstd_frame(b"")),
        Case("zstd_truncated", zstd_frame(_utf8(simple), truncate=5)),
        Case("zstd_header_only", zstd_frame(_utf8(simple))[:9]),
        Case("zstd_magic_only", b"\x28\xb5\x2f\xfd"),
        Case("zstd_huge_declared", zstd_frame(_utf8(simple), declared_size=2**62)),
        Case("zstd_short_declared", zstd_frame(_utf8(simple), declared_size=3)),
        Case("zstd_trailing_garbage", zstd_frame(_utf8(simple)) + b"garbage"),
        Case("zstd_of_garbage", zstd_frame(b"\xff\xfe" * 1000)),
        Case("directory", what="directory"),
        Case("missing", what="missing"),
    ]

    # Invalid UTF-8 in every text field, and in a key.
    bad_utf8 = {"lone_continuation": b"\x80", "overlong": b"\xc0\xaf",
                "utf16_surrogate": b"\xed\xa0\x80", "truncated": b"\xe4\xb8", "ff": b"\xff"}
    for name, raw in bad_utf8.items():
        cases.append(Case(f"utf8_{name}_kernel", _bad_text(b'"kernel": "a' + raw + b'"')))
    for place, text in {"operation": b'"operation": "%s"', "metadata_name": b'"metadata": [["%s", "v"]]',
                        "metadata_value": b'"metadata": [["n", "%s"]]', "key": b'"%s": 1'}.items():
        cases.append(Case(f"utf8_overlong_{place}", _bad_text(text % b"a\xc0\xafb")))
    cases.append(Case("utf8_in_format", b'{"format": "tavu-profile\xff", "version": 1, '
                                        b'"clock_hz": 1, "tiles": []}'))
    cases.append(Case("utf8_outside_strings", _utf8(simple).replace(b"[{", b"[\xff{", 1)))
    # A lone surrogate escape decodes to no valid UTF-8 text.
    cases.append(Case("escaped_lone_surrogate", _bad_text(b'"kernel": "a\\ud800b"'), valid=None))

    # Numbers at and past each range.
    u32_fields = {
        "start": lambda v: _one_sample(start=v),
        "end": lambda v: _one_sample(end=v),
        "local_index": lambda v: _one_sample(local_index=v),
        "phase": lambda v: _one_sample(phase=v),
        "epoch": lambda v: _one_sample(epoch=v),
        "physical_tile": lambda v: document([tile(v, [])]),
        "event_cycles": lambda v: _one_sample(kind="exchange",
                                              exchange={"event_cycles": v, "activities": []}),
        "activity_start": lambda v: _one_sample(
            kind="exchange", exchange={"event_cycles": 1, "activities": [["send", v, 0]]}),
        "activity_end": lambda v: _one_sample(
            kind="exchange", exchange={"event_cycles": 1, "activities": [["send", 0, v]]}),
    }
    marker = 987654321  # replaced by the raw number text, so any spelling can be written
    for name, make in u32_fields.items():
        cases.append(Case(f"{name}_past_u32", _utf8(make(U32_MAX + 1))))
        for label, raw in {"negative": "-1", "fraction": "1.0", "exponent": "1e3"}.items():
            cases.append(Case(f"{name}_{label}", _utf8(make(marker).replace(str(marker), raw))))
    for label, raw in {"past_u64": str(U64_MAX + 1), "negative": "-1", "negative_zero": "-0",
                       "fraction": "1.5", "exponent": "1E9", "huge_exponent": "1e400",
                       "huge_integer": "9" * 400, "leading_zero": "01", "hex": "0x10",
                       "string": '"1000"', "null": "null", "true": "true"}.items():
        cases.append(Case(f"clock_{label}",
                          _utf8(document([], head='"format": "tavu-profile", "version": 1, '
                                                  f'"clock_hz": {raw}'))))
    cases.append(Case("version_huge", _utf8(document([], head='"format": "tavu-profile", '
                                                             f'"version": {U64_MAX + 1}, '
                                                             '"clock_hz": 1'))))
    names = [case.name for case in cases]
    assert len(names) == len(set(names)), "case names are unique"
    return cases


CASES = _cases()


def materialise(case, folder):
    """The path of `case` inside `folder` (written there unless it is a missing file)."""
    path = folder / case.name
    if case.what == "directory":
        path.mkdir(exist_ok=True)
    elif case.what == "file":
        path.write_bytes(case.data)
    return path


def strict_json(text):
    """json.loads that rejects NaN and Infinity, which JSON does not have."""
    def reject(constant):
        raise ValueError(f"not JSON: {constant}")
    return json.loads(text, parse_constant=reject)


def json_strings(value):
    """Every string (keys included) inside a decoded JSON value."""
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for key, item in value.items():
            yield key
            yield from json_strings(item)
    elif isinstance(value, (list, tuple)):
        for item in value:
            yield from json_strings(item)
