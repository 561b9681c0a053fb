"""The build backend of the lmvexport Python package (PEP 517), for
``pip install .`` and ``pip wheel .`` from a checkout.

It needs nothing from a package index: it drives the project's own CMake
build with the system's CMake, compiler and pybind11, installs it into a
staging folder and packs the package with the libraries and modules it
loads into a wheel:

    lmvexport/                    the Python half, the stub, py.typed
    lmvexport/_lmvexport*.so      the native half, which finds ...
    lmvexport/_libs/*.so          ... the export driver, the source-image
                                  library, the format modules, qxapi32
                                  and the codec module through $ORIGIN/_libs
    lmvexport-VERSION.dist-info/  METADATA, WHEEL, RECORD

Settings (pip's --config-settings KEY=VALUE, or the environment):
    build-dir  LMV_WHEEL_BUILD_DIR  the CMake build folder (default:
                                    build-wheel/ in the checkout, kept, so a
                                    second install rebuilds only what changed)
    prebuilt   LMV_WHEEL_PREBUILT   a build folder that is already built:
                                    packed as it is, not configured or built
    jobs       CMAKE_BUILD_PARALLEL_LEVEL  parallel build jobs
"""

import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

_SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
_NAME = "lmvexport"
_SUMMARY = "Export images to uncompressed TIFF and Encapsulated PostScript files"


def _version():
    with open(os.path.join(_SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(\s*lmvexport\s+VERSION\s+([0-9.]+)", f.read())
    if not match:
        raise RuntimeError("the project's version is not in CMakeLists.txt")
    return match.group(1)


def _setting(config_settings, key, variable):
    value = (config_settings or {}).get(key)
    return value if value else os.environ.get(variable) or None


def _tag():
    interpreter = "cp%d%d" % sys.version_info[:2]
    abi = "cp%d%d%s" % (sys.version_info[0], sys.version_info[1], getattr(sys, "abiflags", ""))
    platform = re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())
    return "%s-%s-%s" % (interpreter, abi, platform)


def _run(command):
    print("lmvexport build:", " ".join(command), file=sys.stderr, flush=True)
    subprocess.run(command, check=True, stdout=sys.stderr)


def _build(config_settings):
    """The built CMake folder to pack."""
    prebuilt = _setting(config_settings, "prebuilt", "LMV_WHEEL_PREBUILT")
    if prebuilt:
        return os.path.abspath(prebuilt)
    folder = os.path.abspath(_setting(config_settings, "build-dir", "LMV_WHEEL_BUILD_DIR")
                             or os.path.join(_SOURCE, "build-wheel"))
    _run(["cmake", "-S", _SOURCE, "-B", folder, "-DCMAKE_BUILD_TYPE=Release", "-DLMV_BUILD_TESTS=OFF",
          "-DPython3_EXECUTABLE=%s" % sys.executable])
    jobs = _setting(config_settings, "jobs", "CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)
    _run(["cmake", "--build", folder, "-j", jobs])
    return folder


def _find(stage, name):
    for root, _, files in os.walk(stage):
        if name in files:
            return root
    raise RuntimeError("the install gave no %s" % name)


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (arcname, digest, len(data))


def _metadata(version):
    return ("Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\nRequires-Python: >=3.9\n"
            "Description-Content-Type: text/plain\n\n"
            "The lmvexport image export library and its Python module: TIFF (RGB, colour-mapped,\n"
            "CMYK, YCbCr) and EPS (RGB, grey, CMYK) from files, NumPy arrays and Pillow images.\n"
            "NumPy and Pillow are used when present; the package needs neither.\n"
            % (_NAME, version, _SUMMARY))


def _dist_info(version):
    return "%s-%s.dist-info" % (_NAME, version)


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    version = _version()
    folder = os.path.join(metadata_directory, _dist_info(version))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata(version))
    with open(os.path.join(folder, "WHEEL"), "w", encoding="utf-8") as f:
        f.write(_wheel_file())
    return _dist_info(version)


def _wheel_file():
    return "Wheel-Version: 1.0\nGenerator: lmvexport_backend\nRoot-Is-Purelib: false\nTag: %s\n" % _tag()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    build = _build(config_settings)
    with tempfile.TemporaryDirectory(prefix="lmvexport-wheel-") as stage:
        _run(["cmake", "--install", build, "--prefix", stage])
        package = _find(stage, "__init__.py")
        if os.path.basename(package) != _NAME:
            raise RuntimeError("the install put the package into %s" % package)
        libdir = _find(stage, "liblmv4exp.so")
        files = []  # (name in the wheel, path)
        for name in sorted(os.listdir(package)):
            path = os.path.join(package, name)
            if os.path.isfile(path) and not name.endswith(".pyc"):
                files.append(("%s/%s" % (_NAME, name), path))
        for name in sorted(os.listdir(libdir)):
            path = os.path.join(libdir, name)
            if name.endswith(".so") and os.path.isfile(path):
                files.append(("%s/_libs/%s" % (_NAME, name), os.path.realpath(path)))
        wheel_name = "%s-%s-%s.whl" % (_NAME, version, _tag())
        info = _dist_info(version)
        record = []
        target = os.path.join(wheel_directory, wheel_name)
        with zipfile.ZipFile(target + ".part", "w", zipfile.ZIP_DEFLATED) as wheel:
            def add(arcname, data, mode=0o644):
                entry = zipfile.ZipInfo(arcname, date_time=(2020, 1, 1, 0, 0, 0))
                entry.external_attr = (0o100000 | mode) << 16
                entry.compress_type = zipfile.ZIP_DEFLATED
                wheel.writestr(entry, data)
                record.append(_record_line(arcname, data))

            for arcname, path in files:
                with open(path, "rb") as f:
                    add(arcname, f.read(), 0o755 if arcname.endswith(".so") else 0o644)
            add(info + "/METADATA", _metadata(version).encode())
            add(info + "/WHEEL", _wheel_file().encode())
            add(info + "/top_level.txt", (_NAME + "\n").encode())
            record.append(info + "/RECORD,,")
            wheel.writestr(zipfile.ZipInfo(info + "/RECORD", date_time=(2020, 1, 1, 0, 0, 0)),
                           "\n".join(record) + "\n")
        os.replace(target + ".part", target)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    """The checkout's sources as NAME-VERSION.tar.gz (build folders, outputs
    and version control left out)."""
    version = _version()
    base = "%s-%s" % (_NAME, version)

    def keep(info):
        parts = info.name.split("/")[1:]
        if parts and (parts[0].startswith("build") or parts[0] in (".git", "out")):
            return None
        if info.name.endswith(".pyc") or "__pycache__" in parts:
            return None
        return info

    name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as sdist:
        sdist.add(_SOURCE, arcname=base, filter=keep)
        info = _metadata(version).encode()
        entry = tarfile.TarInfo(base + "/PKG-INFO")
        entry.size = len(info)
        entry.mode = 0o644
        sdist.addfile(entry, io.BytesIO(info))
    return name
