"""pip installs the package from the checkout into a fresh virtual
environment, offline, through the project's own build backend; imported
there from another folder, with neither PYTHONPATH nor LD_LIBRARY_PATH, it
exports a PNG with the command line's bytes, its libraries and modules
coming from the package's own folder.

The quick form packs the build tree that the suite runs in (the backend's
"prebuilt" setting); LMV_PIP_FULL_BUILD=1 lets the backend configure and
build the project afresh, as `pip install .` on a new checkout does
(minutes)."""

import os
import subprocess
import sys
import zipfile

import pytest

from conftest import BUILD_DIR, SOURCE_DIR, read, rgb_pixels, run_cli

pytestmark = pytest.mark.skipif(bool(os.environ.get("LMV_SANITIZED")),
                                reason="the sanitizer build's libraries need the sanitizers' runtimes preloaded")

# Modules are loaded for one export: the mappings are looked at from its
# progress callback.
PROGRAM = r"""
import os, sys
import lmvexport
loaded = set()
def look(done, total):
    loaded.update(line.split()[-1] for line in open("/proc/self/maps") if ".so" in line)
lmvexport.export(sys.argv[1], sys.argv[2], cmyk=True, progress=look)
lmvexport.export(sys.argv[1], sys.argv[3], progress=look)
print(lmvexport.__file__)
print("\n".join(sorted({p for p in loaded if "lmv" in os.path.basename(p) or "qxapi" in p})))
"""


def clean_environment(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "LD_LIBRARY_PATH", "LMV_WHEEL_PREBUILT", "LMV_WHEEL_BUILD_DIR")
           and not k.startswith("PIP_")}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_CACHE_DIR="1", **extra)
    return env


def backend_settings(tmp_path):
    if os.environ.get("LMV_PIP_FULL_BUILD") == "1":
        return {"LMV_WHEEL_BUILD_DIR": str(tmp_path / "build"), "CMAKE_BUILD_PARALLEL_LEVEL": "4"}
    return {"LMV_WHEEL_PREBUILT": os.path.abspath(BUILD_DIR)}


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    folder = tmp_path_factory.mktemp("venv")
    subprocess.run(["/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable, "-m", "venv",
                    "--system-site-packages", str(folder / "env")], check=True, capture_output=True)
    return folder / "env"


def test_pip_install_into_a_fresh_venv(venv, tmp_path):
    from PIL import Image

    python = str(venv / "bin" / "python")
    result = subprocess.run([python, "-m", "pip", "install", SOURCE_DIR], capture_output=True, text=True,
                            cwd=tmp_path, env=clean_environment(**backend_settings(tmp_path)))
    assert result.returncode == 0, result.stdout + result.stderr
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    Image.fromarray(rgb_pixels()).save(elsewhere / "in.png")
    result = subprocess.run([python, "-c", PROGRAM, "in.png", "cmyk.tif", "rgb.tif"], capture_output=True,
                            text=True, cwd=elsewhere, env=clean_environment())
    assert result.returncode == 0, result.stderr
    location, *libraries = result.stdout.split()
    package = os.path.dirname(location)
    assert package.startswith(str(venv)), location
    # The driver, the source library, its codec module, the TIFF modules
    # and qxapi32: all from the package, none from the build tree.
    names = {os.path.basename(p) for p in libraries}
    assert {"liblmv4exp.so", "liblmvlib32.so", "lmvlib32codecs.so", "lmv4tif.so", "lmv4tifk.so",
            "qxapi32.so"} <= names, names
    assert all(p.startswith(package + os.sep) for p in libraries), libraries
    run_cli("--cmyk", elsewhere / "in.png", tmp_path / "cmyk.tif")
    run_cli(elsewhere / "in.png", tmp_path / "rgb.tif")
    assert read(elsewhere / "cmyk.tif") == read(tmp_path / "cmyk.tif")
    assert read(elsewhere / "rgb.tif") == read(tmp_path / "rgb.tif")


def test_pip_wheel_gives_a_wheel(venv, tmp_path):
    python = str(venv / "bin" / "python")
    out = tmp_path / "wheels"
    result = subprocess.run([python, "-m", "pip", "wheel", "--no-deps", "-w", str(out), SOURCE_DIR],
                            capture_output=True, text=True, cwd=tmp_path,
                            env=clean_environment(**backend_settings(tmp_path)))
    assert result.returncode == 0, result.stdout + result.stderr
    (wheel,) = os.listdir(out)
    assert wheel.startswith("lmvexport-") and wheel.endswith(".whl")
    with zipfile.ZipFile(out / wheel) as z:
        names = z.namelist()
        info = [n for n in names if ".dist-info/" in n]
        assert {n.split("/")[-1] for n in info} >= {"METADATA", "WHEEL", "RECORD"}
        record = z.read([n for n in info if n.endswith("/RECORD")][0]).decode().splitlines()
    assert sorted(line.split(",")[0] for line in record) == sorted(names)
    assert "lmvexport/py.typed" in names and "lmvexport/__init__.pyi" in names
    assert "lmvexport/_libs/liblmv4exp.so" in names


def test_the_backend_gives_an_sdist_of_the_sources(tmp_path):
    import runpy
    import tarfile

    backend = runpy.run_path(os.path.join(SOURCE_DIR, "python", "backend", "lmvexport_backend.py"))
    assert backend["get_requires_for_build_wheel"]() == [] and backend["get_requires_for_build_sdist"]() == []
    name = backend["build_sdist"](str(tmp_path))
    with tarfile.open(tmp_path / name) as sdist:
        members = sdist.getnames()
    base = name[:-len(".tar.gz")]
    assert {base + "/PKG-INFO", base + "/pyproject.toml", base + "/CMakeLists.txt",
            base + "/python/lmvexport/__init__.py"} <= set(members)
    tops = {m.split("/")[1] for m in members if "/" in m}
    assert not [t for t in tops if t.startswith("build") or t in (".git", "out")], tops
