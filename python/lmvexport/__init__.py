"""Export images to uncompressed TIFF (RGB, colour-mapped, CMYK, YCbCr) and
Encapsulated PostScript files (RGB, grey, CMYK) through the export library.

    import lmvexport
    lmvexport.export("scan.png", "scan.tif")                  # a file
    lmvexport.export(array, "print.tif", cmyk=True)           # H x W x 3 uint8 RGB
    with lmvexport.open("scan.jpg") as image:                  # an image held open
        lmvexport.export(image, "ycc.tif", ycc=True)

Options mean what the command line's options mean (``lmvexport --help``),
and the same combinations are refused. Failures raise ExportError with the
command line's words and status code; the source library's warnings about a
file are issued as SourceWarning. One export runs at a time in the
process; the interpreter lock is released while it runs.
"""

import errno
import operator
import os
import secrets
import stat
import sys

from . import _lmvexport
from ._version import __version__

__all__ = ["export", "open", "new_array", "Image", "ExportError", "SourceWarning", "__version__"]

SourceWarning = _lmvexport.SourceWarning

_INT32_MAX = 2**31 - 1
_UINT32_MAX = 2**32 - 1
_VARIANT_PLAIN, _VARIANT_CMYK, _VARIANT_YCC = 0, 1, 2

_ERR_ARGUMENT = 3001
_ERR_CREATE = 4001
_ERR_LOAD = 4002
_ERR_ENTRY = 4003
_ERR_WRITE = 4004
_ERR_CMS = 5000
_SRC_ERR_OPEN = 6002
_SRC_ERR_RECT = 6007
_QXM_ERR_PROFILE = 3


class ExportError(Exception):
    """An export or an image that failed, with the library's status.

    ``status`` is the status code, ``words`` what the command line prints for
    it, ``filename`` the file it concerns; ``str()`` is the command line's
    error line without the program name. Failures of a file (one that cannot
    be opened, created or written, or a profile that cannot be read) are
    also OSError; a region or format word that the export refuses before
    writing anything is also ValueError.
    """

    def __init__(self, filename, status, words, os_errno=None):
        message = "%s: %s (status %d)" % (filename, words, status)
        super().__init__(message)
        self.message = message
        self.status = status
        self.words = words
        self.filename = filename
        if os_errno is not None:  # the system's reason, where one is known
            self.errno = os_errno
            self.strerror = os.strerror(os_errno)

    def __str__(self):
        return self.message


class _FileExportError(ExportError, OSError):
    __doc__ = ExportError.__doc__


class _ArgumentExportError(ExportError, ValueError):
    __doc__ = ExportError.__doc__


_FILE_STATUSES = {_ERR_CREATE, _ERR_WRITE, _SRC_ERR_OPEN, _ERR_CMS + _QXM_ERR_PROFILE}
_ARGUMENT_STATUSES = {_ERR_ARGUMENT, _SRC_ERR_RECT}


def _error(filename, status, detail="", os_errno=None):
    words = _lmvexport._status_words(status) + detail
    if status in _FILE_STATUSES:
        return _FileExportError(filename, status, words, os_errno)
    if status in _ARGUMENT_STATUSES:
        return _ArgumentExportError(filename, status, words, os_errno)
    return ExportError(filename, status, words, os_errno)


class Image(_lmvexport.Image):
    """An image held open in the source-image library, from open().

    ``width``, ``height``, ``format`` ('grey', 'rgb' or 'palette'),
    ``palette`` (a list of (red, green, blue) or None) and ``info`` (the
    360-byte information record as bytes, or None). export() takes it as
    its source, any number of times. Close it with close() or a with block.
    """

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        if self.closed:
            return "<lmvexport.Image closed>"
        return "<lmvexport.Image %dx%d %s>" % (self.width, self.height, self.format)


def _fspath(value, what):
    try:
        path = os.fspath(value)
    except TypeError:
        raise TypeError("%s must be a path (str or os.PathLike), not %s" % (what, type(value).__name__)) from None
    path = os.fsdecode(path)
    if not path:
        raise ValueError("%s must not be empty" % what)
    if "\0" in path:
        raise ValueError("%s must not contain a NUL character" % what)
    return path


def _flag(value, what):
    if not isinstance(value, bool):
        raise TypeError("%s must be True or False, not %s" % (what, type(value).__name__))
    return value


def _whole(value, what, low, high):
    if isinstance(value, bool):
        raise TypeError("%s must be a whole number, not bool" % what)
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s must be a whole number, not %s" % (what, type(value).__name__)) from None
    if not low <= number <= high:
        raise ValueError("%s must lie within %d..%d, not %d" % (what, low, high, number))
    return number


def _region(region):
    if region is None:
        return None
    try:
        corners = tuple(region)
    except TypeError:
        raise TypeError("region must be a (left, top, right, bottom) tuple, not %s"
                        % type(region).__name__) from None
    if len(corners) != 4:
        raise ValueError("region must be (left, top, right, bottom), not %d values" % len(corners))
    names = ("left", "top", "right", "bottom")
    return tuple(_whole(c, "region " + n, -2**31, _INT32_MAX) for c, n in zip(corners, names))


def _format_from_extension(output):
    lower = output.lower()
    for suffix, word in ((".tif", "TIF"), (".tiff", "TIF"), (".eps", "EPS")):
        if len(lower) > len(suffix) and lower.endswith(suffix):
            return word
    return None


def _is_array(value):
    numpy = sys.modules.get("numpy")  # an array exists only once NumPy is imported
    return numpy is not None and isinstance(value, numpy.ndarray)


def _pillow_image_class():
    pil = sys.modules.get("PIL.Image")
    return getattr(pil, "Image", None) if pil is not None else None


def _from_pillow(picture):
    width, height = picture.size
    image = Image()
    if picture.mode == "RGB":
        status = image._create(picture.tobytes(), "rgb", width, height)
    elif picture.mode == "L":
        status = image._create(picture.tobytes(), "grey", width, height)
    elif picture.mode == "P":
        palette = picture.getpalette() or []
        count = min(len(palette) // 3, 256)
        status = image._create(picture.tobytes(), "palette", width, height, bytes(palette[:count * 3]))
    else:
        raise ValueError("a Pillow image must be in mode RGB, L or P, not %s (convert it first)" % picture.mode)
    return image, status


def _from_array(array):
    import numpy

    if array.dtype != numpy.uint8:
        raise TypeError("an array source must be of dtype uint8, not %s" % array.dtype)
    if array.ndim == 3 and array.shape[2] == 3:
        kind = "rgb"
    elif array.ndim == 2:
        kind = "grey"
    else:
        raise ValueError("an array source must be H x W x 3 (RGB) or H x W (grey), not %s"
                         % " x ".join(str(n) for n in array.shape))
    height, width = array.shape[0], array.shape[1]
    if width == 0 or height == 0:
        raise ValueError("an array source must hold at least one pixel")
    image = Image()
    buffer = _pixmap_buffer(array)
    if buffer is not None:
        return image, image._open_buffer(buffer, kind, width, height)
    rows = numpy.ascontiguousarray(array)  # no copy when the rows already lie one after another
    return image, image._create(rows, kind, width, height)


def _pixmap_buffer(array):
    """The pixmap buffer whose rows array is, from its start; or None."""
    if not array.flags.c_contiguous:
        return None
    base = array
    while base is not None and not isinstance(base, _lmvexport._PixmapBuffer):
        base = getattr(base, "obj", None) if isinstance(base, memoryview) else getattr(base, "base", None)
    if base is None or array.ctypes.data != base.address:
        return None
    return base


def new_array(height, width, channels=3):
    """A zeroed uint8 NumPy array of height x width x channels (3: RGB) or,
    with channels=1, height x width (grey), whose memory export() reads in
    place: fill it and export it, and its rows are never copied (any other
    array's rows are copied once)."""
    import numpy

    height = _whole(height, "height", 1, 32767)
    width = _whole(width, "width", 1, 32767)
    if channels not in (1, 3):
        raise ValueError("channels must be 1 (grey) or 3 (RGB), not %r" % (channels,))
    buffer = _lmvexport._PixmapBuffer(height * width * channels)
    array = numpy.frombuffer(buffer, dtype=numpy.uint8, count=height * width * channels)
    return array.reshape((height, width, 3) if channels == 3 else (height, width))


def _open_options(page, background):
    """page and background checked, as _open_file takes them."""
    page = -1 if page is None else _whole(page, "page", 0, _INT32_MAX)
    if background is None:
        return page, []
    try:
        colour = list(background)
    except TypeError:
        raise TypeError("background must be (red, green, blue), not %s" % type(background).__name__) from None
    if len(colour) != 3:
        raise ValueError("background must be (red, green, blue), three numbers from 0 to 255")
    return page, [_whole(v, "background", 0, 255) for v in colour]


def _open_path(path, page, background):
    page, colour = _open_options(page, background)
    image = Image()
    status = image._open_file(path, page, colour)
    if status:
        raise _error(path, status, ": " + image._refusal if image._refusal else "")
    return image


def _source_image(source, page=None, background=None):
    """The Image to export from source, whether export() made it, and the
    path of the file it came from (or None)."""
    if isinstance(source, _lmvexport.Image):
        if page is not None or background is not None:
            raise ValueError("page and background are chosen when the image is opened: give them to open()")
        return source, False, None
    if isinstance(source, (str, bytes, os.PathLike)):
        path = _fspath(source, "source")
        return _open_path(path, page, background), True, path
    if page is not None or background is not None:
        raise ValueError("page and background apply to an image file")
    pillow = _pillow_image_class()
    if pillow is not None and isinstance(source, pillow):
        image, status = _from_pillow(source)
        what = "the Pillow image"
    elif _is_array(source):
        image, status = _from_array(source)
        what = "the array"
    else:
        raise TypeError("source must be a path, a NumPy array, a Pillow image or an lmvexport.Image, not %s"
                        % type(source).__name__)
    if status:
        raise _error(what, status)
    return image, True, None


def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def _region_refusal(output, region, width, height):
    """The error for a region the export cannot serve, found before any
    file exists, as the command line words it; None for a good region."""
    left, top, right, bottom = region
    w, h = right - left, bottom - top
    if not (w > 0 and h > 0 and w % 4 == 0 and h % 4 == 0):
        return _error(output, _ERR_ARGUMENT, ": the region is %d x %d; its width and height must be positive "
                      "multiples of 4" % (w, h))
    if left < 0 or top < 0 or right > width or bottom > height:
        return _error(output, _SRC_ERR_RECT, ": %d,%d,%d,%d is not within the image's %d x %d"
                      % (left, top, right, bottom, width, height))
    return None


def _follow_links(path):
    """The file path names once every symbolic link on its last component
    is followed (a dangling link gives the file it would create)."""
    for _ in range(40):  # the kernel's own limit on a chain
        try:
            to = os.readlink(path)
        except OSError:
            return path
        path = to if os.path.isabs(to) else os.path.join(os.path.dirname(path), to)
    return path


class _Output:
    """How an export reaches output, as the command line writes it: into a
    new temporary sibling ".NAME.lmvexport-XXXXXX" that is renamed over the
    file only after success, with the replaced file's permission bits; in
    place where a rename means nothing (a device, a FIFO) or where no
    sibling can be made."""

    def __init__(self, output):
        self.output = output
        self.target = _follow_links(output)
        self.temporary = None
        try:
            st = os.lstat(self.target)
        except OSError:
            st = None
        self.existed = st is not None
        self.path = self.target
        if st is not None and not stat.S_ISREG(st.st_mode):
            return
        folder, name = os.path.split(self.target)
        for _ in range(100):
            candidate = os.path.join(folder, ".%s.lmvexport-%s" % (name, secrets.token_hex(3)))
            try:
                fd = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
            except FileExistsError:
                continue
            except OSError as e:
                if st is None or e.errno in (errno.EACCES, errno.EPERM, errno.EROFS):
                    return  # in place, as a plain redirection would write it
                raise _error(output, _ERR_CREATE, ": the temporary file %s cannot be made: %s"
                             % (candidate, e.strerror), os_errno=e.errno) from None
            try:
                if st is not None:
                    if (st.st_uid, st.st_gid) != (os.geteuid(), os.getegid()):
                        try:
                            os.fchown(fd, st.st_uid, st.st_gid)
                        except OSError:
                            pass
                    os.fchmod(fd, stat.S_IMODE(st.st_mode))
            finally:
                os.close(fd)
            self.temporary = self.path = candidate
            return
        raise _error(output, _ERR_CREATE, ": no free temporary name beside it")

    def commit(self):
        if self.temporary is None:
            return
        try:
            os.replace(self.temporary, self.target)
        except OSError as e:
            raise _error(self.output, _ERR_CREATE, ": the finished export cannot be renamed to %s: %s"
                         % (self.target, e.strerror), os_errno=e.errno) from None
        self.temporary = None

    def abandon(self):
        """Removes the temporary file, or the file an export in place
        created; a file that was there before is left alone."""
        path = self.temporary if self.temporary is not None else None if self.existed else self.target
        if path is not None:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass


def _export_detail(status, word, variant, region):
    if status == _ERR_ARGUMENT:
        return ": the format word %s cannot name a module, or its module refuses the image" % word
    if status in (_ERR_LOAD, _ERR_ENTRY):
        suffix = {_VARIANT_CMYK: " with --cmyk", _VARIANT_YCC: " with --ycc"}.get(variant, "")
        return ": %s for the format word %s%s" % (_lmvexport._module_file(word, variant), word, suffix)
    return ""


def export(source, output, *, format=None, cmyk=False, ycc=False, grey=False, region=None, resolution=300,
           profile=None, transform=None, copyright_dir=None, progress=None, page=None, background=None):
    """Exports source, or the region (left, top, right, bottom) of it, into
    the file output.

    source is a path (str or os.PathLike) of a PNG, JPEG, TIFF, GIF, WebP,
    BMP or PNM file (page: the page of a multi-page TIFF or the frame of an
    animated GIF, from 0, by default the first with a warning that counts
    them; background: the (red, green, blue) alpha is composited over,
    white by default), a NumPy array (H x W x 3 uint8 RGB, or H x W uint8 grey), a Pillow
    image (mode RGB, L, or P with its palette) or an Image from open().
    format is the format word ('TIF', 'EPS' or a third-party module's word),
    by default from output's extension (.tif, .tiff, .eps). cmyk, ycc and
    grey choose the output kind; profile (a CMYK ICC profile's path) and
    transform (a colour transform's number) imply cmyk. resolution is the
    dots per inch written into TIFF files; copyright_dir the folder where the
    YCbCr module looks for the copyright file that the image names.
    progress(done, total) is called as rows are written (total: the rows
    plus ten for the finishing steps); an exception it raises stops the
    export, which then leaves no file, and is raised again here.

    The file is written beside output under a temporary name and renamed
    over output (the file a symbolic link names) only once the export has
    succeeded, so a failed export leaves output as it was; a device or a
    FIFO, or a folder where no file can be made, is written in place. Bad arguments raise TypeError or ValueError
    before anything is written; failures raise ExportError.
    """
    output = _fspath(output, "output")
    if format is None:
        word = _format_from_extension(output)
        if word is None:
            raise ValueError("cannot tell the format from '%s' (use .tif, .tiff or .eps, or give format=)" % output)
    elif isinstance(format, str):
        if not format:
            raise ValueError("format must not be empty")
        word = format
    else:
        raise TypeError("format must be a str, not %s" % type(format).__name__)
    cmyk, ycc, grey = _flag(cmyk, "cmyk"), _flag(ycc, "ycc"), _flag(grey, "grey")
    corners = _region(region)
    resolution = _whole(resolution, "resolution", 1, _INT32_MAX)
    transform_id = 0 if transform is None else _whole(transform, "transform", 0, _UINT32_MAX)
    profile_path = None if profile is None else _fspath(profile, "profile")
    folder = None if copyright_dir is None else _fspath(copyright_dir, "copyright_dir")
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable, not %s" % type(progress).__name__)
    if profile_path is not None and transform is not None:
        raise ValueError("profile and transform both name the transform; give one")
    wants_cmyk = cmyk or profile_path is not None or transform is not None
    if wants_cmyk and ycc:
        raise ValueError("CMYK (cmyk, profile, transform) and ycc exclude each other")
    variant = _VARIANT_CMYK if wants_cmyk else _VARIANT_YCC if ycc else _VARIANT_PLAIN
    if isinstance(source, (str, bytes, os.PathLike)):
        if _same_file(_fspath(source, "source"), output):
            raise ValueError("output is the input file: %s" % output)

    image, owned, _ = _source_image(source, page, background)
    try:
        if corners is not None:
            refusal = _region_refusal(output, corners, image.width, image.height)
            if refusal is not None:
                raise refusal
        target = _Output(output)
        done = False
        try:
            status, stage = _lmvexport._export(image, target.path, word, variant, grey, corners, resolution,
                                               transform_id, profile_path, folder, progress)
            if status:
                if stage == "profile":
                    raise _error(profile_path, status)
                raise _error(output, status, _export_detail(status, word, variant, corners))
            target.commit()
            done = True
        finally:
            if not done:
                target.abandon()
    finally:
        if owned:
            image.close()


def open(path, *, page=None, background=None):
    """Opens the image file path (PNG, JPEG, TIFF, GIF, WebP, BMP or PNM)
    and returns it as an Image; raises ExportError when it cannot be read.
    page picks the page of a multi-page TIFF or the frame of an animated
    GIF (from 0; by default the first, with a warning that counts them);
    background is the (red, green, blue) that alpha is composited over
    (white by default). Image.pages tells how many the file holds."""
    return _open_path(_fspath(path, "path"), page, background)
