# Type stubs of the compiled module; the package tavu_profile re-exports every name.
import os
from typing import Iterable, Literal, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt
import pandas as pd

PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
Text = Union[str, bytes]
Numbers = Union[int, Iterable[int]]
PhaseInstance = Tuple[int, int]
# Cycles, or a time with a unit such as "102.7us" or "0.5ms".
TimePoint = Union[int, float, str]
Phases = Union[int, Iterable[Union[int, PhaseInstance]]]
MetadataFilters = Union[
    Iterable[Union[Text, Tuple[Text, Optional[Text]]]], Mapping[Text, Optional[Text]]
]
GroupByName = Literal["kind", "kernel", "operation", "phase", "tile", "metadata"]
SortName = Literal["busy-cycles", "phase-cycles", "work-cycles", "maximum-cycles", "samples", "name"]
DiffSortName = Literal[
    "slowdown",
    "mean",
    "p50",
    "busy-cycles",
    "phase-cycles",
    "work-cycles",
    "maximum-cycles",
    "samples",
    "name",
]
TimeValue = Union[int, float, str]
KindName = Literal["exchange", "compute", "synchronization", "idle"]
ChangeName = Literal["slower", "faster", "new", "vanished"]

__version__: str

class ProfileError(ValueError):
    file: str
    line: int
    column: int
    place: str
    path: str
    reason: str

class SelectionWarning(UserWarning): ...

class Group:
    @property
    def name(self) -> str: ...
    @property
    def dimensions(self) -> dict[str, str]: ...
    sample_count: int
    tile_count: int
    phase_count: int
    phase_cycles: int
    phase_ms: float
    work_cycles: int
    average_active_tiles: float
    mean_cycles: float
    p50_cycles: int
    p95_cycles: int
    maximum_cycles: int
    first_offset: int
    last_offset: int

class Sample:
    physical_tile: int
    offset: int
    duration: int
    phase: int
    epoch: int
    @property
    def kind(self) -> str: ...
    @property
    def operation(self) -> str: ...
    @property
    def kernel(self) -> str: ...
    @property
    def metadata(self) -> list[tuple[str, str]]: ...

class QueryResult:
    @property
    def clock_hz(self) -> int: ...
    @property
    def tile_count(self) -> int: ...
    @property
    def sample_count(self) -> int: ...
    @property
    def matched_sample_count(self) -> int: ...
    @property
    def profile_span_cycles(self) -> int: ...
    @property
    def profile_span_ms(self) -> float: ...
    @property
    def at_offset(self) -> Optional[int]: ...
    @property
    def from_offset(self) -> Optional[int]: ...
    @property
    def to_offset(self) -> Optional[int]: ...
    @property
    def query(self) -> dict[str, object]: ...
    @property
    def groups(self) -> list[Group]: ...
    @property
    def samples(self) -> list[Sample]: ...
    def groups_frame(self) -> pd.DataFrame: ...
    def samples_frame(self) -> pd.DataFrame: ...
    def to_dict(self) -> dict: ...

class DiffResult:
    @property
    def metric(self) -> str: ...
    @property
    def order(self) -> str: ...
    def to_dict(self) -> dict: ...
    def groups_frame(self) -> pd.DataFrame: ...
    def __len__(self) -> int: ...

class ExchangeRoles:
    send: int
    receive: int
    simultaneous: int
    partner_busy: int
    idle: int
    window: int

class ExchangeResult:
    steps_counted: int
    total: ExchangeRoles
    tiles: pd.DataFrame
    steps: pd.DataFrame

class PhasesResult:
    @property
    def options(self) -> dict: ...
    @property
    def samples(self) -> int: ...
    @property
    def instances(self) -> int: ...
    @property
    def total(self) -> Optional[dict]: ...
    def instances_frame(self) -> pd.DataFrame: ...
    def tiles_frame(self) -> pd.DataFrame: ...
    def stragglers_frame(self) -> pd.DataFrame: ...
    def to_dict(self) -> dict: ...

class TileHeatmap:
    start: int
    end: int
    bin_cycles: int
    bins: int
    tile_count: int
    tiles_per_row: int
    @property
    def rows(self) -> int: ...
    @property
    def tiles(self) -> npt.NDArray[np.uint32]: ...
    @property
    def minimum_cycles(self) -> npt.NDArray[np.int64]: ...
    @property
    def least_busy_tile(self) -> npt.NDArray[np.uint32]: ...
    @property
    def total_cycles(self) -> npt.NDArray[np.int64]: ...
    def to_dict(self) -> dict: ...

class Profile:
    @property
    def clock_hz(self) -> int: ...
    @property
    def tile_count(self) -> int: ...
    @property
    def sample_count(self) -> int: ...
    @property
    def span_cycles(self) -> int: ...
    @property
    def span_ms(self) -> float: ...
    @property
    def physical_tiles(self) -> npt.NDArray[np.uint32]: ...
    def samples(
        self,
        shared_clock: bool = False,
        metadata: Union[str, Iterable[str]] = (),
        metadata_prefix: str = "",
    ) -> pd.DataFrame: ...
    def write(self, path: PathLike) -> None: ...
    def info(self) -> dict: ...
    def query(
        self,
        group_by: GroupByName = "kernel",
        sort: SortName = "phase-cycles",
        kind: Optional[KindName] = None,
        kernel: Optional[Text] = None,
        operation: Optional[Text] = None,
        tiles: Numbers = (),
        phases: Phases = (),
        metadata: MetadataFilters = (),
        metadata_key: Optional[Text] = None,
        at: Optional[TimePoint] = None,
        shared_clock: bool = False,
        limit: Optional[int] = None,
        samples: int = 0,
        start: Optional[TimeValue] = None,
        end: Optional[TimeValue] = None,
    ) -> QueryResult: ...
    def exchange(
        self, tiles: Numbers = (), phases: Phases = (), steps: bool = False
    ) -> ExchangeResult: ...
    def phases(
        self,
        tiles: Numbers = (),
        phases: Phases = (),
        shared_clock: bool = False,
        limit: Optional[int] = None,
        per_tile: bool = False,
        stragglers: int = 0,
    ) -> PhasesResult: ...
    def tile_heatmap(
        self,
        tiles: Numbers = (),
        phases: Phases = (),
        shared_clock: bool = False,
        bins: int = 400,
        max_rows: int = 0,
    ) -> TileHeatmap: ...
    def summary(
        self,
        baseline: Union[None, "Profile", "CalibrationDatabase", PathLike] = None,
        *,
        tolerance: Union[str, float] = "5%",
        min_samples: int = 0,
        shared_clock: bool = False,
        name: Optional[str] = None,
    ) -> dict: ...
    def report(
        self,
        path: PathLike,
        baseline: Union[None, "Profile", "CalibrationDatabase", PathLike] = None,
        *,
        tolerance: Union[str, float] = "5%",
        min_samples: int = 0,
        shared_clock: bool = False,
        name: Optional[str] = None,
    ) -> None: ...

class Measurement:
    @property
    def kernel(self) -> str: ...
    @property
    def dimensions(self) -> dict[str, str]: ...
    samples: int
    minimum_cycles: int
    median_cycles: int
    p95_cycles: int
    maximum_cycles: int

class CalibrationChange:
    @property
    def kernel(self) -> str: ...
    @property
    def dimensions(self) -> dict[str, str]: ...
    @property
    def kind(self) -> ChangeName: ...
    baseline_median_cycles: int
    median_cycles: int
    baseline_samples: int
    samples: int
    relative_change: float

class CalibrationCheck:
    @property
    def changes(self) -> list[CalibrationChange]: ...
    compared: int
    ignored: int
    clock_differs: bool
    target_differs: bool
    build_id_differs: bool
    @property
    def fail_on(self) -> tuple[ChangeName, ...]: ...
    @property
    def any_slower(self) -> bool: ...
    @property
    def passed(self) -> bool: ...
    def changes_frame(self) -> pd.DataFrame: ...

class CalibrationDatabase:
    schema_version: int
    @property
    def target(self) -> str: ...
    @property
    def build_id(self) -> str: ...
    clock_hz: int
    @property
    def measurements(self) -> list[Measurement]: ...
    def measurements_frame(self) -> pd.DataFrame: ...
    def to_json(self) -> str: ...
    def write(self, path: PathLike) -> None: ...
    def check(
        self,
        baseline: CalibrationDatabase,
        tolerance: Union[float, str] = 0.05,
        min_samples: int = 0,
        fail_on: Union[str, Iterable[ChangeName]] = "slower",
    ) -> CalibrationCheck: ...

class CalibrationState:
    def __init__(self) -> None: ...
    @property
    def profile_count(self) -> int: ...
    @property
    def clock_hz(self) -> int: ...
    @property
    def group_count(self) -> int: ...
    def finish(self, target: Text, build_id: Text) -> CalibrationDatabase: ...
    def to_bytes(self) -> bytes: ...
    @staticmethod
    def from_bytes(data: bytes) -> CalibrationState: ...

def read(path: PathLike, *, max_document_size: int = 2147483648) -> Profile: ...
def generate(
    tiles: int = 1472,
    steps: int = 1000,
    seed: int = 1,
    *,
    slow: Optional[Union[Mapping[str, float], Iterable[Tuple[str, float]]]] = None,
    noise: float = 0.0,
) -> Profile: ...
def calibrate(
    profiles: Iterable[Union[Profile, PathLike]], target: Text, build_id: Text
) -> CalibrationDatabase: ...
def read_database(path: PathLike) -> CalibrationDatabase: ...
def calibration_state(profile: Union[Profile, PathLike], *, threads: int = 0) -> CalibrationState: ...
def merge_states(states: Iterable[CalibrationState]) -> CalibrationState: ...
def diff(
    a: Profile,
    b: Profile,
    *,
    group_by: GroupByName = "kernel",
    sort: DiffSortName = "slowdown",
    kind: Optional[KindName] = None,
    kernel: Optional[Text] = None,
    operation: Optional[Text] = None,
    tiles: Numbers = (),
    phases: Phases = (),
    metadata: MetadataFilters = (),
    metadata_key: Optional[Text] = None,
    at: Optional[TimePoint] = None,
    shared_clock: bool = False,
    limit: Optional[int] = None,
    min_samples: int = 10,
    start: Optional[TimeValue] = None,
    end: Optional[TimeValue] = None,
) -> DiffResult: ...

def _time_cycles(text: str, clock_hz: int, name: str, round_up: bool = False) -> int: ...
