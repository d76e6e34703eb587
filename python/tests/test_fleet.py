"""tavu_profile.fleet against tavu-prof on the same files: in this process, on a LocalCluster of
two worker processes on the loopback address (one cluster for the whole file), and on that
cluster with a worker killed while it reads."""

import concurrent.futures
import doctest
import json
import os
import signal
import threading
import time
from pathlib import Path

import distributed
import pytest

import tavu_profile
from tavu_profile import fleet

# Dask 2022.12 on Debian's tornado starts its event loops the deprecated way.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

PROFILES = 20


@pytest.fixture(scope="module")
def runs(tmp_path_factory, files):
    """20 generated profiles in both file forms, of several shapes."""
    folder = tmp_path_factory.mktemp("fleet")
    paths = []
    for seed in range(PROFILES):
        path = folder / f"run-{seed:02}.{'json' if seed % 2 else 'jsonl.zst'}"
        tavu_profile.generate(tiles=2 + seed % 4, steps=60 + 10 * (seed % 3), seed=seed).write(path)
        paths.append(str(path))
    return paths


@pytest.fixture(scope="module")
def tool_results(runs, tool, tmp_path_factory):
    """The tool's database of the 20 profiles, and its check of them against a baseline of the
    first 5 at 2%."""
    baseline = tmp_path_factory.mktemp("baseline") / "baseline.json"
    tool.run("calibrate", "--target=board", "--build-id=base", "-o", baseline, *runs[:5])
    database = tool.run("calibrate", "--target=board", "--build-id=next", "--format=json",
                        *runs).stdout
    checked = tool.run("calibrate", "--build-id=next", "--check", baseline, "--tolerance=2%",
                       "--min-samples=2", "--fail-on=slower,vanished", "--format=json", *runs,
                       check=False)
    assert checked.returncode in (0, 3), checked.stderr
    return {"database": database, "baseline": baseline, "check": json.loads(checked.stdout)}


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    with distributed.Client(cluster) as connected:
        yield connected
    cluster.close()


@pytest.fixture(params=["embedded", "cluster"])
def where(request):
    """The client to run on: None (this process's thread pool) or the LocalCluster's."""
    return None if request.param == "embedded" else request.getfixturevalue("client")


def check_equals_tool(outcome, tool_check):
    """A fleet.check against the tool's JSON of the same check."""
    assert outcome.passed == tool_check["passed"]
    assert outcome.check.compared == tool_check["compared"]
    assert outcome.check.ignored == tool_check["ignored"]
    # The tool's JSON names the kind of change "change", and leaves absent sides null where the
    # library counts 0.
    fields = {"kernel": "kernel", "dimensions": "dimensions", "kind": "change",
              "baseline_median_cycles": "baseline_median_cycles", "median_cycles": "median_cycles",
              "baseline_samples": "baseline_samples", "samples": "samples",
              "relative_change": "relative_change"}
    got = [{name: getattr(change, name) for name in fields} for change in outcome.check.changes]
    assert got == [{name: 0 if change[key] is None else change[key] for name, key in fields.items()}
                   for change in tool_check["changes"]]
    for kind in ("slower", "faster", "new", "vanished"):
        assert sum(change.kind == kind for change in outcome.check.changes) == tool_check[kind]


def test_calibrate_and_check_equal_the_tool(runs, tool_results, where):
    result = fleet.calibrate(runs, target="board", build_id="next", client=where)
    assert result.to_json() == tool_results["database"]
    assert result.failures == []

    outcome = fleet.check(runs, tool_results["baseline"], build_id="next", tolerance="2%",
                          min_samples=2, fail_on="slower,vanished", client=where)
    assert outcome.database.target == "board"
    assert any(change.kind == "vanished" or change.kind == "new" for change in outcome.check.changes)
    check_equals_tool(outcome, tool_results["check"])


def test_unreadable_files_stop_the_run_or_are_collected(runs, files, tool, where):
    broken = files / "broken.jsonl"
    broken.write_text('{"format": "tavu-profile", "version": 1, "clock_hz": 1, "lines": "tiles"}\n'
                      '{"physical_tile": 0, "samples": [}\n')
    missing = str(files / "missing.json")
    paths = [runs[0], str(broken), runs[1], missing, runs[2]]

    with pytest.raises(tavu_profile.ProfileError, match="missing.json: cannot open|broken.jsonl:2:"):
        fleet.calibrate(paths, target="t", build_id="b", client=where)

    result = fleet.calibrate(paths, target="t", build_id="b", client=where, errors="collect")
    assert [failure.path for failure in result.failures] == [str(broken), missing]
    assert result.failures[0].message.startswith(f"{broken}:2:")
    assert result.failures[1].message == f"{missing}: cannot open: No such file or directory"
    assert result.to_json() == tool.run("calibrate", "--target=t", "--build-id=b",
                                        "--format=json", runs[0], runs[1], runs[2]).stdout

    frame = fleet.query(paths, client=where, errors="collect", kind="compute")
    assert list(frame.attrs["failures"]) == result.failures
    assert list(frame.path.unique()) == [runs[0], runs[1], runs[2]]


def test_profiles_of_another_clock_are_refused(runs, files):
    document = json.loads(open(runs[1]).read())
    document["clock_hz"] = 7
    other = files / "other-clock.json"
    other.write_text(json.dumps(document))
    with pytest.raises(tavu_profile.ProfileError, match="^profile clock frequencies differ$"):
        fleet.calibrate([*runs[:12], str(other)], target="t", build_id="b")


def test_query_and_phases_label_each_profiles_rows(runs, where):
    manifest = {runs[0]: {"target": "board", "build": 1}, runs[3]: {"target": "board", "build": 2}}
    frame = fleet.query(manifest, client=where, kind="compute", limit=4)
    assert list(frame.columns[:3]) == ["path", "target", "build"]
    for path, labels in manifest.items():
        rows = frame[frame.path == path].reset_index(drop=True)
        want = tavu_profile.read(path).query(kind="compute", limit=4).groups_frame()
        assert (rows[list(labels)] == list(labels.values())).all().all()
        assert rows.drop(columns=["path", *labels]).equals(want)

    totals = fleet.phases(manifest, client=where, phases=[1, 2])
    assert list(totals.path) == list(manifest)
    for row, path in zip(totals.itertuples(), manifest):
        result = tavu_profile.read(path).phases(phases=[1, 2])
        assert row.instances == result.instances
        assert row.parallel_efficiency == result.total["parallel_efficiency"]
        assert row.lost_cycles == result.total["lost_cycles"]


def process_has_exited(pid):
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except FileNotFoundError:
        return True
    return any(line.startswith("State:") and line.split()[1] in ("Z", "X")
               for line in status.splitlines())


def test_a_worker_killed_while_it_reads_changes_nothing(runs, tool_results, client, files):
    """One profile comes through a FIFO: the worker that opens it blocks there until the test
    writes it, so it is surely mid-run when it is killed. Dask runs the task again on a worker,
    which then reads the profile."""
    fifo = files / "slow-profile"
    os.mkfifo(fifo)
    held = 7
    paths = [*runs[:held], str(fifo), *runs[held + 1:]]
    pool = concurrent.futures.ThreadPoolExecutor(1)
    try:
        running = pool.submit(fleet.calibrate, paths, target="board", build_id="next",
                              client=client)

        def reader_of_the_fifo():
            for worker, keys in client.processing().items():
                if any("calibration-state" in str(key) and f", {held})" in str(key)
                       for key in keys):
                    return worker
            return None

        deadline = time.monotonic() + 60
        while (worker := reader_of_the_fifo()) is None:
            assert time.monotonic() < deadline, "no worker took the FIFO's task"
            time.sleep(0.05)
        # The worker's process id from its nanny, here: the worker itself may not answer while its
        # task blocks on the FIFO.
        pid = next(nanny.process.pid for nanny in client.cluster.workers.values()
                   if nanny.worker_address == worker)
        os.kill(pid, signal.SIGKILL)
        # A reader blocked in open() counts as the FIFO's reader until its process has died: a
        # write opened before then pairs with the dying reader and breaks. Wait until the process
        # is gone or a zombie (which holds no files).
        while not process_has_exited(pid):
            assert time.monotonic() < deadline + 60, f"worker {pid} outlived SIGKILL"
            time.sleep(0.01)

        # The task runs again once the scheduler has seen the worker go; the write waits for it.
        writer = threading.Thread(
            target=lambda: fifo.write_bytes(open(runs[held], "rb").read()), daemon=True)
        writer.start()
        result = running.result(timeout=120)
        writer.join(timeout=10)
    finally:
        # A failure above must not wait for a run that may never end.
        pool.shutdown(wait=False, cancel_futures=True)
    assert result.to_json() == tool_results["database"]
    client.wait_for_workers(2, timeout=60)


def test_every_public_name_has_an_example_that_runs():
    for name in fleet.__all__:
        item = getattr(fleet, name)
        assert "Example:" in (item.__doc__ or ""), name
        runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
        for test in doctest.DocTestFinder(recurse=False).find(
                item, name, globs={"fleet": fleet, "tavu_profile": tavu_profile}):
            runner.run(test)
        assert runner.failures == 0, name


def test_states_cross_processes_as_bytes_and_refuse_others(runs):
    import pickle

    state = tavu_profile.calibration_state(runs[0], threads=1)
    assert state == tavu_profile.calibration_state(tavu_profile.read(runs[0]))
    assert pickle.loads(pickle.dumps(state)) == state
    assert tavu_profile.CalibrationState.from_bytes(state.to_bytes()) == state
    with pytest.raises(tavu_profile.ProfileError, match="^calibration state: byte 0: not a"):
        tavu_profile.CalibrationState.from_bytes(b"tavu")

    nothing = tavu_profile.merge_states([])
    assert nothing.profile_count == 0 and nothing == tavu_profile.CalibrationState()
    with pytest.raises(tavu_profile.ProfileError, match="^at least one profile is required$"):
        nothing.finish(target="t", build_id="b")
    assert tavu_profile.merge_states([nothing, state, nothing]) == state
