"""The export keywords, one row each: the keyword, its default, how a value
is checked, and the command line's spelling of it. export(), export_many()
and the tests read this one table; a new command-line option is one row
here (and the line that hands it to the export in _lmvexport)."""

import operator
import os

from . import _lmvexport

_INT32_MAX = 2**31 - 1
_UINT32_MAX = 2**32 - 1

# The rendering intents by name, in ICC numbering, as the command line takes them.
INTENTS = tuple(_lmvexport._intent_names())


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


# The compression schemes, as the command line's table has them: (kind,
# scheme, module word, whether the module needs an output it can seek in).
SCHEMES = tuple(tuple(row) for row in _lmvexport._compression_schemes())
_SCHEME_NAMES = ("none",) + tuple(dict.fromkeys(row[1] for row in SCHEMES))


def _scheme(value, what):
    if not isinstance(value, str):
        raise TypeError("%s must be a str, not %s" % (what, type(value).__name__))
    if value not in _SCHEME_NAMES:
        raise ValueError("%s must be one of %s, not %r" % (what, ", ".join(_SCHEME_NAMES), value))
    return value


def _colour(value, what):
    if isinstance(value, (str, bytes)):
        raise TypeError("%s must be (red, green, blue), not %s" % (what, type(value).__name__))
    try:
        levels = tuple(value)
    except TypeError:
        raise TypeError("%s must be (red, green, blue), not %s" % (what, type(value).__name__)) from None
    if len(levels) != 3:
        raise ValueError("%s must be (red, green, blue), three numbers from 0 to 255, not %d values"
                         % (what, len(levels)))
    return tuple(whole(v, "%s %s" % (what, n), 0, 255) for v, n in zip(levels, ("red", "green", "blue")))


def module_word(kind, scheme):
    """The word of the module that writes kind compressed by scheme: kind
    itself for "none", None when kind has no such scheme."""
    if scheme == "none":
        return kind
    for row in SCHEMES:
        if row[0] == kind and row[1] == scheme:
            return row[2]
    return None


def word_seeks(word):
    """Whether the module of word needs an output it can seek in."""
    return any(row[2] == word and row[3] for row in SCHEMES)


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
    # Not given: the density the file (or a Pillow image's dpi) states, else 300.
    Option("resolution", None, _numbers(1, _INT32_MAX), _valued("--resolution")),
    Option("auto_orient", True, flag, lambda value: [] if value else ["--no-auto-orient"]),
    Option("compress", "none", _scheme, _valued("--compress")),
    # An image file's: given to export() with its path, bytes or file object, or to open().
    Option("page", None, _numbers(0, _INT32_MAX), _valued("--page")),
    Option("background", None, _colour, _valued("--background", lambda c: ",".join(map(str, c)))),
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
    """Every keyword with its checked value (the default where not given
    or None); TypeError for a keyword that is not in the table."""
    for name in options:
        if name not in BY_NAME:
            raise TypeError("%s() got an unexpected keyword argument %r" % (caller, name))
    values = {}
    for option in OPTIONS:
        value = options.get(option.name)
        values[option.name] = option.default if value is None else option.check(value, option.name)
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
    scheme = values["compress"]
    if module_word(word, scheme) is None:
        offered = [row[1] for row in SCHEMES if row[0] == word]
        if offered:
            return "compress %s: %s offers none, %s" % (scheme, word, ", ".join(offered))
        return "compress %s: only TIF and EPS output can be compressed" % scheme
    if scheme != "none" and values["ycc"]:
        return "compress %s: the YCbCr TIFF (ycc) is written uncompressed only" % scheme
    if values["profile"] is None and (values["intent"] is not None or values["bpc"]):
        return ("%s needs profile: it chooses how the CMYK output profile is used"
                % ("intent" if values["intent"] is not None else "bpc"))
    plain_tiff = word == "TIF" and not values["cmyk"] and not values["ycc"]
    if values["profile"] is None and values["input_profile"] is not None and not plain_tiff:
        return "input_profile needs profile, or an RGB or colour-mapped TIFF that carries it"
    return None
