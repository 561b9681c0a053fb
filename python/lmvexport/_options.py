"""The export keywords, one row each: the keyword, its default, how a value
is checked, and the command line's spelling of it. export(), export_many()
and the tests read this one table; a new command-line option is one row
here (and the line that hands it to the export in _lmvexport)."""

import operator
import os

_INT32_MAX = 2**31 - 1
_UINT32_MAX = 2**32 - 1

# The rendering intents by name, in ICC numbering, as the command line takes them.
INTENTS = ("perceptual", "relative", "saturation", "absolute")


def path(value, what):
    """A path (str or os.PathLike) as a str."""
    if isinstance(value, bytes):
        value = os.fsdecode(value)
    try:
        text = os.fspath(value)
    except TypeError:
        raise TypeError("%s must be a path (str or os.PathLike), not %s" % (what, type(value).__name__)) from None
    text = os.fsdecode(text)
    if not text:
        raise ValueError("%s must not be empty" % what)
    if "\0" in text:
        raise ValueError("%s must not contain a NUL character" % what)
    return text


def flag(value, what):
    if not isinstance(value, bool):
        raise TypeError("%s must be True or False, not %s" % (what, type(value).__name__))
    return value


def whole(value, what, low, high):
    if isinstance(value, bool):
        raise TypeError("%s must be a whole number, not bool" % what)
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s must be a whole number, not %s" % (what, type(value).__name__)) from None
    if not low <= number <= high:
        raise ValueError("%s must lie within %d..%d, not %d" % (what, low, high, number))
    return number


def _word(value, what):
    if not isinstance(value, str):
        raise TypeError("%s must be a str, not %s" % (what, type(value).__name__))
    if not value:
        raise ValueError("%s must not be empty" % what)
    return value


def _region(value, what):
    try:
        corners = tuple(value)
    except TypeError:
        raise TypeError("%s must be a (left, top, right, bottom) tuple, not %s"
                        % (what, type(value).__name__)) from None
    if len(corners) != 4:
        raise ValueError("%s must be (left, top, right, bottom), not %d values" % (what, len(corners)))
    names = ("left", "top", "right", "bottom")
    return tuple(whole(c, "%s %s" % (what, n), -2**31, _INT32_MAX) for c, n in zip(corners, names))


def _intent(value, what):
    if value not in INTENTS:
        raise ValueError("%s must be one of %s, not %r" % (what, ", ".join(INTENTS), value))
    return value


def _numbers(low, high):
    return lambda value, what: whole(value, what, low, high)


def _switch(spelling):
    return lambda value: [spelling] if value else []


def _valued(spelling, shown=str):
    return lambda value: [spelling, shown(value)]


class Option:
    """One keyword: name, default (None: not given), check(value, name) ->
    the checked value, and cli(value) -> the command line's arguments for
    a value other than the default."""

    __slots__ = ("name", "default", "check", "cli")

    def __init__(self, name, default, check, cli):
        self.name, self.default, self.check, self.cli = name, default, check, cli


OPTIONS = (
    Option("format", None, _word, _valued("-f")),
    Option("cmyk", False, flag, _switch("--cmyk")),
    Option("ycc", False, flag, _switch("--ycc")),
    Option("grey", False, flag, _switch("--grey")),
    Option("region", None, _region, _valued("--region", lambda r: ",".join(map(str, r)))),
    # Not given: 300, or the density a Pillow image carries.
    Option("resolution", None, _numbers(1, _INT32_MAX), _valued("--resolution")),
    Option("profile", None, path, _valued("--profile")),
    Option("transform", None, _numbers(0, _UINT32_MAX), _valued("--transform")),
    Option("input_profile", None, path, _valued("--input-profile")),
    Option("intent", None, _intent, _valued("--intent")),
    Option("bpc", False, flag, _switch("--bpc")),
    Option("ignore_embedded_profile", False, flag, _switch("--ignore-embedded-profile")),
    Option("embed_profile", True, flag, lambda value: [] if value else ["--no-embed-profile"]),
    Option("copyright_dir", None, path, _valued("--copyright-dir")),
    Option("sync", False, flag, _switch("--sync")),
)

BY_NAME = {option.name: option for option in OPTIONS}


def checked(options, caller="export"):
    """Every keyword with its checked value (the default where not given);
    TypeError for a keyword that is not in the table."""
    for name in options:
        if name not in BY_NAME:
            raise TypeError("%s() got an unexpected keyword argument %r" % (caller, name))
    values = {}
    for option in OPTIONS:
        value = options.get(option.name, option.default)
        values[option.name] = value if value is None or value is option.default else option.check(value, option.name)
    return values


def command_line(options):
    """The command line's arguments for the given keywords."""
    values = checked(options)
    args = []
    for option in OPTIONS:
        value = values[option.name]
        if value is not None and value != option.default:
            args += option.cli(value)
    return args


def combination_refusal(values, word):
    """What the command line refuses in these options together, worded for
    keywords; None when they go together. Sets values["cmyk"] when a profile
    or a transform asks for CMYK."""
    if values["profile"] is not None and values["transform"] is not None:
        return "profile and transform both name the transform; give one"
    wants_cmyk = values["cmyk"] or values["profile"] is not None or values["transform"] is not None
    if wants_cmyk and values["ycc"]:
        return "CMYK (cmyk, profile, transform) and ycc exclude each other"
    values["cmyk"] = wants_cmyk
    if values["profile"] is None and (values["intent"] is not None or values["bpc"]):
        return ("%s needs profile: it chooses how the CMYK output profile is used"
                % ("intent" if values["intent"] is not None else "bpc"))
    plain_tiff = word == "TIF" and not values["cmyk"] and not values["ycc"]
    if values["profile"] is None and values["input_profile"] is not None and not plain_tiff:
        return "input_profile needs profile, or an RGB or colour-mapped TIFF that carries it"
    return None
