"""Builds the package's compiled half, tavu_profile._core, with the repository's CMake project
(the folder above this one) for the interpreter that runs the build, and puts it and the type
stubs that build writes beside the pure-Python files. The metadata is in pyproject.toml; the version is the CMake project's.

Environment: CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs; CMAKE_GENERATOR chooses the
generator (Ninja when it is installed, otherwise CMake's default); a compiler launcher such as
ccache is taken from CMAKE_CXX_COMPILER_LAUNCHER.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(tavu VERSION ([0-9.]+)", text)
    if found is None:
        raise RuntimeError(f"no project version in {ROOT / 'CMakeLists.txt'}")
    return found.group(1)


class CMakeBuild(build_ext):
    """Configures the CMake project with only the Python module on, builds its extension target,
    and copies the result to where setuptools expects the extension."""

    def build_extension(self, ext: Extension) -> None:
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build),
                     "-DCMAKE_BUILD_TYPE=Release",
                     "-DTAVU_BUILD_PYTHON=ON",
                     "-DTAVU_BUILD_TESTS=OFF",
                     "-DTAVU_BUILD_EXAMPLES=OFF",
                     "-DTAVU_BUILD_BENCHMARKS=OFF",
                     "-DTAVU_BUILD_TOOLS=OFF",
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        if "CMAKE_GENERATOR" not in os.environ and shutil.which("ninja") is not None:
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "tavu_profile_core"],
                       check=True)
        built = sorted((build / "python" / "tavu_profile").glob("_core*"))
        built = [path for path in built if path.suffix in (".so", ".pyd")]
        if len(built) != 1:
            raise RuntimeError(f"expected one compiled _core in {build / 'python'}, found {built}")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)
        # The type stubs, which the build writes from their template.
        shutil.copyfile(build / "python" / "tavu_profile" / "_core.pyi", target.parent / "_core.pyi")


setup(
    version=project_version(),
    ext_modules=[Extension("tavu_profile._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
