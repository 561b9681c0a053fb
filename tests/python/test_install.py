"""cmake --install into a scratch prefix puts the package into the prefix's
site-packages, where it imports and exports with the installed libraries."""

import os
import subprocess
import sys

from conftest import BUILD_DIR, read, rgb_pixels, run_cli


def test_install_into_a_scratch_prefix(tmp_path):
    from PIL import Image

    prefix = tmp_path / "prefix"
    cmake = os.environ.get("LMV_CMAKE", "cmake")
    subprocess.run([cmake, "--install", BUILD_DIR, "--prefix", str(prefix)], check=True, capture_output=True)
    site = prefix / "lib" / ("python%d.%d" % sys.version_info[:2]) / "site-packages"
    assert (site / "lmvexport" / "__init__.py").exists()
    Image.fromarray(rgb_pixels()).save(tmp_path / "in.ppm")
    program = ("import lmvexport, sys; print(lmvexport.__version__); print(lmvexport.__file__); "
               "lmvexport.export(sys.argv[1], sys.argv[2], cmyk=True)")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(site)
    result = subprocess.run([sys.executable, "-c", program, str(tmp_path / "in.ppm"), str(tmp_path / "py.tif")],
                            capture_output=True, text=True, env=env, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    version, location = result.stdout.split()
    assert version.count(".") == 2
    assert location.startswith(str(site))
    run_cli("--cmyk", tmp_path / "in.ppm", tmp_path / "cli.tif")
    assert read(tmp_path / "py.tif") == read(tmp_path / "cli.tif")


def test_the_module_exports_only_its_entry(lmvexport_module):
    native = lmvexport_module._lmvexport.__file__
    result = subprocess.run(["nm", "-D", "--defined-only", native], capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in result.stdout.splitlines()] == ["PyInit__lmvexport"]
