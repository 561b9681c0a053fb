#!/usr/bin/python3
"""Summary of a bench/run.sh run: per case and tool the median wall time over
every run of every round, the mean CPU time, the peak resident set, how many
times longer than lmvexport each tool takes, and the goals met or missed.

    summary.py WORK_DIR WIDTH HEIGHT FLOOR_SAME
"""
import glob
import json
import os
import statistics
import sys

work, width, height, floor_same = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
BLOCK_LIMIT = 1 << 20  # the source library's default block limit, which lmvexport keeps
MIB = 1 << 20

cases, labels, source = [], {}, {}
with open(os.path.join(work, "cases.tsv")) as f:
    for line in f:
        cid, size, label = line.rstrip("\n").split("\t", 2)
        cases.append(cid)
        labels[cid] = label
        source[cid] = int(size)


def slug(tool):
    return "".join(ch if ch.isalnum() or ch == "_" else "_" for ch in tool)


# results[case][tool slug] = {times, median, cpu_mean, rss, name}
results = {}
for cid in cases:
    results[cid] = {}
    for path in sorted(glob.glob(os.path.join(work, "json", cid + ".*.json"))):
        with open(path) as f:
            r = json.load(f)["results"][0]
        base = os.path.basename(path)[len(cid) + 1:]
        tool_slug = base.rsplit(".", 2)[0]
        entry = results[cid].setdefault(tool_slug, {"times": [], "cpu": []})
        entry["times"].extend(r["times"])
        entry["cpu"].append(r["user"] + r["system"])
    for tool_slug, entry in results[cid].items():
        entry["median"] = statistics.median(entry["times"])
        entry["cpu_mean"] = statistics.mean(entry["cpu"])
        mem = os.path.join(work, "mem", cid + "." + tool_slug)
        entry["rss"] = None
        size = os.path.join(work, "size", cid + "." + tool_slug)
        entry["size"] = int(open(size).read()) if os.path.exists(size) else None
        if os.path.exists(mem):
            text = open(mem).read().split()
            if text and text[-1].isdigit():
                entry["rss"] = int(text[-1]) * 1024  # KiB -> bytes

# Tool names as run.sh gives them (the slug is only for file names).
NAME_OF = {slug(n): n for n in
           ["lmvexport", "floor", "decode", "decode (lmvlib32)", "vips", "vips icc_transform", "vips copy (TIFF)", "gm",
            "imagemagick", "pamtotiff", "pillow", "tiffcp", "tifftopnm+pamtotiff", "pnmtops", "tificc -n",
            "xargs -P lmvexport", "gm mogrify", "hex EPS"]}
OURS = "lmvexport"
# Not peers: our floor writer, the decode alone, and tiffcp, which copies the
# strips of a TIFF into another without making an image of them.
REFERENCES = (OURS, "floor", "decode", "decode (lmvlib32)", "tiffcp", "hex_EPS")


def name(t):
    return NAME_OF.get(t, t)


def ms(seconds):
    return f"{seconds * 1000:.1f}" if seconds < 1 else f"{seconds * 1000:.0f}"


print()
print(f"## Side by side, whole process, fresh output files ({width} x {height} unless the case says)")
print()
print("Median wall time over all runs (tools taking turns); CPU = user + system, mean; "
      "x ours = the tool's median over lmvexport's (above 1: lmvexport is faster).")
load_path = os.path.join(work, "load")
if os.path.exists(load_path):
    start, end = (open(load_path).read().splitlines() + ["?", "?"])[:2]
    print(f"Load average (1, 5, 15 min) on {os.cpu_count()} processors: {start} when the timing began, "
          f"{end} when it ended.")
print()
print("| Case | Tool | Median ms | CPU ms | Peak RSS MiB | x ours | Output bytes |")
print("|---|---|---:|---:|---:|---:|---:|")
for cid in cases:
    res = results[cid]
    ours = res.get(OURS)
    order = sorted(res, key=lambda t: (t != OURS, t not in REFERENCES, res[t]["median"]))
    for t in order:
        e = res[t]
        ratio = f"{e['median'] / ours['median']:.2f}" if ours and t != OURS else ""
        rss = f"{e['rss'] / MIB:.1f}" if e["rss"] is not None else "?"
        size = f"{e['size']:,}" if e.get("size") is not None else ""
        print(f"| {labels[cid]} | {name(t)} | {ms(e['median'])} | {ms(e['cpu_mean'])} | {rss} | {ratio} | {size} |")


# ---- goals ------------------------------------------------------------------------
def med(cid, tool):
    e = results.get(cid, {}).get(slug(tool))
    return e["median"] if e else None


def fastest_peer(cid):
    peers = [(e["median"], t) for t, e in results.get(cid, {}).items() if t not in REFERENCES]
    return min(peers) if peers else (None, None)


checks = []


def note(what, ok, got):
    checks.append((what, ok, got))


def ran(cid):
    """Goals of cases that were not chosen are left out."""
    return cid in results


def lead(cid, tool, need):
    """lmvexport at least need times faster than tool (None: the fastest peer)."""
    if not ran(cid):
        return
    ours = med(cid, OURS)
    peer = med(cid, tool) if tool else fastest_peer(cid)[0]
    who = tool if tool else f"the fastest peer ({name(fastest_peer(cid)[1] or '-')})"
    what = f"{labels.get(cid, cid)}: >= {need}x faster than {who}"
    if ours is None or peer is None:
        note(what, None, "not run")
    else:
        note(what, peer / ours >= need, f"{peer / ours:.2f}x")


def within(cid, ref, most, extra=""):
    """lmvexport at most `most` times the reference's time."""
    if not ran(cid):
        return
    ours, r = med(cid, OURS), med(cid, ref)
    what = f"{labels.get(cid, cid)}: <= {most}x the {ref}{extra}"
    if ours is None or r is None:
        note(what, None, "not run")
    else:
        note(what, ours / r <= most, f"{ours / r:.2f}x ({ms(ours)} vs {ms(r)} ms)")


def peak(cid, bound, what):
    if not ran(cid):
        return
    e = results.get(cid, {}).get(OURS)
    if not e or e["rss"] is None:
        note(f"{labels.get(cid, cid)}: {what}", None, "not run")
    else:
        note(f"{labels[cid]}: {what} ({bound / MIB:.1f} MiB)", e["rss"] <= bound, f"{e['rss'] / MIB:.1f} MiB")


# The performance issue.
lead("rgb_tif", "vips", 2.0)
within("rgb_tif", "floor", 1.5, f" (same bytes: {floor_same})")
lead("grey_tif", "vips", 2.0)
within("grey_tif", "floor", 1.5)
lead("cmyk_tif", "vips icc_transform", 2.0)
for cid in ("rgb_eps", "grey_eps"):
    lead(cid, None, 2.5)
    within(cid, "floor", 1.2)
lead("cmyk_eps", "gm", 2.5)
if med("small_tif", OURS) is not None:
    note(f"{labels['small_tif']}: under 5 ms", med("small_tif", OURS) < 0.005, f"{ms(med('small_tif', OURS))} ms")
    lead("small_tif", "vips", 2.0)
for cid in cases:
    if cid in ("batch", "big_eps", "big_grey_eps", "big_deflate_tif") or cid.startswith("cam_") or results[cid].get(OURS) is None:
        continue
    peak(cid, source[cid] + 2 * BLOCK_LIMIT + 8 * MIB, "peak <= decoded source + 2 x block limit + 8 MiB")
# Colour management: the CMYK goal with an input profile and another intent.
lead("icc_tif", "vips icc_transform", 2.0)
# The source library: decoding while the export runs, in bounded memory.
within("png_tif", "decode", 1.1, " alone")
lead("png_tif", "vips", 1.0)
lead("jpg_tif", "vips", 1.3)
within("palpng_tif", "decode", 1.1, " alone")
lead("palpng_tif", "pillow", 1.4)
for cid in ("big_eps", "big_grey_eps"):
    if cid in results:
        peak(cid, 64 * MIB, "peak <= 64 MiB")
# A camera's photo (8256 x 5504 JPEG) into every kind, streamed.
lead("cam_rgb_tif", "vips", 2.0)
lead("cam_cmyk_tif", "vips icc_transform", 2.5)
for cid in cases:
    if cid.startswith("cam_"):
        peak(cid, 64 * MIB, "peak <= 64 MiB")
# Compression: faster than vips, files no larger.
def smaller(cid, tool, most):
    """lmvexport's file at most `most` times the tool's."""
    if not ran(cid):
        return
    ours, other = results[cid].get(OURS), results[cid].get(slug(tool))
    what = f"{labels.get(cid, cid)}: file <= {most}x {name(slug(tool))}'s"
    if not ours or not other or ours.get("size") is None or other.get("size") is None:
        note(what, None, "not run")
    else:
        r = ours["size"] / other["size"]
        note(what, r <= most, f"{r:.3f}x ({ours['size']:,} vs {other['size']:,} bytes)")


lead("deflate_tif", "vips", 5.0)
smaller("deflate_tif", "vips", 1.05)
lead("lzw_tif", "vips", 3.0)
smaller("lzw_tif", "vips", 1.05)
smaller("flate_eps", "hex EPS", 0.5)
if "big_deflate_tif" in results:
    peak("big_deflate_tif", 64 * MIB, "peak <= 64 MiB")
# The CMYK table and the decoders at their own speed: the goals of the
# second round of performance work.
lead("cmyk_tif", "vips icc_transform", 3.5)
lead("cmyk_eps", "gm", 4.0)
lead("png_tif", "vips", 1.5)
lead("palpng_tif", "pillow", 2.0)
lead("jpg_tif", "vips", 1.8)
within("jpg_tif", "decode", 1.1, " alone")
lead("rgb_tif", "vips", 2.5)
within("rgb_tif", "floor", 1.15)
within("grey_tif", "floor", 1.10)
for cid in cases:
    if cid in ("batch", "big_eps", "big_grey_eps", "big_deflate_tif") or cid.startswith("cam_") or results[cid].get(OURS) is None:
        continue
    peak(cid, source[cid] + 64 * MIB, "peak <= decoded source + 64 MiB")
# The command line's batch mode.
lead("batch", "xargs -P lmvexport", 2.0)
lead("batch", "gm mogrify", 5.0)

# One line a case: ours, libvips, the fastest other peer, the reference, our
# peak memory (the README's table is made from this).
print()
print("## In short")
print()
print("| Case | lmvexport | libvips | fastest other peer | reference | peak memory (ours) |")
print("|---|---|---|---|---|---|")
for cid in cases:
    res = results[cid]
    ours = res.get(OURS)
    if not ours:
        continue
    vips = [(e["median"], t) for t, e in res.items() if t.startswith("vips")]
    others = [(e["median"], t) for t, e in res.items() if t not in REFERENCES and not t.startswith("vips")]
    refs = [(e["median"], t) for t, e in res.items() if t in ("floor", "decode", "decode (lmvlib32)")]

    def cell(found):
        if not found:
            return "-"
        t, who = min(found)
        return f"{ms(t)} ms ({name(who)}, {t / ours['median']:.1f}x)"

    rss = f"{ours['rss'] / MIB:.0f} MiB" if ours["rss"] is not None else "?"
    print(f"| {labels[cid]} | {ms(ours['median'])} ms | {cell(vips)} | {cell(others)} | {cell(refs)} | {rss} |")

print()
print("## Goals")
print()
print("| Goal | Measured | Met |")
print("|---|---:|---|")
for what, ok, got in checks:
    print(f"| {what} | {got} | {'yes' if ok else ('no' if ok is not None else '-')} |")
print()
print("Peers: libvips, GraphicsMagick, ImageMagick, netpbm, Pillow, tificc. The floor writer (the same "
      "bytes, one strip or band per call), the decode alone and tiffcp are references, not peers.")
print()
