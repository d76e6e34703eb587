"""Every public name has a docstring with an example, and the examples run."""

import doctest
import re

import pytest

import tavu_profile
from conftest import SOURCE_DIR

PUBLIC = [getattr(tavu_profile, name) for name in tavu_profile.__all__]
METHODS = [getattr(cls, name) for cls in PUBLIC if isinstance(cls, type)
           for name in vars(cls) if not name.startswith("_") and callable(getattr(cls, name))]


@pytest.mark.parametrize("item", PUBLIC + METHODS, ids=lambda item: getattr(item, "__qualname__", str(item)))
def test_docstring_has_an_example_that_runs(item, monkeypatch, tmp_path):
    doc = item.__doc__ or ""
    assert "Example:" in doc and ">>>" in doc, f"{item} has no example"
    monkeypatch.chdir(tmp_path)
    finder = doctest.DocTestFinder(recurse=False)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    for test in finder.find(item, getattr(item, "__qualname__", "item"),
                            globs={"tavu_profile": tavu_profile}):
        runner.run(test)
    assert runner.failures == 0


@pytest.mark.parametrize("item", [item for item in PUBLIC + METHODS if callable(item)
                                  and not isinstance(item, type)],
                         ids=lambda item: getattr(item, "__qualname__", str(item)))
def test_signatures_name_the_types_they_take(item):
    """help() shows what each argument takes ("at: int | float | str | None"), not the binding's
    "handle" or "object"."""
    signature = (item.__doc__ or "").split("\n\n")[0]
    assert ": handle" not in signature and ": object" not in signature, signature


def test_signatures_of_query_and_generate():
    query = tavu_profile.Profile.query.__doc__.splitlines()[0]
    for argument in ("group_by: str = 'kernel'", "kind: str | None = None",
                     "tiles: int | Iterable[int] = ()",
                     "phases: int | Iterable[int | tuple[int, int]] = ()",
                     "at: int | float | str | None = None", "limit: int | None = None"):
        assert argument in query, (argument, query)
    assert "slow: Mapping[str, float] = None" in tavu_profile.generate.__doc__.splitlines()[0]


def test_version_is_the_projects():
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    assert tavu_profile.__version__ == re.search(r"project\(tavu VERSION ([0-9.]+)", text)[1]
