"""Every public name has a docstring with an example, and the examples run."""

import doctest

import pytest

import tavu_profile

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
