"""One worker process of export_many (python -m lmvexport._worker): it
reads (source, output, options) jobs from standard input and answers each
with (failure,) on standard output, failure being None or (status, words).
SIGINT and SIGTERM stay blocked; they are looked for at every progress
report of an export and between jobs, so a stopped export removes its
temporary file before the worker ends."""

import signal
import sys

from . import _batch

_STOP_SIGNALS = {signal.SIGINT, signal.SIGTERM}


def _stop_requested():
    return bool(_STOP_SIGNALS & signal.sigpending())


def _check_stop(done, total):
    if _stop_requested():
        raise KeyboardInterrupt


def _worker():
    signal.pthread_sigmask(signal.SIG_BLOCK, _STOP_SIGNALS)
    import warnings

    warnings.simplefilter("ignore")  # the parent gets failures, as the command line's -q
    stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
    sys.stdout = sys.stderr  # nothing else may write into the answers
    while not _stop_requested():
        job = _batch._receive(stdin)
        if job is None or _stop_requested():
            break
        source, output, options = job
        try:
            failure = _batch._export_one(source, output, options, progress=_check_stop)
        except KeyboardInterrupt:
            break
        _batch._send(stdout, (failure,))
    return 0


if __name__ == "__main__":
    sys.exit(_worker())
