"""export_many: many files exported with the same options, in worker
processes, as the command line's batch mode (lmvexport -o DIR -j N) does.

Each worker is a child of this process made by fork(), as the command
line makes its workers, so it starts at once with the package imported
(the fork waits for an export another thread runs, so the child starts
with the library between exports); it
takes one file at a time over a pipe and answers with the failure, if any
(_worker.serve). The workers keep SIGINT and SIGTERM blocked and look for
them at every progress report of an export and between files: an export
they stop removes its temporary file, so an interrupt leaves the finished
outputs and nothing else."""

import os
import pickle
import selectors
import signal
import struct

from . import _lmvexport
from . import _options

_LENGTH = struct.Struct("<I")
_ERR_ARGUMENT = _lmvexport.LMV_ERR_ARGUMENT


def _output_name(out_dir, source, ext):
    stem = os.path.splitext(os.path.basename(source))[0]
    return os.path.join(out_dir, "%s.%s" % (stem, ext))


def _failure_of(exception):
    """(status, words) of an export that raised."""
    from . import ExportError

    if isinstance(exception, ExportError):
        return exception.status, exception.words
    return _ERR_ARGUMENT, str(exception)


def _export_one(source, output, options, progress=None):
    """None, or (status, words) for a failed export."""
    from . import ExportError, export

    try:
        export(source, output, progress=progress, **options)
    except (ExportError, ValueError, TypeError, OSError) as e:
        return _failure_of(e)
    return None


def _send(stream, message):
    data = pickle.dumps(message, protocol=pickle.HIGHEST_PROTOCOL)
    stream.write(_LENGTH.pack(len(data)) + data)
    stream.flush()


def _receive_exactly(stream, count):
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def _receive(stream):
    head = _receive_exactly(stream, _LENGTH.size)
    if head is None:
        return None
    body = _receive_exactly(stream, _LENGTH.unpack(head)[0])
    return None if body is None else pickle.loads(body)


def export_many(sources, out_dir, *, jobs=None, ext=None, progress=None, **options):
    """Exports every source (a path) to out_dir/NAME.EXT (NAME: the source's
    file name without its extension) with the same options as export(), in
    jobs worker processes (default: the processors; jobs=1 exports in turn
    in this process). ext defaults to the format word in lower case, or
    tif. progress(done, total) is called in this process as files finish.

    Returns the failures as a list of (source, status, words), in the order
    of sources; an empty list means every file was exported. A file whose
    worker process ended during its export (killed, crashed) has status 0
    and the command line's words for it. Two sources
    that would give one output name, and bad options, raise ValueError or
    TypeError before anything is written. KeyboardInterrupt stops the
    workers (each removes the file it was writing) and is raised again.
    """
    sources = [_options.path(s, "source") for s in sources]
    out_dir = _options.path(out_dir, "out_dir")
    if not os.path.isdir(out_dir):
        raise ValueError("out_dir %s: not a folder" % out_dir)
    values = _options.checked(options, "export_many")
    if ext is None:
        ext = values["format"].lower() if values["format"] else "tif"
    elif not isinstance(ext, str):
        raise TypeError("ext must be a str, not %s" % type(ext).__name__)
    ext = ext[1:] if ext.startswith(".") else ext
    if not ext or "/" in ext:
        raise ValueError("bad extension %r" % ext)
    if values["format"] is None:
        from . import _format_from_extension

        if _format_from_extension("x." + ext) is None:
            raise ValueError("cannot tell the format from the extension '%s': give format=" % ext)
    if jobs is None:
        jobs = max(1, min(os.cpu_count() or 1, 1024))
    jobs = _options.whole(jobs, "jobs", 1, 1024)
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable, not %s" % type(progress).__name__)
    outputs = [_output_name(out_dir, s, ext) for s in sources]
    seen = {}
    for source, output in zip(sources, outputs):
        if output in seen:
            raise ValueError("%s and %s would both be exported to %s" % (seen[output], source, output))
        seen[output] = source
    work = list(zip(sources, outputs))
    results = [None] * len(work)
    if not work:
        return []
    if jobs == 1 or len(work) == 1:
        for index, (source, output) in enumerate(work):
            results[index] = _export_one(source, output, options)
            if progress is not None:
                progress(index + 1, len(work))
    else:
        _run_workers(work, options, min(jobs, len(work)), results, progress)
    return [(source, *failure) for (source, _), failure in zip(work, results) if failure is not None]


class _Worker:
    """A forked worker: its pid and the two ends of its pipes."""

    def __init__(self, siblings):
        from_parent, to_child = os.pipe()  # (read end, write end)
        from_child, to_parent = os.pipe()
        from . import _lmvexport

        pid = _lmvexport._fork()  # os.fork(), at a moment no other thread is exporting
        if pid == 0:  # the child: serves jobs, and never returns into the caller's code
            code = 1
            try:
                for worker in siblings:  # their pipes stay the parent's: EOF must reach each worker
                    worker.stdin.close()
                    worker.stdout.close()
                os.close(to_child)
                os.close(from_child)
                from . import _worker

                code = _worker.serve(os.fdopen(from_parent, "rb"), os.fdopen(to_parent, "wb"))
            finally:
                os._exit(code)
        os.close(from_parent)
        os.close(to_parent)
        self.pid = pid
        self.returncode = None
        self.stdin = os.fdopen(to_child, "wb")
        self.stdout = os.fdopen(from_child, "rb", buffering=0)  # unbuffered: the selector sees every answer

    def poll(self):
        if self.returncode is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.returncode = os.waitstatus_to_exitcode(status)
        return self.returncode

    def wait(self):
        if self.returncode is None:
            self.returncode = os.waitstatus_to_exitcode(os.waitpid(self.pid, 0)[1])
        return self.returncode

    def send_signal(self, number):
        if self.returncode is None:
            os.kill(self.pid, number)


# Jobs a worker holds at once: the one it exports and the next, waiting in
# its pipe, so that it never waits for this process to be scheduled.
_QUEUED = 2


def _run_workers(work, options, count, results, progress):
    pending = list(range(len(work)))[::-1]  # popped from the end: in order
    busy = {}  # worker -> the indices it holds, the one it exports first
    workers = []
    done = 0
    selector = selectors.DefaultSelector()

    def give(worker):
        while pending and len(busy.setdefault(worker, [])) < _QUEUED:
            index = pending.pop()
            busy[worker].append(index)
            _send(worker.stdin, (work[index][0], work[index][1], options))

    def start():
        worker = _Worker(workers)
        workers.append(worker)
        selector.register(worker.stdout, selectors.EVENT_READ, worker)
        give(worker)

    def replace(worker):
        selector.unregister(worker.stdout)
        workers.remove(worker)
        worker.stdin.close()
        worker.stdout.close()
        worker.wait()

    try:
        for _ in range(count):
            start()
        while any(busy.values()):
            for key, _ in selector.select():
                worker = key.data
                answer = _receive(worker.stdout)  # (failure,): None or (status, words)
                held = busy.pop(worker)
                if answer is None:  # the worker ended: the file it was on failed, a new one takes its place
                    replace(worker)
                    if not held:  # between files: nothing of its own failed
                        if pending:
                            start()
                        continue
                    index = held.pop(0)
                    pending.extend(reversed(held))  # not started: they go to the others
                    code = worker.returncode
                    results[index] = (0, "the worker exporting it ended before the export did (%s)"
                                      % ("signal %d" % -code if code < 0 else "exit status %d" % code))
                    if pending:
                        start()
                else:
                    index = held.pop(0)
                    busy[worker] = held
                    results[index] = answer[0]
                    give(worker)
                done += 1
                if progress is not None:
                    progress(done, len(work))
        for worker in workers:
            worker.stdin.close()
        for worker in workers:
            worker.wait()
            worker.stdout.close()
    except BaseException:
        # Interrupted (or failed): every worker stops, its export removing
        # its temporary file, before the exception goes on.
        for worker in workers:
            if worker.poll() is None:
                worker.send_signal(signal.SIGTERM)
            try:
                worker.stdin.close()
            except OSError:
                pass
        for worker in workers:
            worker.wait()
            worker.stdout.close()
        raise
    finally:
        selector.close()
