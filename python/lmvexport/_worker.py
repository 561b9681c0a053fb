"""One worker process of export_many, forked by it: it reads (source,
output, options) jobs from its pipe and answers each with (failure,),
failure being None or (status, words).
SIGINT and SIGTERM stay blocked; they are looked for at every progress
report of an export and between jobs, so a stopped export removes its
temporary file before the worker ends."""

import signal

from . import _batch

_STOP_SIGNALS = {signal.SIGINT, signal.SIGTERM}


def _stop_requested():
    return bool(_STOP_SIGNALS & signal.sigpending())


def _check_stop(done, total):
    if _stop_requested():
        raise KeyboardInterrupt


def serve(jobs, answers):
    """The worker's loop, until its pipe ends or it is told to stop; the
    exit status."""
    signal.pthread_sigmask(signal.SIG_BLOCK, _STOP_SIGNALS)
    import warnings

    warnings.simplefilter("ignore")  # the parent gets failures, as the command line's -q gives them
    while not _stop_requested():
        job = _batch._receive(jobs)
        if job is None or _stop_requested():
            break
        source, output, options = job
        try:
            failure = _batch._export_one(source, output, options, progress=_check_stop)
        except KeyboardInterrupt:
            break
        _batch._send(answers, (failure,))
    return 0
