#!/usr/bin/env python3
"""tavu-prof on hostile files: every subcommand (and each option that reads a file) over the
shared table of hostile inputs. Each run either exits 0 with a correct, well-formed answer, or
exits 1 or 2 with exactly one "tavu-prof: " line on standard error, nothing on standard output
and no output file; never a crash, a hang or a sanitizer report.

    python3 hostile_test.py PATH/TO/tavu-prof [PROTO_DIR] [--quick] [--only REGEX]
"""
import argparse
import csv
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

csv.field_size_limit(sys.maxsize)
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "tests" / "hostile"))
from hostile_inputs import CASES, Case, materialise, strict_json, json_strings  # noqa: E402

# Peak resident memory of one run on these small files (at most a few MB each). Generous, for
# the sanitizer build too, whose shadow memory and quarantine come on top of the tool's own.
MEMORY_BOUND_BYTES = 512 * 2**20

# name: (arguments, output form, reads the file from standard input). {f} is the hostile file,
# {ok} a valid profile, {out} an empty folder for -o files.
COMMANDS = {
    "info": (["info", "{f}"], "text", False),
    "query_table": (["query", "--group-by=metadata", "--metadata-key=", "--samples=3", "{f}"],
                    "text", False),
    "query_json": (["query", "--format=json", "--samples=3", "{f}"], "json", False),
    "query_csv": (["query", "--format=csv", "--what=samples", "--samples=3", "{f}"], "csv", False),
    "query_stdin": (["query", "--format=json", "--group-by=operation", "-"], "json", True),
    "query_output": (["query", "--format=json", "-o", "{out}/q.json", "{f}"], "file", False),
    "exchange": (["exchange", "--format=json", "--steps", "{f}"], "json", False),
    "exchange_table": (["exchange", "{f}"], "text", False),
    "calibrate": (["calibrate", "--target=t", "--build-id=b", "--format=json", "{f}"], "json",
                  False),
    "calibrate_csv": (["calibrate", "--target=t", "--build-id=b", "--format=csv", "{f}", "{f}"],
                      "csv", False),
    "calibrate_check": (["calibrate", "--target=t", "--build-id=b", "--check", "{f}", "{ok}"],
                        "text", False),
    "timeline_chrome": (["timeline", "-o", "{out}/t.json", "{f}"], "chrome", False),
    "timeline_perfetto": (["timeline", "--format=perfetto", "-o", "{out}/t.pftrace", "{f}"],
                          "perfetto", False),
    "timeline_speedscope": (["timeline", "--format=speedscope", "-o", "{out}/t.json", "{f}"],
                            "chrome", False),
    "diff_left": (["diff", "--format=json", "{f}", "{ok}"], "json", False),
    "diff_right": (["diff", "--format=csv", "{ok}", "{f}"], "csv", False),
    "diff_table": (["diff", "{f}", "{f}"], "text", False),
    "phases": (["phases", "--format=json", "--limit=0", "--per-tile", "{f}"], "json", False),
    "phases_table": (["phases", "--per-tile", "{f}"], "text", False),
    "phases_csv": (["phases", "--format=csv", "--phase=0", "--phase=1/0", "{f}"], "csv", False),
    "summary": (["summary", "--format=json", "{f}"], "json", False),
    "summary_baseline": (["summary", "--baseline", "{f}", "{ok}"], "text", False),
    "report": (["report", "--baseline", "{ok}", "-o", "{out}/r.html", "{f}"], "page", False),
}

# Hostile calibration databases for calibrate --check, beside the profiles of the table (which are
# not databases and must be refused as such).
def _databases():
    good = ('{"schema_version": 1, "target": "t", "build_id": "b", "clock_hz": 1000, '
            '"measurements": [%s]}')
    measurement = ('{"kernel": %s, "dimensions": %s, "samples": %s, "minimum_cycles": 1, '
                   '"median_cycles": 2, "p95_cycles": 3, "maximum_cycles": 4}')
    return [
        Case("db_valid", (good % measurement % ('"k"', "{}", "1")).encode(), valid=True),
        Case("db_nul_texts", (good % measurement % ('"k\\u0000"', '{"a\\u0000": "\\u0000"}',
                                                   "1")).encode(), valid=True),
        Case("db_no_measurements", (good % "").encode(), valid=True),
        Case("db_samples_past_u64", (good % measurement % ('"k"', "{}", str(2**64))).encode()),
        Case("db_samples_negative", (good % measurement % ('"k"', "{}", "-1")).encode()),
        Case("db_bad_utf8", (good % measurement % ('"k#"', "{}", "1")).encode().replace(b"#", b"\xff")),
        Case("db_deep", b'{"measurements": ' + b"[" * 100_000),
        Case("db_dimension_number", (good % measurement % ('"k"', '{"a": 1}', "1")).encode()),
        Case("db_unsorted", (good % ", ".join([measurement % ('"z"', "{}", "1"),
                                                measurement % ('"a"', "{}", "1")])).encode()),
    ]


DATABASES = _databases()


# Hostile command lines over valid files: (arguments, exit statuses allowed[, the standard error
# of a success, empty when not given]). {ok} is a valid profile (of tile 1), {odd} the same
# profile under a name with a newline, an escape and bytes that are not UTF-8, {out} an empty
# folder. Byte strings reach the tool as they are.
ARGUMENTS = [
    (["query", "--tile=4294967296", "{ok}"], {2}), (["query", "--tile=-1", "{ok}"], {2}),
    (["query", "--tile=4294967295", "--format=json", "{ok}"], {0},
     b"tavu-prof: warning: --tile 4294967295 matches no tile in {ok}\n"),
    (["exchange", "--tile=7", "{odd}"], {0},
     b"tavu-prof: warning: --tile 7 matches no tile in {odd}\n"),
    (["query", "--phase=1e3", "{ok}"], {2}), (["query", "--phase=0x10", "{ok}"], {2}),
    (["query", "--phase=1/", "{ok}"], {2}), (["query", "--phase=/1", "{ok}"], {2}),
    (["phases", "--phase=1/4294967296", "{ok}"], {2}), (["phases", "--phase=1/2/3", "{ok}"], {2}),
    (["query", "--phase=4294967295/4294967295", "--format=json", "{ok}"], {0},
     b"tavu-prof: warning: --phase 4294967295/4294967295 matches no phase instance in {ok}; "
     b"did you mean 0/0?\n"),
    (["phases", "--limit=18446744073709551615", "--tile=4294967295", "{ok}"], {0},
     b"tavu-prof: warning: --tile 4294967295 matches no tile in {ok}\n"),
    (["query", "--limit=18446744073709551616", "{ok}"], {2}),
    (["query", "--limit=18446744073709551615", "--samples=18446744073709551615", "{ok}"], {0}),
    (["query", "--at=18446744073709551615", "--format=csv", "{ok}"], {0}),
    (["query", "--at=-0", "{ok}"], {2}), (["query", "--samples=1.5", "{ok}"], {2}),
    # A selection that names nothing in the profile is warned about, the texts shown escaped.
    (["query", "--kernel", b"\xff\xfe", "--format=json", "{ok}"], {0},
     b'tavu-prof: warning: --kernel "\xff\xfe" matches no kernel in {ok}\n'),
    (["query", "--kernel=\x1b[2J", "--operation", b"\xc0", "{ok}"], {0},
     b'tavu-prof: warning: --kernel "\\x1b[2J" matches no kernel in {ok}\n'
     b'tavu-prof: warning: --operation "\xc0" matches no operation in {ok}\n'),
    (["query", "--metadata", b"\xff=\xfe", "--format=csv", "{ok}"], {0},
     b'tavu-prof: warning: --metadata "\xff=\xfe" matches no metadata name in {ok}\n'),
    # A name that is not UTF-8 cannot be written as a JSON key: refused.
    (["query", "--metadata-key", b"\xff", "--group-by=metadata", "--format=json", "{ok}"], {1}),
    (["query", "--metadata-key", b"\xff", "--group-by=metadata", "{ok}"], {0}),
    (["query", "--group-by", b"kernel\xff", "{ok}"], {2}),
    (["query", "--format=json", "{odd}"], {0}), (["info", "{odd}"], {0}),
    (["timeline", "-o", "{out}/t.json", "{odd}"], {0}),
    (["timeline", "--format=perfetto", "-o", "{out}/t.pftrace", "{odd}"], {0}),
    (["info", "{odd}.missing"], {1}), (["diff", "{odd}", "{odd}.missing"], {1}),
    (["query", "-o", "{out}", "{ok}"], {1}), (["query", "-o", "{out}/no/such/folder/q", "{ok}"], {1}),
    (["query", "-o", "", "{ok}"], {0, 2}),
    # Texts stored in a JSON database must be UTF-8: a usage error before anything is read.
    (["calibrate", "--target", b"\xff", "--build-id=b", "--format=json", "{ok}"], {2}),
    (["calibrate", "--target", b"\xff", "--build-id=b", "-o", "{out}/db.json", "{ok}"], {2}),
    (["calibrate", "--target", b"\xff\n", "--build-id=\x1b", "{ok}"], {2}),
    (["calibrate", "--target", "t\n", "--build-id=\x1b", "{ok}"], {0}),
    (["calibrate", "--target=t", "--build-id=b", "--tolerance=nan", "--check={ok}", "{ok}"], {2}),
    (["calibrate", "--target=t", "--build-id=b", "--tolerance=inf", "--check={ok}", "{ok}"], {2}),
    (["calibrate", "--target=t", "--build-id=b", "--tolerance=1e400", "--check={ok}", "{ok}"], {2}),
    (["calibrate", "--target=t", "--build-id=b", "--tolerance=-1", "--check={ok}", "{ok}"], {2}),
    (["calibrate", "--target=t", "--build-id=b", "--check={out}", "{ok}"], {1}),
    (["calibrate", "--target=t", "--build-id=b", "-", "-"], {2}), (["diff", "-", "-"], {2}),
    # Unknown names, escaped in the error however they are spelt.
    (["query", b"--grup-by\x1b[31m", "{ok}"], {2}), ([b"qurey\x1b]0;x\x07", "{ok}"], {2}),
    (["query", b"--gr\xffoup-by=kind", "{ok}"], {2}), (["query", "--group-by=metadata", "{ok}"], {2}),
    (["generate", "--tiles=4294967296", "--steps=1"], {2}), (["generate", "--tiles=-1"], {2}),
    (["generate", "--seed=18446744073709551616"], {2}), (["generate", "--steps=1e3"], {2}),
    (["generate", "--tiles=2", "--steps=3", "--seed=18446744073709551615", "-o", "{out}/g.json"],
     {0}),
    (["generate", "--tiles=0", "--steps=0", "-o", "{out}/g.jsonl.zst"], {0}),
    (["generate", "--tiles=1", "--steps=1", "-o", "{out}"], {1}),
    # A baseline is a file, told apart by content; a page needs its file.
    (["summary", "--baseline=-", "{ok}"], {2}), (["summary", "--tolerance=5%", "{ok}"], {2}),
    (["summary", "--baseline={odd}", "--tolerance=5", "{ok}"], {2}), (["report", "{ok}"], {2}),
    (["summary", "--baseline={odd}", "--format=json", "{odd}"], {0}),
    (["report", "--baseline", "{odd}", "-o", "{out}/r.html", "{odd}"], {0}),
    (["report", "--baseline", "{out}", "-o", "{out}/r.html", "{ok}"], {1}),
    (["diff", "{ok}"], {2}), (["query"], {2}), (["frobnicate", "{ok}"], {2}),
    (["query", "--frobnicate", "{ok}"], {2}), ([b"\xff"], {2}), (["query", b"--\xff", "{ok}"], {2}),
]


# Valid files that a subcommand refuses by design, with a clear error.
REFUSALS = {
    # A trace is laid out in time, which a clock of 0 Hz does not give.
    ("clock_zero", "timeline_chrome"), ("clock_zero", "timeline_perfetto"),
    ("clock_zero", "timeline_speedscope"),
}


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(tool, arguments, stdin_bytes, folder):
    """The tool's exit status, output, errors and peak resident memory in bytes."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        stdin = subprocess.PIPE if stdin_bytes is not None else subprocess.DEVNULL
        process = subprocess.Popen([tool, *arguments], cwd=folder, stdin=stdin, stdout=out,
                                   stderr=err)
        if stdin_bytes is not None:
            try:
                process.stdin.write(stdin_bytes)
            except BrokenPipeError:
                pass  # the tool may stop reading at the first fault
            process.stdin.close()
        try:
            _, status, usage = wait4_timeout(process, 120)
        finally:
            if process.returncode is None:
                process.kill()
        out.seek(0)
        err.seek(0)
        return os.waitstatus_to_exitcode(status), out.read(), err.read(), usage.ru_maxrss * 1024


def wait4_timeout(process, seconds):
    """os.wait4 for a child, killing it (and failing) when it runs longer than `seconds`."""
    import threading
    timer = threading.Timer(seconds, process.kill)
    timer.start()
    try:
        pid, status, usage = os.wait4(process.pid, 0)
    finally:
        timer.cancel()
    process.returncode = os.waitstatus_to_exitcode(status)
    check(process.returncode != -9, f"killed after {seconds} s (a hang?)")
    return pid, status, usage


def check_printable(err):
    """No control character in an error line but its end: a quoted file name or argument cannot
    drive the terminal. (Bytes that are not UTF-8 are passed on as they are.)"""
    controls = [b for b in err[:-1] if b < 0x20 or b == 0x7F]
    check(not controls, f"control characters in the error: {err!r}")


def check_error(status, out, err, outputs):
    check(status in (1, 2), f"exit status {status}")
    check(out == b"", f"standard output on failure: {out[:200]!r}")
    check(err.startswith(b"tavu-prof: ") and err.endswith(b"\n") and err.count(b"\n") == 1,
          f"not one 'tavu-prof: ' line: {err[:2000]!r}")
    check_printable(err)
    check(not any(outputs.iterdir()), f"output left on failure: {list(outputs.iterdir())}")


def check_answer(case, form, out, outputs, proto_dir, wanted, on_timeline=None):
    """A successful run's output is well formed, and holds the case's texts where it lists them."""
    if form == "file":
        files = list(outputs.iterdir())
        check(len(files) == 1 and out == b"", f"one output file, no standard output: {files}")
        out = files[0].read_bytes()
        form = "json"
    if form == "page":
        # The report page carries its data as JSON in one script element.
        files = list(outputs.iterdir())
        check(len(files) == 1 and out == b"", f"one output file, no standard output: {files}")
        page = files[0].read_bytes().decode("utf-8", errors="strict")
        found = re.search(r'<script type="application/json" id="report-data">(.*?)</script>',
                          page, re.S)
        check(found is not None, "the page holds its data")
        missing = wanted - set(json_strings(strict_json(found.group(1))))
        check(not missing, f"texts lost: {[t[:40] for t in missing]}")
        return
    if form in ("chrome", "perfetto"):
        files = list(outputs.iterdir())
        check(len(files) == 1 and out == b"", f"one output file, no standard output: {files}")
        out = files[0].read_bytes()
    if form == "perfetto":
        if proto_dir is None or shutil.which("protoc") is None:
            return
        decoded = subprocess.run(["protoc", f"--proto_path={proto_dir}", "--decode=Trace",
                                  "trace.proto"], input=out, capture_output=True, check=False)
        check(decoded.returncode == 0, f"protoc: {decoded.stderr.decode(errors='replace')}")
        if on_timeline is not None:
            begins = decoded.stdout.count(b"TYPE_SLICE_BEGIN")
            check(begins == on_timeline, f"{begins} slices, {on_timeline} samples on the timeline")
        return
    text = out.decode("utf-8", errors="strict")
    if form in ("json", "chrome"):
        check(text.endswith("\n"), "JSON output ends with a newline")
        strings = set(json_strings(strict_json(text)))
        missing = wanted - strings
        check(not missing, f"texts lost: {[t[:40] for t in missing]}")
    elif form == "csv":
        rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
        check(len({len(row) for row in rows}) <= 1, "every CSV record has the header's fields")
        missing = wanted - {cell for row in rows for cell in row}
        check(not missing, f"texts lost in CSV: {[t[:40] for t in missing]}")


def wanted_texts(case, command):
    """The texts of `case` that the output of `command` must hold intact."""
    if command == "query_json":  # groups and the listed samples, with their metadata
        return {t for t in case.kernels | case.texts if t}
    if command in ("query_output", "query_csv", "calibrate", "timeline_chrome",
                   "timeline_speedscope", "report"):
        return {t for t in case.kernels if t}
    return set()


def check_query_figures(case, out):
    report = strict_json(out)
    for field, want in (("clock_hz", case.clock_hz), ("tile_count", case.tiles),
                        ("sample_count", case.samples)):
        check(report[field] == want, f"{field} {report[field]}, want {want}")
    names = {group["name"] for group in report["groups"]}
    want = {kernel or "(no kernel)" for kernel in case.kernels}
    check(names == want, f"groups {[n[:40] for n in names]}")


def check_run(tool, proto_dir, folder, ok, case, path, command):
    arguments, form, from_stdin = COMMANDS[command]
    outputs = pathlib.Path(tempfile.mkdtemp(dir=folder))
    try:
        argv = [a.format(f=path, ok=ok, out=outputs) for a in arguments]
        stdin_bytes = None
        if from_stdin:
            if case.what != "file":
                return
            stdin_bytes = case.data
        status, out, err, peak = run(tool, argv, stdin_bytes, folder)
        text_err = err.decode("utf-8", errors="replace")
        check(b"Sanitizer" not in err and b"runtime error" not in err, f"sanitizer: {text_err}")
        check(peak < MEMORY_BOUND_BYTES, f"peak memory {peak >> 20} MB")
        # A profile is never a calibration database: --check on one must fail cleanly.
        must_fail = command == "calibrate_check" and case in CASES
        succeeded = status == 0 or (status == 3 and command == "calibrate_check")
        if succeeded and not must_fail and case.valid is not False:
            # Nothing but warnings about a selection that names nothing in the hostile profile.
            for line in err.splitlines(keepends=True):
                check(line.startswith(b"tavu-prof: warning: --"), f"standard error on success: "
                      f"{text_err}")
                check_printable(line)
            on_timeline = None
            if form == "perfetto" and case.samples is not None:
                # One slice per sample with cycles on the timeline: those a query matches.
                query = run(tool, ["query", "--format=json", os.fspath(path)], None, folder)[1]
                on_timeline = strict_json(query.decode("utf-8"))["matched_sample_count"]
            check_answer(case, form, out, outputs, proto_dir, wanted_texts(case, command),
                         on_timeline)
            if command == "query_json" and case.valid:
                check_query_figures(case, out)
            return
        check(case.valid is not True or must_fail or (case.name, command) in REFUSALS,
              f"a valid file refused: {text_err}")
        check_error(status, out, err, outputs)
    finally:
        shutil.rmtree(outputs, ignore_errors=True)


def check_arguments(tool, folder, ok, odd, number):
    arguments, allowed, *warning = ARGUMENTS[number]
    outputs = pathlib.Path(tempfile.mkdtemp(dir=folder))
    try:
        def expand(argument):
            if isinstance(argument, bytes):
                return argument
            return os.fsencode(argument.format(ok=ok, odd=os.fsdecode(odd), out=outputs))
        status, out, err, peak = run(tool, [expand(a) for a in arguments], None, folder)
        text_err = err.decode("utf-8", errors="replace")
        check(b"Sanitizer" not in err and b"runtime error" not in err, f"sanitizer: {text_err}")
        check(status in allowed, f"exit status {status}, want {sorted(allowed)}: {text_err}")
        check(peak < MEMORY_BOUND_BYTES, f"peak memory {peak >> 20} MB")
        if status != 0:
            created = [p for p in outputs.rglob("*") if p.is_file()]
            check(not created, f"output left on failure: {created}")
            check(out == b"", f"standard output on failure: {out[:200]!r}")
            check(err.startswith(b"tavu-prof: ") and err.endswith(b"\n") and err.count(b"\n") == 1,
                  f"not one 'tavu-prof: ' line: {err[:2000]!r}")
            check_printable(err)
            return
        # The odd name as an error line shows it: its line break a space, its escape escaped.
        shown_odd = odd.replace(b"\n", b" ").replace(b"\x1b", b"\\x1b")
        want_err = warning[0].replace(b"{ok}", os.fsencode(ok)).replace(b"{odd}", shown_odd) \
            if warning else b""
        check(err == want_err, f"standard error on success: {text_err}")
        if b"--format=json" in [expand(a) for a in arguments]:
            strict_json(out.decode("utf-8", errors="strict"))
        for path in outputs.iterdir():
            if path.suffix == ".json":
                strict_json(path.read_text(encoding="utf-8"))
    finally:
        shutil.rmtree(outputs, ignore_errors=True)


def plan(quick, only):
    """(case, command) pairs: every case with every command, or with --quick (the sanitizer
    build, where each run costs a third of a second) each valid case and one bad case in four with
    one command in turn, so that every command still meets a share of the table, and every valid
    case also with query_json, whose figures are checked."""
    names = list(COMMANDS)
    pairs = []
    for number, case in enumerate(CASES):
        if only and not re.search(only, case.name):
            continue
        if not quick:
            pairs += [(case, command) for command in names]
            continue
        # The reader's answer to every file is covered in-process under the sanitizers by the
        # module's test; here the bad files are sampled (one in four) and the valid ones kept.
        if case.valid is False and number % 4 != 0:
            continue
        command = names[number % len(names)]
        pairs.append((case, command))
        if case.valid and command != "query_json":
            pairs.append((case, "query_json"))
    for case in DATABASES:
        if not only or re.search(only, case.name):
            pairs.append((case, "calibrate_check"))
    return pairs


def main():
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("tool")
    arguments.add_argument("proto_dir", nargs="?")
    arguments.add_argument("--quick", action="store_true")
    arguments.add_argument("--only", help="a regular expression of the case names to run")
    options = arguments.parse_args()
    tool = os.path.abspath(options.tool)
    with tempfile.TemporaryDirectory() as scratch:
        folder = pathlib.Path(scratch)
        inputs = folder / "inputs"
        inputs.mkdir()
        ok = folder / "ok.json"
        ok.write_text('{"format": "tavu-profile", "version": 1, "clock_hz": 1000, "tiles": ['
                      '{"physical_tile": 1, "samples": [{"start": 0, "end": 9, "kind": "compute",'
                      ' "kernel": "k"}]}]}')
        odd = os.fsencode(str(folder)) + b"/odd\n\x1b[31m\xff.json"
        with open(odd, "wb") as profile:
            profile.write(ok.read_bytes())
        pairs = plan(options.quick, options.only)
        if not options.only or re.search(options.only, "arguments"):
            pairs += [(None, number) for number in range(len(ARGUMENTS))]
        paths = {case.name: materialise(case, inputs) for case, _ in pairs if case}

        def attempt(pair):
            case, command = pair
            try:
                if case is None:
                    check_arguments(tool, folder, ok, odd, command)
                else:
                    check_run(tool, options.proto_dir, folder, ok, case, paths[case.name],
                              command)
            except Exception as failure:  # noqa: BLE001 (a malformed output is a failure too)
                name = ARGUMENTS[command][0] if case is None else f"{case.name} x {command}"
                return f"{name}: {type(failure).__name__}: {failure}"
            return None

        with ThreadPoolExecutor(max_workers=2) as pool:
            failures = [f for f in pool.map(attempt, pairs) if f]
        for failure in failures:
            print("FAIL", failure[:3000])
        print(f"{len(pairs)} runs over {len({case.name for case, _ in pairs if case})} hostile "
              f"files and {sum(1 for case, _ in pairs if case is None)} command lines, "
              f"{len(failures)} failed")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
