# The public interface of lmvexport, for type checkers. The keywords of
# export() and export_many() are the rows of lmvexport._options.OPTIONS, in
# its order (tests/python/test_typing.py keeps the two in step).
import os
from typing import Any, Callable, Dict, Iterable, List, Literal, Optional, Protocol, Sequence, Tuple, Union

import numpy

__version__: str
__all__: List[str]

class _Readable(Protocol):
    def read(self, size: int = ..., /) -> bytes: ...

class _Writable(Protocol):
    def write(self, data: bytes, /) -> Any: ...

_Path = Union[str, "os.PathLike[str]"]
_Region = Tuple[int, int, int, int]
_Intent = Literal["perceptual", "relative", "saturation", "absolute"]
_Progress = Callable[[int, int], object]
_Compress = Literal["none", "deflate", "lzw", "packbits", "flate", "rle"]
_Colour = Tuple[int, int, int]

class _PillowImage(Protocol):
    # What export() reads of a PIL.Image.Image.
    @property
    def mode(self) -> str: ...
    @property
    def size(self) -> Tuple[int, int]: ...
    info: Dict[str, Any]
    def tobytes(self, *args: Any) -> bytes: ...

Source = Union[_Path, bytes, bytearray, memoryview, _Readable, "Image", "numpy.ndarray[Any, Any]", _PillowImage]
Output = Union[_Path, _Writable]

class SourceWarning(UserWarning): ...

class ExportError(Exception):
    status: int
    words: str
    filename: str
    message: str
    errno: int
    strerror: str
    def __init__(self, filename: str, status: int, words: str, os_errno: Optional[int] = ...) -> None: ...

class Image:
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def format(self) -> Literal["grey", "rgb", "ycc", "palette", "unknown"]: ...
    @property
    def palette(self) -> Optional[List[Tuple[int, int, int]]]: ...
    @property
    def info(self) -> Optional[bytes]: ...
    @property
    def pages(self) -> int: ...
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Image": ...
    def __exit__(self, *exc: object) -> None: ...

def export(
    source: Source,
    output: Output,
    *,
    progress: Optional[_Progress] = ...,
    format: Optional[str] = ...,
    cmyk: bool = ...,
    ycc: bool = ...,
    grey: bool = ...,
    region: Optional[Sequence[int]] = ...,
    resolution: Optional[int] = ...,
    auto_orient: bool = ...,
    compress: _Compress = ...,
    page: Optional[int] = ...,
    background: Optional[_Colour] = ...,
    profile: Optional[_Path] = ...,
    transform: Optional[int] = ...,
    input_profile: Optional[_Path] = ...,
    intent: Optional[_Intent] = ...,
    bpc: bool = ...,
    ignore_embedded_profile: bool = ...,
    embed_profile: bool = ...,
    copyright_dir: Optional[_Path] = ...,
    sync: bool = ...,
) -> None: ...

def export_many(
    sources: Iterable[_Path],
    out_dir: _Path,
    *,
    jobs: Optional[int] = ...,
    ext: Optional[str] = ...,
    progress: Optional[_Progress] = ...,
    format: Optional[str] = ...,
    cmyk: bool = ...,
    ycc: bool = ...,
    grey: bool = ...,
    region: Optional[Sequence[int]] = ...,
    resolution: Optional[int] = ...,
    auto_orient: bool = ...,
    compress: _Compress = ...,
    page: Optional[int] = ...,
    background: Optional[_Colour] = ...,
    profile: Optional[_Path] = ...,
    transform: Optional[int] = ...,
    input_profile: Optional[_Path] = ...,
    intent: Optional[_Intent] = ...,
    bpc: bool = ...,
    ignore_embedded_profile: bool = ...,
    embed_profile: bool = ...,
    copyright_dir: Optional[_Path] = ...,
    sync: bool = ...,
) -> List[Tuple[str, int, str]]: ...

def open(path: _Path, *, page: Optional[int] = ..., background: Optional[_Colour] = ...) -> Image: ...

def new_array(height: int, width: int, channels: Literal[1, 3] = ...) -> "numpy.ndarray[Any, numpy.dtype[numpy.uint8]]": ...
