"""Export images to TIFF files (RGB, colour-mapped, CMYK, YCbCr; uncompressed
or compressed) and Encapsulated PostScript files (RGB, grey, CMYK) through
the export library.

    import lmvexport
    lmvexport.export("scan.png", "scan.tif")                  # a file
    lmvexport.export(array, "print.tif", cmyk=True)           # a NumPy array
    with lmvexport.open("scan.jpg") as image:                  # an image held open
        lmvexport.export(image, "ycc.tif", ycc=True)
    failures = lmvexport.export_many(paths, "tiffs", jobs=8)   # many files, in worker processes

Keywords mean what the command line's options mean (``lmvexport --help``;
the table is lmvexport._options.OPTIONS), give the same bytes, and the same
combinations are refused. Failures raise ExportError with the command
line's words and status code; the source library's warnings about a file
are issued as SourceWarning. One export runs at a time in the process; the
interpreter lock is released while it runs.
"""

import errno
import os
import stat
import sys

from . import _lmvexport
from . import _options
from ._version import __version__

__all__ = ["export", "export_many", "open", "new_array", "Image", "ExportError", "SourceWarning", "__version__"]

SourceWarning = _lmvexport.SourceWarning

_VARIANT_PLAIN, _VARIANT_CMYK, _VARIANT_YCC = (_lmvexport.LMV_VARIANT_PLAIN, _lmvexport.LMV_VARIANT_CMYK,
                                              _lmvexport.LMV_VARIANT_YCC)

_ERR_ARGUMENT = _lmvexport.LMV_ERR_ARGUMENT
_ERR_CREATE = _lmvexport.LMV_ERR_CREATE
_ERR_LOAD = _lmvexport.LMV_ERR_LOAD
_ERR_ENTRY = _lmvexport.LMV_ERR_ENTRY
_ERR_WRITE = _lmvexport.LMV_ERR_WRITE
_ERR_CMS = _lmvexport.LMV_ERR_CMS
_SRC_ERR_ARGUMENT = _lmvexport.SRC_ERR_ARGUMENT
_SRC_ERR_OPEN = _lmvexport.SRC_ERR_OPEN
_SRC_ERR_RECT = _lmvexport.SRC_ERR_RECT
_SRC_ERR_UNSUPPORTED = _lmvexport.SRC_ERR_UNSUPPORTED
_QXM_ERR_PROFILE = _lmvexport.QXM_ERR_PROFILE
_QXM_ERR_SOURCE_PROFILE = _lmvexport.QXM_ERR_SOURCE_PROFILE

class ExportError(Exception):
    """An export or an image that failed, with the library's status.

    ``status`` is the status code, ``words`` what the command line prints for
    it, ``filename`` the file it concerns; ``str()`` is the command line's
    error line without the program name. Failures of a file are also
    OSError with ``errno``: a file that does not exist is a
    FileNotFoundError (ENOENT), one that may not be read or made a
    PermissionError, a full device an OSError with ENOSPC. A region or
    format word that the export refuses before writing anything is also
    ValueError.
    """

    def __init__(self, filename, status, words, os_errno=None):
        message = "%s: %s (status %d)" % (filename, words, status)
        super().__init__(message)
        self.message = message
        self.status = status
        self.words = words
        self.filename = filename
        if os_errno:  # the system's reason, where one is known
            self.errno = os_errno
            self.strerror = os.strerror(os_errno)

    def __str__(self):
        return self.message


class _FileExportError(ExportError, OSError):
    __doc__ = ExportError.__doc__


class _MissingFileExportError(_FileExportError, FileNotFoundError):
    __doc__ = ExportError.__doc__


class _DeniedExportError(_FileExportError, PermissionError):
    __doc__ = ExportError.__doc__


class _ArgumentExportError(ExportError, ValueError):
    __doc__ = ExportError.__doc__


_FILE_STATUSES = {_ERR_CREATE, _ERR_WRITE, _SRC_ERR_OPEN, _ERR_CMS + _QXM_ERR_PROFILE,
                  _ERR_CMS + _QXM_ERR_SOURCE_PROFILE}
_ARGUMENT_STATUSES = {_ERR_ARGUMENT, _SRC_ERR_RECT}


def _error(filename, status, detail="", os_errno=None):
    words = _lmvexport._status_words(status) + detail
    if os_errno == errno.ENOENT:
        return _MissingFileExportError(filename, status, words, os_errno)
    if os_errno in (errno.EACCES, errno.EPERM):
        return _DeniedExportError(filename, status, words, os_errno)
    if status in _FILE_STATUSES or os_errno:
        return _FileExportError(filename, status, words, os_errno)
    if status in _ARGUMENT_STATUSES:
        return _ArgumentExportError(filename, status, words, os_errno)
    return ExportError(filename, status, words, os_errno)


def _reading_errno(path):
    """Why path cannot be opened for reading, as an errno; None when it can."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
    except OSError as e:
        return e.errno
    os.close(fd)
    return None


class Image(_lmvexport.Image):
    """An image held open in the source-image library, from open().

    ``width`` and ``height`` (of the image upright, as export() turns it by
    default), ``pages`` (of the file), ``format`` ('grey', 'rgb' or 'palette'),
    ``palette`` (a list of (red, green, blue) or None) and ``info`` (the
    360-byte information record as bytes, or None). export() takes it as
    its source, any number of times. Close it with close() or a with block.
    """

    _identity = None  # (device, inode) of the file it was opened from
    _density = None   # the dots per inch its source carried, where export() heeds it
    _density_warning = None  # what is said of that density when a TIFF takes it

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        if self.closed:
            return "<lmvexport.Image closed>"
        return "<lmvexport.Image %dx%d %s>" % (self.width, self.height, self.format)


def _format_from_extension(name):
    """The format word the extension of name stands for (the command line's
    table and rule), or None. The name goes as bytes, into which any str
    encodes."""
    return _lmvexport._format_from_extension(name.encode("utf-8", "surrogatepass"))


def _is_array(value):
    numpy = sys.modules.get("numpy")  # an array exists only once NumPy is imported
    return numpy is not None and isinstance(value, numpy.ndarray)


def _pillow_image_class():
    pil = sys.modules.get("PIL.Image")
    return getattr(pil, "Image", None) if pil is not None else None


_WHITE = (255, 255, 255)


def _over(colour, alpha, background):
    """Colour samples (uint8, ... x C) composited by alpha (uint8, ...) over
    background (a level, or C levels), rounded to the nearest level as the
    source library composites a file's alpha."""
    import numpy

    a = alpha.astype(numpy.uint32)[..., None] if colour.ndim == alpha.ndim + 1 else alpha.astype(numpy.uint32)
    under = numpy.asarray(background, dtype=numpy.uint32)
    mixed = colour.astype(numpy.uint32) * a + under * (255 - a) + 127
    return (mixed // 255).astype(numpy.uint8)


def _eight_bit(array):
    """The samples of a uint8, uint16 (rounded to the nearest of 256
    levels) or bool array as uint8."""
    import numpy

    if array.dtype == numpy.uint8:
        return array
    if array.dtype == numpy.bool_:
        return array.astype(numpy.uint8) * numpy.uint8(255)
    if array.dtype == numpy.uint16:
        return ((array.astype(numpy.uint32) * 255 + 32895) >> 16).astype(numpy.uint8)
    raise TypeError("an array source must be of dtype uint8, uint16 or bool, not %s" % array.dtype)


def _pixels_of_array(array, background=_WHITE):
    """(kind, uint8 rows) for an array of 1 to 4 channels: grey, grey and
    alpha, RGB, RGB and alpha; alpha is composited over background (red,
    green, blue), grey and alpha giving RGB over a colour that is not grey."""
    if array.ndim == 3 and array.shape[2] == 1:
        array = array[:, :, 0]
    if array.ndim == 2:
        return "grey", _eight_bit(array)
    if array.ndim != 3 or array.shape[2] not in (2, 3, 4):
        raise ValueError("an array source must be H x W (grey) or H x W x C with C 1 to 4 (grey, grey and alpha, "
                         "RGB, RGB and alpha), not %s" % " x ".join(str(n) for n in array.shape))
    samples = _eight_bit(array)
    channels = array.shape[2]
    if channels == 2 and background[0] == background[1] == background[2]:
        return "grey", _over(samples[:, :, 0], samples[:, :, 1], background[0])
    if channels == 2:
        import numpy

        grey = samples[:, :, 0]
        return "rgb", _over(numpy.stack((grey, grey, grey), axis=-1), samples[:, :, 1], background)
    if channels == 4:
        return "rgb", _over(samples[:, :, :3], samples[:, :, 3], background)
    return "rgb", samples


def _image_of_pixels(kind, rows):
    import numpy

    height, width = rows.shape[0], rows.shape[1]
    if width == 0 or height == 0:
        raise ValueError("an array source must hold at least one pixel")
    image = Image()
    buffer = _pixmap_buffer(rows)
    if buffer is not None:
        return image, image._open_buffer(buffer, kind, width, height)
    rows = numpy.ascontiguousarray(rows)  # no copy when the rows already lie one after another
    return image, image._create(rows, kind, width, height)


def _from_array(array, background=_WHITE):
    return _image_of_pixels(*_pixels_of_array(array, background))


def _from_pillow(picture, background=_WHITE):
    """An Image of a Pillow image of any common mode, with the profile and
    the density it carries; alpha is composited over background."""
    import numpy

    mode = picture.mode
    width, height = picture.size
    transparency = picture.info.get("transparency")
    if mode in ("RGB", "L") and transparency is not None:
        # a colour (or level) that stands for transparent, as a PNG's tRNS
        picture = picture.convert("RGBA" if mode == "RGB" else "LA")
        mode = picture.mode
    if mode == "P":
        palette = list(picture.getpalette() or [])
        count = min(len(palette) // 3, 256)
        palette = palette[:count * 3]
        if transparency is not None:
            # the entries composited, the indexes kept, as the source
            # library reads a palette file with transparent entries
            if isinstance(transparency, int):
                alpha = [0 if i == transparency else 255 for i in range(count)]
            else:
                alpha = list(bytes(transparency)[:count]) + [255] * max(0, count - len(transparency))
            palette = [(c * a + background[i % 3] * (255 - a) + 127) // 255
                       for i, (c, a) in enumerate(zip(palette, (alpha[j // 3] for j in range(count * 3))))]
        image = Image()
        status = image._create(picture.tobytes(), "palette", width, height, bytes(palette))
    elif mode == "RGB":
        image = Image()
        status = image._create(picture.tobytes(), "rgb", width, height)
    elif mode == "L":
        image = Image()
        status = image._create(picture.tobytes(), "grey", width, height)
    else:
        if mode == "1":
            array = numpy.asarray(picture.convert("L"))
        elif mode in ("I;16", "I;16L", "I;16B", "I;16N"):
            array = numpy.asarray(picture).astype(numpy.uint16)
        elif mode == "I":
            array = numpy.clip(numpy.asarray(picture), 0, 65535).astype(numpy.uint16)
        elif mode in ("LA", "RGBA"):
            array = numpy.asarray(picture)
        elif mode == "La":
            array = numpy.asarray(picture.convert("LA"))
        elif mode in ("PA", "RGBa"):
            array = numpy.asarray(picture.convert("RGBA"))
        elif mode in ("CMYK", "YCbCr", "LAB", "HSV", "RGBX"):
            array = numpy.asarray(picture.convert("RGB"))
        else:
            raise ValueError("a Pillow image in mode %s cannot be exported (convert it to RGB or L first)" % mode)
        image, status = _from_array(array, background)
    if status == 0:
        profile = picture.info.get("icc_profile")
        if profile:
            status = image._set_icc_profile(bytes(profile))
        dpi = picture.info.get("dpi")
        try:
            density, down = int(round(float(dpi[0]))), int(round(float(dpi[1])))
        except (TypeError, ValueError, IndexError, OverflowError):
            density = down = 0
        if 0 < density <= _options._INT32_MAX:
            image._density = density
            if down != density:  # as the command line warns of a file's
                image._density_warning = ("its pixel density differs across (%d dpi) and down (%d dpi); the TIFF "
                                          "gets %d dpi" % (density, down, density))
    return image, status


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

    height = _options.whole(height, "height", 1, 32767)
    width = _options.whole(width, "width", 1, 32767)
    if channels not in (1, 3):
        raise ValueError("channels must be 1 (grey) or 3 (RGB), not %r" % (channels,))
    buffer = _lmvexport._PixmapBuffer(height * width * channels)
    array = numpy.frombuffer(buffer, dtype=numpy.uint8, count=height * width * channels)
    return array.reshape((height, width, 3) if channels == 3 else (height, width))


def _is_path(value):
    return isinstance(value, (str, os.PathLike))


def _open_options(values):
    """The page and the background of the checked keywords, as _open_file takes them."""
    page = values.get("page")
    background = values.get("background")
    return -1 if page is None else page, list(background) if background is not None else []


def _open_refusal(image):
    """The library's words for what it refused, after the status's own."""
    return ": " + image._refusal if image._refusal else ""


def _open_path(path, values=None):
    """The Image of the file path (page and background from the checked
    keywords values), with the file's identity; raises ExportError (an
    OSError with the system's reason for a file that cannot be opened)."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
    except OSError as e:
        raise _error(path, _SRC_ERR_OPEN, os_errno=e.errno) from None
    try:
        st = os.fstat(fd)
        image = Image()
        # The library opens the very file this descriptor holds, so the
        # identity kept is the one of the file read.
        status = image._open_file("/proc/self/fd/%d" % fd, path, *_open_options(values or {}))
    finally:
        os.close(fd)
    if status:
        raise _error(path, status, _open_refusal(image))
    image._identity = (st.st_dev, st.st_ino)
    return image


def _open_data(chunks, name, values):
    """The Image of an encoded file (PNG, JPEG, TIFF, PNM) whose bytes
    chunks gives, held in an anonymous file that the library reads as a file."""
    fd = os.memfd_create("lmvexport-source", os.MFD_CLOEXEC)
    try:
        with os.fdopen(os.dup(fd), "wb") as spool:
            for chunk in chunks:
                spool.write(chunk)
        image = Image()
        status = image._open_file("/proc/self/fd/%d" % fd, name, *_open_options(values))
    finally:
        os.close(fd)
    if status:
        raise _error(name, status, _open_refusal(image))
    return image


def _chunks_of(reader):
    while True:
        chunk = reader.read(1 << 20)
        if not chunk:
            return
        if not isinstance(chunk, (bytes, bytearray, memoryview)):
            raise TypeError("a file object source must be opened in binary mode (its read gave %s)"
                            % type(chunk).__name__)
        yield chunk


def _source_name(obj, otherwise):
    name = getattr(obj, "name", None)
    return name if isinstance(name, str) and name else otherwise


def _source_image(source, values):
    """The Image to export from source, and whether export() made it. An
    image file (a path, bytes, a file object) is opened with the page and
    background keywords; pixels in memory take the background for their
    alpha and have no pages; an Image from open() had both chosen there."""
    if isinstance(source, _lmvexport.Image):
        if values["page"] is not None or values["background"] is not None:
            raise ValueError("page and background are chosen when the image is opened: give them to open()")
        return source, False
    if _is_path(source):
        return _open_path(_options.path(source, "source"), values), True
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _open_data([source], "the bytes", values), True
    pillow = _pillow_image_class()
    in_memory = (pillow is not None and isinstance(source, pillow)) or _is_array(source)
    if in_memory and values["page"] is not None:
        raise ValueError("page applies to an image file (a path, bytes or a file object)")
    background = values["background"] or _WHITE
    if pillow is not None and isinstance(source, pillow):
        image, status = _from_pillow(source, background)
        what = "the Pillow image"
    elif _is_array(source):
        image, status = _from_array(source, background)
        what = "the array"
    elif callable(getattr(source, "read", None)):
        return _open_data(_chunks_of(source), _source_name(source, "the file object"), values), True
    else:
        raise TypeError("source must be a path, bytes, a file object, a NumPy array, a Pillow image or an "
                        "lmvexport.Image, not %s" % type(source).__name__)
    if status:
        raise _error(what, status)
    image._name = what
    return image, True


def _region_refusal(output, region, width, height):
    """The error for a region the export cannot serve, found before any
    file exists, as the command line words it; None for a good region."""
    left, top, right, bottom = region
    w, h = right - left, bottom - top
    if not (w > 0 and h > 0 and w % 4 == 0 and h % 4 == 0):
        return _error(output, _ERR_ARGUMENT, _lmvexport._region_size_detail(w, h))
    if left < 0 or top < 0 or right > width or bottom > height:
        return _error(output, _SRC_ERR_RECT, _lmvexport._region_outside_detail(left, top, right, bottom, width, height))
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


def _identity(path):
    try:
        st = os.stat(path)
    except OSError:
        return None
    return st.st_dev, st.st_ino


def _flush(fd):
    """fsync, where the file has a device to flush to."""
    try:
        os.fsync(fd)
    except OSError as e:
        if e.errno not in (errno.EINVAL, errno.EROFS):
            raise


class _Output:
    """How an export reaches output, as the command line writes it: into a
    new temporary sibling ".NAME.lmvexport-XXXXXX" that is renamed over the
    file only after success, with the replaced file's owner and permission
    bits (set at the rename, so a read-only file is replaced as the command
    line replaces it); in place where a rename means nothing (a device, a
    FIFO) or where no sibling can be made."""

    def __init__(self, output, sync):
        self.output = output
        self.sync = sync
        self.target = _follow_links(output)
        self.temporary = None
        self.mode = None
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
            candidate = os.path.join(folder, ".%s.lmvexport-%s" % (name, os.urandom(3).hex()))
            try:
                # A replaced file's bits come at the rename: a read-only one
                # must still be writable while the export writes it.
                fd = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC | os.O_NOFOLLOW,
                             0o600 if st is not None else 0o666)
            except FileExistsError:
                continue
            except OSError as e:
                if st is None and e.errno == errno.ENOENT:  # no such folder: the library's own words
                    raise _error(output, _ERR_CREATE, os_errno=e.errno) from None
                if st is None or e.errno in (errno.EACCES, errno.EPERM, errno.EROFS):
                    return  # in place, as a plain redirection would write it
                raise _error(output, _ERR_CREATE, ": the temporary file %s cannot be made: %s"
                             % (candidate, e.strerror), os_errno=e.errno) from None
            try:
                if st is not None:
                    self.mode = stat.S_IMODE(st.st_mode)
                    if (st.st_uid, st.st_gid) != (os.geteuid(), os.getegid()):
                        try:
                            os.fchown(fd, st.st_uid, st.st_gid)
                        except OSError:
                            pass
            finally:
                os.close(fd)
            self.temporary = self.path = candidate
            return
        raise _error(output, _ERR_CREATE, ": no free temporary name beside it")

    def commit(self):
        if self.temporary is None:
            if self.sync:
                self._flush_file(self.target)
            return
        try:
            if self.mode is not None:
                os.chmod(self.temporary, self.mode)
        except OSError as e:
            raise _error(self.output, _ERR_CREATE, ": setting the mode of %s: %s" % (self.temporary, e.strerror),
                         os_errno=e.errno) from None
        if self.sync:
            self._flush_file(self.temporary)
        try:
            os.replace(self.temporary, self.target)
        except OSError as e:
            raise _error(self.output, _ERR_CREATE, ": the finished export cannot be renamed to %s: %s"
                         % (self.target, e.strerror), os_errno=e.errno) from None
        self.temporary = None
        if self.sync:
            try:
                fd = os.open(os.path.dirname(self.target) or ".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
                try:
                    _flush(fd)
                finally:
                    os.close(fd)
            except OSError as e:
                raise _error(self.output, _ERR_WRITE, ": flushing the folder to the device: %s" % e.strerror,
                             os_errno=e.errno) from None

    def _flush_file(self, path):
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
            try:
                _flush(fd)
            finally:
                os.close(fd)
        except OSError as e:
            raise _error(self.output, _ERR_WRITE, ": flushing to the device: %s" % e.strerror,
                         os_errno=e.errno) from None

    def abandon(self):
        """Removes the temporary file, or the file an export in place
        created; a file that was there before is left alone."""
        path = self.temporary if self.temporary is not None else None if self.existed else self.target
        self.temporary = None
        if path is not None:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass


def _export_detail(status, word, variant, region):
    if status == _ERR_ARGUMENT and region is not None:
        left, top, right, bottom = region
        w, h = right - left, bottom - top
        if not (w > 0 and h > 0 and w % 4 == 0 and h % 4 == 0):
            return _lmvexport._region_size_detail(w, h)
    if status == _ERR_ARGUMENT:
        return _lmvexport._unserved_word_detail(word)
    if status in (_ERR_LOAD, _ERR_ENTRY):
        return _lmvexport._module_detail(word, variant)
    return ""


def _run(image, path, output_name, word, values, progress):
    """One export of image into the file path; raises ExportError."""
    variant = _VARIANT_CMYK if values["cmyk"] else _VARIANT_YCC if values["ycc"] else _VARIANT_PLAIN
    resolution = values["resolution"]
    if resolution is None and image._density is not None:
        resolution = image._density
        if image._density_warning:
            import warnings

            warnings.warn("%s: %s" % (image._name or "the image", image._density_warning), SourceWarning, 2)
    colour = {name: values[name] for name in ("profile", "input_profile", "bpc", "ignore_embedded_profile",
                                              "embed_profile", "transform")}
    colour["intent"] = _options.INTENTS.index(values["intent"]) if values["intent"] is not None else None
    module = _options.module_word(word, values["compress"])
    status, subject, detail, os_errno = _lmvexport._export(
        image, path, word, module, variant, values["grey"],
        values["auto_orient"], values["region"], resolution or 0, values["transform"] or 0, colour,
        values["copyright_dir"], progress)
    if not status:
        return
    if subject:  # a profile, or the image itself
        if status in (_ERR_CMS + _QXM_ERR_PROFILE, _ERR_CMS + _QXM_ERR_SOURCE_PROFILE) and not detail:
            os_errno = _reading_errno(subject)
        raise _error(subject, status, detail, os_errno or None)
    # A source-library status means the image's rows could not be read
    # (damage past the header shows only then): it names the input.
    if _SRC_ERR_ARGUMENT <= status <= _SRC_ERR_UNSUPPORTED and status != _SRC_ERR_RECT:
        raise _error(image._name or "the image", status)
    raise _error(output_name, status, _export_detail(status, module, variant, values["region"]), os_errno or None)


def export(source, output, *, progress=None, **options):
    """Exports source, or the region (left, top, right, bottom) of it, into
    output.

    source is a path (str or os.PathLike) of a PNG, JPEG, TIFF, GIF, WebP, BMP or PNM
    file, such a file's bytes or a file object to read them from, a NumPy
    array (H x W grey, or H x W x C with C 1 to 4: grey, grey and alpha,
    RGB, RGB and alpha; uint8, uint16 rounded to 8 bits, or bool), a
    Pillow image of any common mode (its icc_profile the pixels' profile,
    its dpi the resolution), or an Image from open(). Alpha is composited
    over white, or background. output is a path, or a file object (anything
    with write) that is given the file's bytes once the export succeeded.

    The keywords are the command line's options (lmvexport._options.OPTIONS):
    format (by default from output's extension: .tif, .tiff, .eps), cmyk,
    ycc, grey, region, resolution (the density the file or a Pillow image
    states, else 300), auto_orient (True: upright as the file's orientation
    says; False: as stored, a TIFF then carrying the orientation), compress
    ('none'; TIFF: 'deflate', 'lzw', 'packbits'; EPS: 'flate', 'rle'), page
    and background (for an image file; an Image from open() had them chosen
    there), profile, transform, input_profile, intent ('perceptual',
    'relative', 'saturation', 'absolute'), bpc, ignore_embedded_profile,
    embed_profile (True), copyright_dir and sync. progress(done, total) is called as rows
    are written (total: the rows plus ten); an exception it raises stops
    the export, which then leaves no file, and is raised again here.

    A path is written beside output under a temporary name and renamed over
    output (the file a symbolic link names) only once the export has
    succeeded; a device or a FIFO, or a folder where no file can be made, is
    written in place. Bad arguments raise TypeError or ValueError before
    anything is written; failures raise ExportError.
    """
    values = _options.checked(options)
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable, not %s" % type(progress).__name__)
    writer = None
    if _is_path(output) or isinstance(output, bytes):
        output_name = _options.path(output, "output")
    elif callable(getattr(output, "write", None)):
        writer = output
        output_name = _source_name(output, "the file object")
    else:
        raise TypeError("output must be a path (str or os.PathLike) or a file object, not %s"
                        % type(output).__name__)
    word = values["format"]
    if word is None:
        word = _format_from_extension(output_name) if writer is None or output_name != "the file object" else None
        if word is None:
            raise ValueError("cannot tell the format from '%s' (use .tif, .tiff or .eps, or give format=)"
                             % output_name)
    refusal = _options.combination_refusal(values, word)
    if refusal is not None:
        raise ValueError(refusal)
    if _is_path(source) and writer is None:
        same = _identity(_options.path(source, "source"))
        if same is not None and same == _identity(_follow_links(output_name)):
            raise ValueError("output is the input file: %s" % output_name)

    image, owned = _source_image(source, values)
    try:
        if values["region"] is not None:
            refusal = _region_refusal(output_name, values["region"], *_size(image, values["auto_orient"]))
            if refusal is not None:
                raise refusal
        if writer is not None:
            _export_to_writer(image, writer, output_name, word, values, progress)
            return
        if image._identity is not None and image._identity == _identity(_follow_links(output_name)):
            raise ValueError("output is the input file: %s" % output_name)
        target = None
        done = False
        try:
            target = _Output(output_name, values["sync"])
            if target.temporary is None and _options.word_seeks(_options.module_word(word, values["compress"])) \
                    and not _is_regular(target.path):
                # a device or a FIFO: the module goes back to its strip
                # tables, so the file is made aside and then written on
                with _open_for_writing(target.path, output_name) as sink:
                    _export_to_writer(image, sink, output_name, word, values, progress)
            else:
                _run(image, target.path, output_name, word, values, progress)
            target.commit()
            done = True
        finally:
            if not done and target is not None:
                target.abandon()
    finally:
        if owned:
            image.close()


def _size(image, upright):
    """The image's width and height, upright or as its rows are stored."""
    if not upright and 5 <= image._stored_orientation <= 8:
        return image.height, image.width
    return image.width, image.height


def _is_regular(path):
    try:
        return stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return False


def _open_for_writing(path, output_name):
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CLOEXEC | os.O_NOCTTY)
    except OSError as e:
        raise _error(output_name, _ERR_CREATE, os_errno=e.errno) from None
    return os.fdopen(fd, "wb")


def _export_to_writer(image, writer, output_name, word, values, progress):
    """The export into an unlinked temporary file, whose bytes then go to
    writer: the same bytes as the file export, and none on failure."""
    import shutil
    import tempfile

    with tempfile.TemporaryFile() as spool:
        _run(image, "/proc/self/fd/%d" % spool.fileno(), output_name, word, values, progress)
        spool.seek(0)
        shutil.copyfileobj(spool, writer, 1 << 20)
    if values["sync"]:  # as far as the object reaches a file
        if callable(getattr(writer, "flush", None)):
            writer.flush()
        try:
            fd = writer.fileno()
        except (AttributeError, OSError, ValueError):
            return
        _flush(fd)


def open(path, *, page=None, background=None):
    """Opens the image file path (PNG, JPEG, TIFF, GIF, WebP, BMP or PNM)
    and returns it as an Image; raises ExportError when it cannot be read (a
    FileNotFoundError or PermissionError too where the file cannot be
    opened). page picks the page of a multi-page TIFF or the frame of an
    animated GIF (from 0; by default the first, with a warning that counts
    them); background is the (red, green, blue) that alpha is composited
    over (white by default). Image.pages tells how many the file holds."""
    values = {name: None if value is None else _options.BY_NAME[name].check(value, name)
              for name, value in (("page", page), ("background", background))}
    return _open_path(_options.path(path, "path"), values)


from ._batch import export_many  # noqa: E402  (it uses export)
