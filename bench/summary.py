#!/usr/bin/python3
"""Summary of a bench/run.sh run: per case and tool the median wall time over
every run of every round, the mean CPU time, the peak resident set, how many
times longer than lmvexport each tool takes, and the targets met or missed.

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

cases = []
labels = {}
with open(os.path.join(work, "cases.tsv")) as f:
    for line in f:
        cid, label = line.rstrip("\n").split("\t", 1)
        cases.append(cid)
        labels[cid] = label


def slug(tool):
    return "".join(ch if ch.isalnum() or ch == "_" else "_" for ch in tool)


# results[case][tool] = {median, cpu, rss}
results = {}
for cid in cases:
    results[cid] = {}
    for path in sorted(glob.glob(os.path.join(work, "json", cid + ".*.json"))):
        with open(path) as f:
            r = json.load(f)["results"][0]
        base = os.path.basename(path)[len(cid) + 1:]
        tool_slug = base.rsplit(".", 2)[0]
        entry = results[cid].setdefault(tool_slug, {"times": [], "cpu": [], "cmd": r["command"]})
        entry["times"].extend(r["times"])
        entry["cpu"].append(r["user"] + r["system"])
    for tool_slug, entry in results[cid].items():
        entry["median"] = statistics.median(entry["times"])
        entry["cpu_mean"] = statistics.mean(entry["cpu"])
        mem = os.path.join(work, "mem", cid + "." + tool_slug)
        entry["rss"] = None
        if os.path.exists(mem):
            text = open(mem).read().split()
            if text and text[-1].isdigit():
                entry["rss"] = int(text[-1]) * 1024  # KiB -> bytes

# Tool names as run.sh gives them (the slug is only for file names).
NAME_OF = {slug(n): n for n in
           ["lmvexport", "floor", "gm", "imagemagick", "pamtotiff", "pillow", "tiffcp",
            "tifftopnm+pamtotiff", "pnmtops", "tificc -n"]}

OURS = "lmvexport"
print()
print(f"## Side by side, {width} x {height}, whole process, fresh output files")
print()
print("Median wall time over all runs (tools taking turns); CPU = user + system; "
      "x ours = the tool's median over lmvexport's (above 1: lmvexport is faster).")
print()
print("| Case | Tool | Median s | CPU s | Peak RSS MiB | x ours |")
print("|---|---|---:|---:|---:|---:|")
for cid in cases:
    res = results[cid]
    ours = res.get(OURS)
    order = sorted(res, key=lambda t: (t != OURS, t != "floor", res[t]["median"]))
    for t in order:
        e = res[t]
        ratio = f"{e['median'] / ours['median']:.2f}" if ours and t != OURS else ""
        rss = f"{e['rss'] / MIB:.1f}" if e["rss"] is not None else "?"
        print(f"| {labels[cid]} | {NAME_OF.get(t, t)} | {e['median']:.3f} | {e['cpu_mean']:.3f} "
              f"| {rss} | {ratio} |")

# ---- targets ----------------------------------------------------------------------
def med(cid, tool):
    e = results.get(cid, {}).get(slug(tool))
    return e["median"] if e else None


# Not peers: our floor writer, and tiffcp, which copies the strips of a TIFF
# into another without making an image of them; both are shown for reference.
REFERENCES = (OURS, "floor", "tiffcp")


def fastest_peer(cid):
    peers = [(e["median"], t) for t, e in results.get(cid, {}).items() if t not in REFERENCES]
    return min(peers) if peers else (None, None)


checks = []


def faster(cid, tool, need, note=""):
    ours, peer = med(cid, OURS), med(cid, tool)
    if ours is None or peer is None:
        checks.append((f"{labels.get(cid, cid)}: >= {need}x faster than {tool}{note}", None, "not run"))
        return
    got = peer / ours
    checks.append((f"{labels[cid]}: >= {need}x faster than {tool}{note}", got >= need, f"{got:.2f}x"))


faster("rgb_tif", "gm", 2.0)
ours, floor = med("rgb_tif", OURS), med("rgb_tif", "floor")
if ours and floor:
    checks.append(("RGB TIFF: within 1.4x of the floor writer", ours / floor <= 1.4,
                   f"{ours / floor:.2f}x the floor (same bytes: {floor_same})"))
for cid in ("grey_tif", "pal_tif"):
    best, tool = fastest_peer(cid)
    if best is not None and med(cid, OURS):
        got = best / med(cid, OURS)
        checks.append((f"{labels[cid]}: >= 2x faster than the fastest peer ({NAME_OF.get(tool, tool)})",
                       got >= 2.0, f"{got:.2f}x"))
if med("pal_tif", "tiffcp") and med("pal_tif", OURS):
    got = med("pal_tif", "tiffcp") / med("pal_tif", OURS)
    checks.append((f"{labels['pal_tif']}: against tiffcp -c none (a strip copy; reference only)",
                   None, f"{got:.2f}x"))
faster("rgb_eps", "gm", 1.5)
faster("grey_eps", "pnmtops", 1.8)
faster("cmyk_tif", "gm", 2.0)
faster("cmyk_tif", "tificc -n", 3.0)
faster("cmyk_eps", "gm", 2.0)
if med("cmyk_eps", OURS) and med("cmyk_tif", "tificc -n"):
    got = med("cmyk_tif", "tificc -n") / med("cmyk_eps", OURS)
    checks.append((f"{labels['cmyk_eps']}: >= 3x faster than tificc -n (its TIFF run)", got >= 3.0,
                   f"{got:.2f}x"))

# lmvexport's peak: the decoded source (3 bytes a pixel from the PPM, 1 from the
# PGM and the palette TIFF) + the block limit + 8 MiB.
for cid in cases:
    e = results[cid].get(OURS)
    if not e or e["rss"] is None:
        continue
    per_pixel = 1 if cid in ("grey_tif", "grey_eps", "pal_tif") else 3
    bound = width * height * per_pixel + BLOCK_LIMIT + 8 * MIB
    checks.append((f"{labels[cid]}: lmvexport peak <= source + block limit + 8 MiB "
                   f"({bound / MIB:.1f} MiB)", e["rss"] <= bound, f"{e['rss'] / MIB:.1f} MiB"))

print()
print("## Targets")
print()
print("| Target | Measured | Met |")
print("|---|---:|---|")
for what, ok, got in checks:
    print(f"| {what} | {got} | {'yes' if ok else ('no' if ok is not None else '-')} |")
print()
print("Peers: GraphicsMagick, ImageMagick, netpbm, Pillow, tificc. The floor writer and "
      "tiffcp are references, not peers.")
print()
