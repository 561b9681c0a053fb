#!/usr/bin/env python3
"""Exports every image of a folder with a Dask cluster, one task per image.

    dask_batch.py FOLDER OUT --scheduler ADDRESS|local [export options]

Each image FOLDER/NAME.EXT (PNG, JPEG, TIFF or binary PNM) becomes OUT/NAME.tif
(OUT/NAME.eps for the format word EPS) through lmvexport.export, with the
options of the command line. With --scheduler local the script starts a
cluster of --workers processes on this machine; with the address of a
running dask-scheduler it sends the tasks there, to dask-worker processes
that see FOLDER and OUT at the same paths (shared storage). Each worker
should run one thread (dask-worker --nthreads 1): the library exports one
image at a time per process, so more threads only wait. A failed task is not
retried. At the end a summary names every file that failed; the exit status
is 1 when any failed, 2 on a usage error.

On one machine, lmvexport.export_many(sources, out_dir, jobs=N, **options)
does the same without a cluster: it runs the exports in N worker processes
of its own and returns the failures as (source, status, words).

Many machines:
    dask-scheduler --port 8786                              # on one machine
    dask-worker tcp://HOST:8786 --nthreads 1 --nworkers 8   # on every machine
    dask_batch.py /shared/scans /shared/tiff --scheduler tcp://HOST:8786 --cmyk
"""

import argparse
import os
import sys
import time
from typing import Any, Dict, List, Optional, Sequence, Tuple

IMAGE_SUFFIXES = {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".pnm", ".ppm", ".pgm"}


def export_one(source: str, output: str, options: Dict[str, Any]) -> Optional[str]:
    """The task: one export. Returns None, or the failure's words; only a
    crash of the worker itself reaches the client as an exception."""
    import lmvexport

    try:
        lmvexport.export(source, output, **options)
    except lmvexport.ExportError as e:
        return "%s (status %d)" % (e.words, e.status)
    except (OSError, ValueError, TypeError) as e:
        return str(e)
    return None


def region(text: str) -> Tuple[int, int, int, int]:
    try:
        corners = tuple(int(v) for v in text.split(","))
    except ValueError:
        corners = ()
    if len(corners) != 4:
        raise argparse.ArgumentTypeError("bad region '%s': give LEFT,TOP,RIGHT,BOTTOM" % text)
    return corners[0], corners[1], corners[2], corners[3]


def parse_arguments(argv: Sequence[str]) -> Tuple[argparse.ArgumentParser, argparse.Namespace]:
    parser = argparse.ArgumentParser(
        prog="dask_batch.py", description="Export every image of FOLDER into OUT with a Dask cluster.")
    parser.add_argument("folder", metavar="FOLDER")
    parser.add_argument("out", metavar="OUT")
    parser.add_argument("--scheduler", required=True, metavar="ADDRESS|local",
                        help="a dask-scheduler's address, or local for a cluster on this machine")
    parser.add_argument("--workers", type=int, default=os.cpu_count(), metavar="N",
                        help="worker processes of the local cluster (default: one per core)")
    group = parser.add_argument_group("export options (as the command line's)")
    group.add_argument("-f", "--format", metavar="WORD", help="format word (default TIF)")
    group.add_argument("--cmyk", action="store_true")
    group.add_argument("--ycc", action="store_true")
    group.add_argument("--grey", "--gray", action="store_true")
    group.add_argument("-r", "--region", type=region, metavar="L,T,R,B")
    group.add_argument("--resolution", type=int, default=300, metavar="DPI")
    group.add_argument("--profile", metavar="ICC")
    group.add_argument("--transform", type=int, metavar="ID")
    group.add_argument("--input-profile", metavar="ICC")
    group.add_argument("--intent", choices=("perceptual", "relative", "saturation", "absolute"))
    group.add_argument("--bpc", action="store_true")
    group.add_argument("--ignore-embedded-profile", action="store_true")
    group.add_argument("--no-embed-profile", action="store_true")
    group.add_argument("--copyright-dir", metavar="DIR")
    group.add_argument("--sync", action="store_true")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    return parser, args


def export_options(args: argparse.Namespace) -> Dict[str, Any]:
    options = {"format": args.format or "TIF", "cmyk": args.cmyk, "ycc": args.ycc, "grey": args.grey,
               "region": args.region, "resolution": args.resolution, "profile": args.profile,
               "transform": args.transform, "input_profile": args.input_profile, "intent": args.intent,
               "bpc": args.bpc, "ignore_embedded_profile": args.ignore_embedded_profile,
               "embed_profile": not args.no_embed_profile, "copyright_dir": args.copyright_dir,
               "sync": args.sync}
    return options


def plan(folder: str, out: str, word: str) -> List[Tuple[str, str]]:
    """(source, output) for every image of folder, in name order. Two
    sources of one name stem (a.png, a.jpg) keep their suffix in the
    output's name (a.png.tif, a.jpg.tif)."""
    suffix = ".eps" if word == "EPS" else ".tif"
    names = sorted(n for n in os.listdir(folder)
                   if not n.startswith(".") and os.path.splitext(n)[1].lower() in IMAGE_SUFFIXES
                   and os.path.isfile(os.path.join(folder, n)))
    stems = [os.path.splitext(n)[0] for n in names]
    jobs: List[Tuple[str, str]] = []
    for name, stem in zip(names, stems):
        base = stem if stems.count(stem) == 1 else name
        jobs.append((os.path.join(folder, name), os.path.join(out, base + suffix)))
    return jobs


def connect(args: argparse.Namespace) -> Tuple[Any, Any]:
    """A client of the cluster and, for a local one, the cluster."""
    import dask
    from distributed import Client, LocalCluster

    # A task whose worker died is not handed to another one.
    dask.config.set({"distributed.scheduler.allowed-failures": 0})
    if args.scheduler == "local":
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        return Client(cluster), cluster
    client = Client(args.scheduler)
    threads = {w.get("nthreads", 1) for w in client.scheduler_info().get("workers", {}).values()}
    if any(t > 1 for t in threads):
        print("dask_batch: note: workers run %s threads; one export runs at a time per process, "
              "so start them with --nthreads 1" % max(threads), file=sys.stderr)
    return client, None


def run(args: argparse.Namespace) -> int:
    from distributed import as_completed

    options = export_options(args)
    jobs = plan(args.folder, args.out, options["format"])
    os.makedirs(args.out, exist_ok=True)
    client, cluster = connect(args)
    try:
        start = time.monotonic()
        futures: Dict[Any, str] = {}
        for source, output in jobs:
            future = client.submit(export_one, source, output, options, pure=False, retries=0)
            futures[future] = source
        failed: List[Tuple[str, str]] = []
        for future in as_completed(futures):
            source = futures[future]
            if future.status == "error":
                failed.append((source, "the worker failed: %r" % future.exception()))
                continue
            words = future.result()
            if words is not None:
                failed.append((source, words))
        seconds = time.monotonic() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    exported = len(jobs) - len(failed)
    print("dask_batch: exported %d of %d images into %s in %.2f s" % (exported, len(jobs), args.out, seconds))
    if failed:
        print("dask_batch: %d failed:" % len(failed))
        for source, words in sorted(failed):
            print("  %s: %s" % (source, words))
    return 1 if failed else 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser, args = parse_arguments(sys.argv[1:] if argv is None else argv)
    if not os.path.isdir(args.folder):
        parser.error("FOLDER %s is not a folder" % args.folder)
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
