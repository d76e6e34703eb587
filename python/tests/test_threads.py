"""Several Python threads on one profile: the GIL is released while the library works, so the
calls overlap; every thread must get the results a lone thread gets."""

import threading

import pytest

import tavu_profile

OPTION_SETS = [
    {},
    {"group_by": "phase", "sort": "work-cycles", "samples": 20},
    {"group_by": "metadata", "metadata_key": "block", "kind": "compute"},
    {"group_by": "tile", "shared_clock": True, "limit": 5, "samples": 3},
]


def run_together(*workers):
    barrier = threading.Barrier(len(workers))
    errors = []

    def start(worker):
        barrier.wait()
        try:
            worker()
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    threads = [threading.Thread(target=start, args=(worker,)) for worker in workers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]


@pytest.fixture(scope="module")
def profile():
    return tavu_profile.generate(tiles=24, steps=300, seed=5)


def test_two_threads_query_one_profile(profile):
    expected = [profile.query(**options).to_dict() for options in OPTION_SETS]
    results = [[], []]

    def querying(slot):
        return lambda: results[slot].extend(
            profile.query(**options).to_dict() for _ in range(8) for options in OPTION_SETS)

    run_together(querying(0), querying(1))
    for got in results:
        assert got == expected * 8


def test_calibration_reads_profiles_in_place_while_others_read(profile):
    # Calibrating over several profiles (one of them twice) reads them in place; a thread reading
    # the same profile meanwhile must see it unchanged and get what a lone thread gets.
    other = tavu_profile.generate(tiles=24, steps=300, seed=6)
    query_before = profile.query(samples=10).to_dict()
    frame_before = profile.samples()
    single = tavu_profile.calibrate([profile], target="t", build_id="b")
    pooled = tavu_profile.calibrate([profile, other, profile], target="t", build_id="b")
    other_before = other.query(samples=10).to_dict()
    databases, queries, other_queries, frames = [], [], [], []

    def calibrating():
        for _ in range(6):
            databases.append(tavu_profile.calibrate([profile, other, profile],
                                                    target="t", build_id="b"))

    def reading():
        for _ in range(6):
            queries.append(profile.query(samples=10).to_dict())
            frames.append(profile.samples())
            other_queries.append(other.query(samples=10).to_dict())

    run_together(calibrating, reading, reading)
    assert all(database == pooled for database in databases)
    assert len(queries) == 12 and all(q == query_before for q in queries)
    assert all(q == other_before for q in other_queries)
    for frame in frames:
        assert frame.equals(frame_before)
    assert profile.query(samples=10).to_dict() == query_before

    # A profile named twice counts twice: every sample appears two times in the pooled lists.
    alone = tavu_profile.calibrate([profile, profile], target="t", build_id="b")
    assert len(alone.measurements) == len(single.measurements)
    for twice, once in zip(alone.measurements, single.measurements):
        assert (twice.kernel, twice.dimensions) == (once.kernel, once.dimensions)
        assert twice.samples == 2 * once.samples
        assert (twice.minimum_cycles, twice.median_cycles, twice.maximum_cycles) == (
            once.minimum_cycles, once.median_cycles, once.maximum_cycles)
