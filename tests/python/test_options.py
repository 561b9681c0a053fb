"""Every keyword of the option table gives the command line's bytes for the
same option, and the table holds every option of the command line that
means something for one export."""

import os
import re
import subprocess

import pytest
from PIL import Image

from conftest import CLI, CMYK_PROFILE, RGB_PROFILE, read, rgb_pixels, run_cli

# Keywords to try, for each row of the table (with what they need beside
# them), and the output's suffix. The command line's arguments come from the
# table's own spellings.
SAMPLES = {
    "format": [({"format": "TIF"}, ".out"), ({"format": "EPS"}, ".out")],
    "cmyk": [({"cmyk": True}, ".tif"), ({"cmyk": True}, ".eps")],
    "ycc": [({"ycc": True}, ".tif")],
    "grey": [({"grey": True}, ".tif"), ({"grey": True}, ".eps")],
    "region": [({"region": (4, 8, 28, 20)}, ".tif")],
    "resolution": [({"resolution": 72}, ".tif")],
    "auto_orient": [({"auto_orient": False}, ".tif"), ({"auto_orient": False, "region": (4, 8, 28, 20)}, ".eps")],
    "compress": [({"compress": scheme}, ".tif") for scheme in ("none", "deflate", "lzw", "packbits")] +
                [({"compress": scheme}, ".eps") for scheme in ("flate", "rle")] +
                [({"compress": "lzw", "cmyk": True}, ".tif"), ({"compress": "deflate", "grey": True}, ".tif"),
                 ({"compress": "packbits", "profile": CMYK_PROFILE}, ".tif"),
                 ({"compress": "rle", "cmyk": True}, ".eps")],
    "page": [({"page": 0}, ".tif")],
    "background": [({"background": (40, 90, 200)}, ".tif")],
    "profile": [({"profile": CMYK_PROFILE}, ".tif"), ({"profile": CMYK_PROFILE}, ".eps")],
    "transform": [({"transform": 0}, ".tif")],
    "input_profile": [({"input_profile": RGB_PROFILE}, ".tif"),
                      ({"input_profile": RGB_PROFILE, "profile": CMYK_PROFILE}, ".tif")],
    "intent": [({"intent": name, "profile": CMYK_PROFILE}, ".tif")
               for name in ("perceptual", "relative", "saturation", "absolute")],
    "bpc": [({"bpc": True, "profile": CMYK_PROFILE}, ".tif"),
            ({"bpc": True, "intent": "relative", "profile": CMYK_PROFILE}, ".tif")],
    "ignore_embedded_profile": [({"ignore_embedded_profile": True}, ".tif"),
                                ({"ignore_embedded_profile": True, "profile": CMYK_PROFILE}, ".tif")],
    "embed_profile": [({"embed_profile": False}, ".tif"),
                      ({"embed_profile": False, "profile": CMYK_PROFILE}, ".tif")],
    "copyright_dir": [({"ycc": True, "copyright_dir": "."}, ".tif")],
    "sync": [({"sync": True}, ".tif")],
}

# The command line's options that have no keyword of export(): batch mode
# (export_many's own arguments), output on the terminal, and spellings.
CLI_ONLY = {"--output-dir", "--ext", "--jobs", "--keep-going", "--fail-fast", "--quiet", "--help", "--version",
            "--gray"}

CASES = [(name, keywords, suffix) for name, samples in SAMPLES.items() for keywords, suffix in samples]


@pytest.fixture(scope="module")
def carrying_profile(tmp_path_factory):
    """A PNG whose pixels are in Adobe RGB and say so (iCCP), at 150 dpi."""
    folder = tmp_path_factory.mktemp("profiled")
    with open(RGB_PROFILE, "rb") as f:
        profile = f.read()
    Image.fromarray(rgb_pixels()).save(folder / "a98.png", icc_profile=profile, dpi=(150, 150))
    return folder / "a98.png"


def test_the_table_holds_every_option_of_the_command_line(lmvexport_module):
    from lmvexport import _options

    assert set(SAMPLES) == {o.name for o in _options.OPTIONS}, "each row of the table needs a sample here"
    spellings = set()
    for samples in SAMPLES.values():
        for keywords, _ in samples:
            spellings |= {a for a in _options.command_line(keywords) if a.startswith("-")}
    spellings = {{"-f": "--format"}.get(s, s) for s in spellings}
    help_text = subprocess.run([CLI, "--help"], capture_output=True, text=True, check=True).stdout
    offered = set(re.findall(r"(--[a-z][a-z-]+)", help_text))
    assert offered - CLI_ONLY == spellings


@pytest.mark.parametrize("name,keywords,suffix", CASES,
                         ids=["%s-%d" % (c[0], i) for i, c in enumerate(CASES)])
@pytest.mark.parametrize("kind", ["path", "pillow"])
def test_keyword_gives_the_command_lines_bytes(lmvexport_module, carrying_profile, tmp_path, monkeypatch, name,
                                               keywords, suffix, kind):
    from lmvexport import _options

    monkeypatch.chdir(tmp_path)
    if "profile" in keywords or "input_profile" in keywords:
        if not (os.path.exists(CMYK_PROFILE) and os.path.exists(RGB_PROFILE)):
            pytest.skip("Ghostscript's profiles are not installed")
    run_cli(*_options.command_line(keywords), carrying_profile, "cli" + suffix)
    # A Pillow image's icc_profile and dpi stand for what the file carries.
    source = carrying_profile if kind == "path" else Image.open(carrying_profile)
    if kind == "pillow" and "page" in keywords:
        with pytest.raises(ValueError, match="page applies to an image file"):
            lmvexport_module.export(source, "py" + suffix, **keywords)
        return
    lmvexport_module.export(source, "py" + suffix, **keywords)
    assert read("py" + suffix) == read("cli" + suffix)
    assert sorted(os.listdir(".")) == ["cli" + suffix, "py" + suffix]


def test_a_pillow_images_density_is_its_resolution(lmvexport_module, carrying_profile, tmp_path):
    run_cli("--resolution", "150", carrying_profile, tmp_path / "cli.tif")
    lmvexport_module.export(Image.open(carrying_profile), tmp_path / "py.tif")
    assert read(tmp_path / "py.tif") == read(tmp_path / "cli.tif")
    assert Image.open(tmp_path / "py.tif").info["dpi"] == pytest.approx((150, 150))


def test_a_pillow_images_profile_is_embedded(lmvexport_module, carrying_profile, tmp_path):
    with open(RGB_PROFILE, "rb") as f:
        profile = f.read()
    picture = Image.fromarray(rgb_pixels())
    picture.info["icc_profile"] = profile
    lmvexport_module.export(picture, tmp_path / "py.tif")
    assert Image.open(tmp_path / "py.tif").info["icc_profile"] == profile
    lmvexport_module.export(Image.fromarray(rgb_pixels()), tmp_path / "plain.tif")
    assert "icc_profile" not in Image.open(tmp_path / "plain.tif").info


@pytest.mark.parametrize("keywords,words", [
    ({"intent": "relative"}, "intent needs profile"),
    ({"bpc": True}, "bpc needs profile"),
    ({"input_profile": RGB_PROFILE, "cmyk": True}, "input_profile needs profile"),
    ({"profile": CMYK_PROFILE, "transform": 0}, "give one"),
    ({"cmyk": True, "ycc": True}, "exclude each other"),
    ({"compress": "rle"}, "compress rle: TIF offers none, deflate, lzw, packbits"),
    ({"compress": "lzw", "format": "EPS"}, "compress lzw: EPS offers none, flate, rle"),
    ({"compress": "lzw", "format": "XYZ"}, "only TIF and EPS output can be compressed"),
    ({"compress": "deflate", "ycc": True}, "the YCbCr TIFF .ycc. is written uncompressed only"),
    ({"intent": "vivid", "profile": CMYK_PROFILE}, "intent must be one of"),
])
def test_combinations_the_command_line_refuses(lmvexport_module, tmp_path, keywords, words):
    from lmvexport import _options

    assert run_cli(*_options.command_line(keywords) if "vivid" not in keywords.values() else
                   ["--intent", "vivid", "--profile", CMYK_PROFILE], "in.png", tmp_path / "o.tif",
                   check=False).returncode == 2
    with pytest.raises(ValueError, match=words):
        lmvexport_module.export(rgb_pixels(), tmp_path / "o.tif", **keywords)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("keywords,error", [
    ({"colour": True}, TypeError),
    ({"sync": 1}, TypeError),
    ({"embed_profile": "no"}, TypeError),
    ({"intent": 1, "profile": CMYK_PROFILE}, ValueError),
    ({"input_profile": 3}, TypeError),
    ({"compress": "zip"}, ValueError),
    ({"compress": 3}, TypeError),
    ({"auto_orient": 0}, TypeError),
    ({"page": True}, TypeError),
    ({"background": "white"}, TypeError),
])
def test_bad_keywords(lmvexport_module, tmp_path, keywords, error):
    with pytest.raises(error):
        lmvexport_module.export(rgb_pixels(), tmp_path / "o.tif", **keywords)
    assert os.listdir(tmp_path) == []


def test_a_profile_that_does_not_describe_the_pixels_is_left_aside_with_a_warning(lmvexport_module, tmp_path):
    grey_profile = "/usr/share/color/icc/ghostscript/sgray.icc"
    if not os.path.exists(grey_profile):
        pytest.skip("Ghostscript's profiles are not installed")
    picture = Image.fromarray(rgb_pixels())
    with open(grey_profile, "rb") as f:
        picture.info["icc_profile"] = f.read()
    with pytest.warns(lmvexport_module.SourceWarning, match="does not describe its pixels and is left aside"):
        lmvexport_module.export(picture, tmp_path / "py.tif")
    lmvexport_module.export(Image.fromarray(rgb_pixels()), tmp_path / "plain.tif")
    assert read(tmp_path / "py.tif") == read(tmp_path / "plain.tif")


@pytest.mark.parametrize("keywords", [{"cmyk": True}, {"transform": 0}, {"cmyk": True, "compress": "lzw"},
                                      {"profile": CMYK_PROFILE}])
def test_a_cmyk_files_ink_goes_through_as_the_command_line_takes_it(lmvexport_module, tmp_path, keywords):
    """A CMYK TIFF that carries its profile: --cmyk passes its ink through
    with that profile, --transform 0 (a transform given) separates anew."""
    from lmvexport import _options

    if not os.path.exists(CMYK_PROFILE):
        pytest.skip("Ghostscript's profiles are not installed")
    with open(CMYK_PROFILE, "rb") as f:
        profile = f.read()
    Image.fromarray(rgb_pixels()).convert("CMYK").save(tmp_path / "ink.tif", icc_profile=profile)
    run_cli(*_options.command_line(keywords), tmp_path / "ink.tif", tmp_path / "cli.tif")
    lmvexport_module.export(tmp_path / "ink.tif", tmp_path / "py.tif", **keywords)
    assert read(tmp_path / "py.tif") == read(tmp_path / "cli.tif")


def test_a_given_transform_is_not_the_inks_pass_through(lmvexport_module, tmp_path):
    if not os.path.exists(CMYK_PROFILE):
        pytest.skip("Ghostscript's profiles are not installed")
    with open(CMYK_PROFILE, "rb") as f:
        profile = f.read()
    Image.fromarray(rgb_pixels()).convert("CMYK").save(tmp_path / "ink.tif", icc_profile=profile)
    lmvexport_module.export(tmp_path / "ink.tif", tmp_path / "kept.tif", cmyk=True)
    lmvexport_module.export(tmp_path / "ink.tif", tmp_path / "separated.tif", transform=0)
    assert Image.open(tmp_path / "kept.tif").info.get("icc_profile") == profile
    assert "icc_profile" not in Image.open(tmp_path / "separated.tif").info
