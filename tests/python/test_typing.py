"""The package's types: the stub covers the public interface, its export
keywords are the option table's, and mypy (strict) accepts the examples and
refuses a misuse."""

import ast
import os
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

STUB = os.path.join(SOURCE_DIR, "python", "lmvexport", "__init__.pyi")
EXAMPLES = [os.path.join(SOURCE_DIR, "examples", name) for name in ("python_export.py", "dask_batch.py")]


def mypy(tmp_path, *files):
    try:
        import mypy  # noqa: F401
    except ImportError:
        pytest.skip("mypy is not installed (Debian's python3-mypy)")
    env = dict(os.environ, MYPYPATH=os.path.join(SOURCE_DIR, "python"))
    env.pop("PYTHONPATH", None)  # the stub in the checkout, not the build tree's copy
    # Dask's own sources are large and not what is checked: they stay Any.
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n[mypy-dask.*,distributed.*]\nfollow_imports = skip\n")
    return subprocess.run([sys.executable, "-m", "mypy", "--config-file", str(config), "--strict",
                           "--ignore-missing-imports", "--cache-dir", str(tmp_path / "cache"), *map(str, files)],
                          capture_output=True, text=True, env=env, cwd=tmp_path)


def stub_keywords(function):
    tree = ast.parse(open(STUB).read())
    (node,) = [n for n in tree.body if isinstance(n, ast.FunctionDef) and n.name == function]
    return [a.arg for a in node.args.kwonlyargs]


def test_the_stubs_keywords_are_the_option_table(lmvexport_module):
    from lmvexport import _options

    names = [o.name for o in _options.OPTIONS]
    assert stub_keywords("export") == ["progress", *names]
    assert stub_keywords("export_many") == ["jobs", "ext", "progress", *names]


def test_the_stub_names_everything_public(lmvexport_module):
    tree = ast.parse(open(STUB).read())
    defined = {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    defined |= {t.id for n in tree.body if isinstance(n, ast.AnnAssign) for t in [n.target]
                if isinstance(t, ast.Name)}
    assert set(lmvexport_module.__all__) <= defined


def test_mypy_accepts_the_examples(tmp_path):
    result = mypy(tmp_path, *EXAMPLES)
    assert result.returncode == 0, result.stdout + result.stderr


def test_mypy_refuses_a_misuse(tmp_path):
    (tmp_path / "misuse.py").write_text(
        "import lmvexport\n"
        "lmvexport.export('a.png', 'a.tif', intent='vivid')\n"
        "lmvexport.export('a.png', 'a.tif', colour=True)\n"
        "lmvexport.export('a.png', 3)\n"
        "n: int = lmvexport.export_many(['a.png'], 'out')\n"
        "lmvexport.export(3, 'a.tif')\n"
        "import numpy\n"
        "lmvexport.export(numpy.zeros((4, 4), numpy.uint16), 'a.tif', resolution='high')\n"
        "lmvexport.export('a.png', 'a.tif', compress='zip')\n"
        "lmvexport.open('a.gif', page=1, background=(0, 0, 0))\n"
        "lmvexport.open('a.gif', background=(0, 0))\n")
    result = mypy(tmp_path, tmp_path / "misuse.py")
    assert result.returncode == 1
    lines = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert [line.split(":")[1] for line in lines] == ["2", "3", "4", "5", "6", "8", "9", "11"], result.stdout


def test_the_python_example_runs(lmvexport_module, tmp_path):
    from conftest import rgb_pixels
    from PIL import Image

    Image.fromarray(rgb_pixels()).save(tmp_path / "in.png")
    (tmp_path / "bad.png").write_text("not an image")
    result = subprocess.run([sys.executable, EXAMPLES[0], "in.png", "out", "bad.png"], capture_output=True,
                            text=True, cwd=tmp_path)
    assert result.returncode == 1, result.stderr  # bad.png failed, as it should
    assert "bad.png failed: not a kind of image file that is read (PNG, JPEG, TIFF, GIF, WebP, BMP or PNM) (status 6003)" in result.stdout
    assert {"rgb.tif", "grey.eps", "array.tif", "in_place.tif", "pillow.eps", "cmyk.eps", "in.tiff"} <= set(
        os.listdir(tmp_path / "out"))
