"""Builds the compiled module tortuosity._core with the project's CMake build."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*tortuosity\s+VERSION\s+([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(
            [
                "cmake", "-S", str(ROOT), "-B", str(build_dir),
                "-DCMAKE_BUILD_TYPE=Release",
                "-DTORT_PYTHON=ON",
                "-DTORT_BUILD_TESTS=OFF",
                f"-DPython_EXECUTABLE={sys.executable}",
            ],
            check=True,
        )
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))
        subprocess.run(
            ["cmake", "--build", str(build_dir), "--target", "_core", "-j", jobs], check=True
        )
        built = next((build_dir / "python" / "tortuosity").glob("_core*" + _suffix()))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


def _suffix():
    import sysconfig

    return sysconfig.get_config_var("EXT_SUFFIX")


setup(
    version=project_version(),
    packages=["tortuosity"],
    package_dir={"": "python"},
    ext_modules=[Extension("tortuosity._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
