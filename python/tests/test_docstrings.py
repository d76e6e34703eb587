"""Every public name has a docstring with an example, and the examples run."""

import ast
import doctest
import pathlib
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


def _parameters(function):
    """(name, default) of every parameter of a function's ast, defaults as Python values."""
    arguments = function.args
    names = [a.arg for a in arguments.args + arguments.kwonlyargs]
    defaults = ([None] * (len(arguments.args) - len(arguments.defaults)) + arguments.defaults
                + arguments.kw_defaults)
    return [(name, None if default is None else ast.literal_eval(default))
            for name, default in zip(names, defaults)]


def _stub_functions():
    """Every function of the type stubs, as "name" or "Class.name", with its ast."""
    tree = ast.parse((pathlib.Path(tavu_profile.__file__).parent / "_core.pyi").read_text())
    found = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            found[node.name] = node
        elif isinstance(node, ast.ClassDef):
            found.update({f"{node.name}.{item.name}": item for item in node.body
                          if isinstance(item, ast.FunctionDef)})
    return found


@pytest.mark.parametrize("name", ["Profile.query", "diff", "Profile.phases", "Profile.exchange",
                                  "Profile.tile_heatmap", "Profile.samples", "generate"])
def test_type_stubs_give_the_modules_signatures(name):
    """The stubs (written by the build from the same field lists as the module's keyword
    arguments, for the requests) name every parameter of the compiled function, in its order,
    with its default."""
    owner, _, attribute = name.rpartition(".")
    item = getattr(getattr(tavu_profile, owner) if owner else tavu_profile, attribute)
    signature = item.__doc__.splitlines()[0]
    compiled = ast.parse(f"def {signature.split(' -> ')[0]}: pass").body[0]
    stub = _parameters(_stub_functions()[name])
    assert [parameter for parameter in _parameters(compiled) if parameter[0] != "self"] == [
        parameter for parameter in stub if parameter[0] != "self"]
