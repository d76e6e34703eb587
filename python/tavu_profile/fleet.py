"""A fleet of profiles on Dask: calibration, its check, and trends across thousands of runs.

Each profile is read by one task, which keeps only a small result (a calibration state, or a frame
of a few rows) and drops the profile, so that memory holds about one profile per thread whatever
the number of files. Calibration states merge in a tree of tasks into the database that
``tavu_profile.calibrate`` (and ``tavu-prof calibrate``) gives over all the files::

    >>> from tavu_profile import fleet
    >>> result = fleet.calibrate(paths, target="tavu9", build_id="nightly")  # doctest: +SKIP
    >>> result.database.write("baseline.json")  # doctest: +SKIP

``client=None`` (the default) runs the tasks in this process on a thread pool of ``threads``
threads (every core by default); the C++ calls release the GIL. A ``distributed.Client`` runs them
on its cluster instead: each task reads its file on a worker (the paths must be readable there) and
only partial states and small frames cross the network. Dask retries the tasks of a worker that
dies; every task is a pure function of its file, so the answer is unchanged.

``paths`` is a list of profile files, a mapping from path to a dict of labels (``{"run-7.jsonl":
{"target": "tavu9", "build": "1234"}}``), or a DataFrame with a ``path`` column whose other columns
are the labels; ``query`` and ``phases`` put the labels beside each profile's rows.

A file that cannot be read raises ``tavu_profile.ProfileError`` with its path and the reader's
message; with ``errors="collect"`` it is listed in the result's ``failures`` (for a frame, in
``frame.attrs["failures"]``) and the other files complete. Profiles of different clock
frequencies are refused with ProfileError "profile clock frequencies differ", as one call
refuses them.
"""

from __future__ import annotations

import dataclasses
import os
import uuid
import warnings
from typing import Any, Iterable, Mapping, NamedTuple, Optional, Sequence, Union

import dask
import pandas as pd

from . import _core

__all__ = ["Calibration", "Check", "Failure", "calibrate", "check", "phases", "query"]

# How many partial states one merge task takes.
MERGE_FAN_IN = 8


@dataclasses.dataclass(frozen=True)
class Failure:
    """A profile file that could not be used: its path and the reader's message.

    Example:
        >>> fleet.Failure("run-3.json", "run-3.json: cannot open: No such file or directory")
        Failure(path='run-3.json', message='run-3.json: cannot open: No such file or directory')
    """

    path: str
    message: str


@dataclasses.dataclass
class Calibration:
    """The calibration database of a fleet, and the files left out with ``errors="collect"``.

    Example:
        >>> result = fleet.calibrate(paths, target="t", build_id="b")  # doctest: +SKIP
        >>> result.to_json() == tavu_profile.calibrate(paths, "t", "b").to_json()  # doctest: +SKIP
        True
    """

    database: _core.CalibrationDatabase
    failures: list = dataclasses.field(default_factory=list)

    def to_json(self) -> str:
        """The database as ``tavu-prof calibrate --format json`` prints it.

        Example:
            >>> text = result.to_json()  # doctest: +SKIP
        """
        return self.database.to_json()

    def write(self, path) -> None:
        """Writes the database as CalibrationDatabase.write does.

        Example:
            >>> result.write("baseline.json")  # doctest: +SKIP
        """
        self.database.write(path)


@dataclasses.dataclass
class Check:
    """A fleet's database checked against a baseline, as ``tavu-prof calibrate --check``.

    Example:
        >>> outcome = fleet.check(paths, "baseline.json", tolerance="2%")  # doctest: +SKIP
        >>> outcome.passed, outcome.check.changes_frame()  # doctest: +SKIP
    """

    check: _core.CalibrationCheck
    database: _core.CalibrationDatabase
    baseline: _core.CalibrationDatabase
    failures: list = dataclasses.field(default_factory=list)

    @property
    def passed(self) -> bool:
        """The verdict: no change of a kind that fails the check."""
        return self.check.passed


class _Partial(NamedTuple):
    """What a task hands on: a calibration state and the failures found on the way."""

    state: _core.CalibrationState
    failures: tuple


def _state_task(path: str, collect: bool) -> _Partial:
    try:
        return _Partial(_core.calibration_state(path, threads=1), ())
    except _core.ProfileError as error:
        if not collect:
            raise
        return _Partial(_core.CalibrationState(), (Failure(path, str(error)),))


def _merge_task(partials: Sequence[_Partial]) -> _Partial:
    return _Partial(_core.merge_states(p.state for p in partials),
                    tuple(f for p in partials for f in p.failures))


def _frame_task(path: str, labels: dict, collect: bool, make_rows, options: dict):
    try:
        frame = make_rows(_core.read(path), options)
    except _core.ProfileError as error:
        if not collect:
            raise
        return Failure(path, str(error))
    for position, (name, value) in enumerate({"path": path, **labels}.items()):
        frame.insert(position, name, value)
    return frame


def _query_rows(profile: _core.Profile, options: dict) -> pd.DataFrame:
    return profile.query(**options).groups_frame()


def _phase_rows(profile: _core.Profile, options: dict) -> pd.DataFrame:
    result = profile.phases(**options)
    return pd.DataFrame([{"instances": result.instances, **(result.total or {})}])


def _manifest(paths) -> list:
    """The profiles as (path, labels) pairs, in order."""
    if isinstance(paths, pd.DataFrame):
        if "path" not in paths.columns:
            raise ValueError("paths: a DataFrame of profiles needs a 'path' column")
        labels = [name for name in paths.columns if name != "path"]
        return [(os.fsdecode(row["path"]), {name: row[name] for name in labels})
                for _, row in paths.iterrows()]
    if isinstance(paths, Mapping):
        return [(os.fsdecode(path), dict(labels or {})) for path, labels in paths.items()]
    if isinstance(paths, (str, bytes, os.PathLike)) or not isinstance(paths, Iterable):
        raise TypeError("paths: expected a list of profile files, a mapping from path to labels "
                        "or a DataFrame with a 'path' column")
    return [(os.fsdecode(path), {}) for path in paths]


def _run(graph, client, threads: Optional[int]):
    """Computes a delayed object or a list of them, here or on the client's cluster."""
    if client is None:
        # Here on purpose, also when a distributed client is the default: Dask would warn.
        with warnings.catch_warnings():
            warnings.filterwarnings("ignore", "Running on a single-machine scheduler")
            return dask.compute(graph, scheduler="threads", num_workers=threads)[0]
    return client.gather(client.compute(graph))


def _collecting(errors: str) -> bool:
    if errors not in ("raise", "collect"):
        raise ValueError(f"errors: {errors!r} is not one of raise, collect")
    return errors == "collect"


def _merged_state(paths, client, errors: str, threads: Optional[int]) -> _Partial:
    collect = _collecting(errors)
    run = uuid.uuid4().hex
    level = [dask.delayed(_state_task, pure=True)(path, collect,
                                                  dask_key_name=(f"calibration-state-{run}", i))
             for i, (path, _) in enumerate(_manifest(paths))]
    depth = 0
    while len(level) > 1:
        level = [dask.delayed(_merge_task, pure=True)(
            level[at:at + MERGE_FAN_IN], dask_key_name=(f"merge-states-{run}-{depth}", at))
            for at in range(0, len(level), MERGE_FAN_IN)]
        depth += 1
    if not level:
        return _Partial(_core.CalibrationState(), ())
    return _run(level[0], client, threads)


def calibrate(paths, target, build_id, *, client=None, errors: str = "raise",
              threads: Optional[int] = None) -> Calibration:
    """The calibration database of every profile of ``paths``, equal to ``tavu-prof calibrate
    --target TARGET --build-id BUILD_ID`` on the same files, byte for byte in its JSON
    (``to_json()``). No profile read (none given, or every one failed with ``errors="collect"``)
    raises ProfileError "at least one profile is required".

    Example:
        >>> result = fleet.calibrate(["run-1.jsonl.zst", "run-2.jsonl.zst"],  # doctest: +SKIP
        ...                          target="tavu9", build_id="nightly")
        >>> result.database.measurements_frame()  # doctest: +SKIP
    """
    partial = _merged_state(paths, client, errors, threads)
    return Calibration(partial.state.finish(target=target, build_id=build_id),
                       list(partial.failures))


def check(paths, baseline, *, target=None, build_id=None, tolerance: Union[float, str] = 0.05,
          min_samples: int = 0, fail_on="slower", client=None, errors: str = "raise",
          threads: Optional[int] = None) -> Check:
    """The fleet's database checked against ``baseline`` (a CalibrationDatabase or the path of a
    stored one), as ``tavu-prof calibrate --check BASELINE``: the same changes, in the same order,
    and the same verdict. ``target`` and ``build_id`` default to the baseline's; the arguments of
    the check are those of CalibrationDatabase.check.

    Example:
        >>> outcome = fleet.check(paths, "baseline.json", tolerance="2%")  # doctest: +SKIP
        >>> outcome.passed  # doctest: +SKIP
        True
    """
    if not isinstance(baseline, _core.CalibrationDatabase):
        baseline = _core.read_database(baseline)
    result = calibrate(paths, baseline.target if target is None else target,
                       baseline.build_id if build_id is None else build_id, client=client,
                       errors=errors, threads=threads)
    verdict = result.database.check(baseline, tolerance=tolerance, min_samples=min_samples,
                                    fail_on=fail_on)
    return Check(verdict, result.database, baseline, result.failures)


def _frames(paths, make_rows, options: dict, client, errors: str, threads: Optional[int]):
    collect = _collecting(errors)
    manifest = _manifest(paths)
    run = uuid.uuid4().hex
    tasks = [dask.delayed(_frame_task, pure=True)(path, labels, collect, make_rows, options,
                                                  dask_key_name=(f"profile-rows-{run}", i))
             for i, (path, labels) in enumerate(manifest)]
    parts = _run(tasks, client, threads) if tasks else []
    failures = [part for part in parts if isinstance(part, Failure)]
    frames = [part for part in parts if not isinstance(part, Failure)]
    if frames:
        frame = pd.concat(frames, ignore_index=True)
    else:
        frame = pd.DataFrame(columns=["path", *(manifest[0][1] if manifest else {})])
    frame.attrs["failures"] = failures
    return frame


def query(paths, *, client=None, errors: str = "raise", threads: Optional[int] = None,
          **query_options: Any) -> pd.DataFrame:
    """Every profile's group summaries as one DataFrame: ``Profile.query(**query_options)``'s
    ``groups_frame()`` of each file, in the order of ``paths``, after a ``path`` column and the
    profile's labels. Ready for trends across runs: group by a label and a group's name.

    Example:
        >>> frame = fleet.query({"a.json": {"build": 1}, "b.json": {"build": 2}},  # doctest: +SKIP
        ...                     kind="compute", limit=10)
        >>> frame.pivot_table(index="name", columns="build", values="phase_cycles")  # doctest: +SKIP
    """
    return _frames(paths, _query_rows, query_options, client, errors, threads)


def phases(paths, *, client=None, errors: str = "raise", threads: Optional[int] = None,
           **phase_options: Any) -> pd.DataFrame:
    """Every profile's phase efficiency totals as one DataFrame, a row a profile:
    ``Profile.phases(**phase_options)``'s ``total`` (samples, tiles, window, compute, exchange,
    load_balance, communication_efficiency, parallel_efficiency, lost_cycles, ...) and its number
    of instances, after a ``path`` column and the profile's labels (only those when nothing was
    selected).

    Example:
        >>> frame = fleet.phases(manifest, phases=[3])  # doctest: +SKIP
        >>> frame.groupby("build").parallel_efficiency.median()  # doctest: +SKIP
    """
    return _frames(paths, _phase_rows, phase_options, client, errors, threads)
