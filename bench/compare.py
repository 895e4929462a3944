#!/usr/bin/env python3
"""qlpatch and the installer against general delta tools: prints two tables.

    python3 bench/compare.py [--runs N] [--limit SECONDS] [--only making|installing]

Making: for generated translation-like pairs of 64 MiB and 512 MiB (bench/make_pair.py)
and for a rebuilt pair (the largest library of two adjacent releases of a large
package in Debian's archive, fetched with apt-get download), the patch size, make
time and peak memory of qlpatch make (version 2, and version 1 with --formato 1),
xdelta3 (-S djw and -S lzma), zstd --patch-from and bsdiff, each size with its ratio
to ours (version 2). A peer that takes longer than --limit
seconds is stopped and shown as too slow.

Installing: the 512 MiB pair and the rebuilt pair installed by the native installer
and by the Windows build under Wine, against the floor natively and under Wine
(bench/install_floor.cpp: hash the French file, copy the Spanish one through a 1 MiB
buffer while hashing it, flush it), and
xdelta3 -d applying the same change. Runs alternate, each after a sync; medians
and ratios to the floor. Then the platform's SHA-256 alone, natively and under Wine.

Installs the peers with apt-get when they are missing. Times are medians of --runs
runs (default 3) for the fast tools, which take turns, and single runs for the slow
ones; figures are
only comparable within one run of this script. Set BENCH_LOCK to a lock file to
run each measurement under flock(1), for machines shared with other work.
"""
import argparse
import functools
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
WORK = ROOT / "build" / "bench"
NATIVE = ROOT / "build" / "native"
WINDOWS = ROOT / "build" / "windows"
WINE_RUN = ROOT / "cmake" / "wine-run.sh"
PREFIX = WINDOWS / "wineprefix"
REBUILT_PACKAGE = "libreoffice-core"
REBUILT_FILE = "usr/lib/libreoffice/program/libmergedlo.so"
LOCK = os.environ.get("BENCH_LOCK")


def log(text):
    print(text, file=sys.stderr, flush=True)


def locked(command):
    return ["flock", LOCK] + command if LOCK else command


def run(command, **kwargs):
    return subprocess.run(locked([str(c) for c in command]), check=True, **kwargs)


def ensure_peers():
    wanted = {"xdelta3": "xdelta3", "bsdiff": "bsdiff", "zstd": "zstd", "/usr/bin/time": "time"}
    missing = [package for tool, package in wanted.items() if not shutil.which(tool)]
    if missing:
        log("installing " + " ".join(missing))
        subprocess.run(["apt-get", "install", "-y", "-q"] + missing, check=True, stdout=subprocess.DEVNULL)


def build(preset, *targets):
    subprocess.run(["cmake", "--preset", preset], check=True, cwd=ROOT, stdout=subprocess.DEVNULL)
    run(["cmake", "--build", "--preset", preset, "-j2", "--target", *targets], cwd=ROOT,
        stdout=subprocess.DEVNULL)


def measure(command, limit=None, cwd=None):
    """(seconds, peak MiB) of one run under GNU time, or None past `limit` seconds (the
    wait for the lock does not count)."""
    report = WORK / f"time-{os.getpid()}.txt"
    timed = ["/usr/bin/time", "-f", "%e %M", "-o", report] + list(command)
    if limit:
        timed = ["timeout", limit] + timed
    try:
        run(timed, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except subprocess.CalledProcessError as failure:
        if limit and failure.returncode == 124:
            return None
        raise
    seconds, kib = report.read_text().split()[-2:]
    return float(seconds), int(kib) / 1024


def sync():
    subprocess.run(["sync"], check=True)


def generated_pair(size):
    french, spanish = WORK / f"fr{size}.bin", WORK / f"es{size}.bin"
    if not spanish.exists():
        log(f"generating the {size} MiB pair")
        run([sys.executable, ROOT / "bench" / "make_pair.py", size, 64 + size, french, spanish])
    return french, spanish


def rebuilt_pair():
    """The two newest versions of REBUILT_PACKAGE in the archive: adjacent releases."""
    folder = WORK / "rebuilt"
    french, spanish = folder / "old.so", folder / "new.so"
    if spanish.exists():
        return french, spanish, (folder / "versions.txt").read_text().strip()
    madison = subprocess.run(["apt-cache", "madison", REBUILT_PACKAGE], check=True, capture_output=True,
                             text=True).stdout
    versions = []
    for line in madison.splitlines():
        version = line.split("|")[1].strip()
        if version not in versions:
            versions.append(version)
    if len(versions) < 2:
        raise SystemExit(f"only one version of {REBUILT_PACKAGE} in the archive: run apt-get update")
    def compare(a, b):
        if a == b:
            return 0
        return 1 if subprocess.run(["dpkg", "--compare-versions", a, "gt", b]).returncode == 0 else -1
    older, newer = sorted(versions, key=functools.cmp_to_key(compare))[-2:]
    folder.mkdir(parents=True, exist_ok=True)
    for name, version in (("old", older), ("new", newer)):
        log(f"fetching {REBUILT_PACKAGE} {version}")
        for deb in folder.glob("*.deb"):
            deb.unlink()
        subprocess.run(["apt-get", "download", "-q", f"{REBUILT_PACKAGE}={version}"], check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deb = next(folder.glob("*.deb"))
        unpacked = folder / name
        shutil.rmtree(unpacked, ignore_errors=True)
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
        shutil.copyfile(unpacked / REBUILT_FILE, folder / f"{name}.so")
        shutil.rmtree(unpacked)
        deb.unlink()
    description = f"{REBUILT_PACKAGE} {older} -> {newer}, {Path(REBUILT_FILE).name}"
    (folder / "versions.txt").write_text(description + "\n")
    return french, spanish, description


def making_tools(french, spanish, out):
    qlpatch = NATIVE / "tools" / "qlpatch" / "qlpatch"
    return [
        ("qlpatch make", [qlpatch, "make", french, spanish, out], True),
        ("qlpatch make --formato 1", [qlpatch, "make", "--formato", "1", french, spanish, out], True),
        ("xdelta3 -e -9 -S djw", ["xdelta3", "-e", "-9", "-S", "djw", "-f", "-s", french, spanish, out], True),
        ("xdelta3 -e -9 -S lzma", ["xdelta3", "-e", "-9", "-S", "lzma", "-f", "-s", french, spanish, out], True),
        ("zstd --ultra -22 --long=31 --patch-from",
         ["zstd", "-q", "-f", "--ultra", "-22", "--long=31", f"--patch-from={french}", spanish, "-o", out], False),
        ("bsdiff", ["bsdiff", french, spanish, out], False),
    ]


def making_table(args):
    build("native", "qlpatch")
    pairs = [(f"translation-like, {size} MiB", *generated_pair(size)) for size in (64, 512)]
    french, spanish, description = rebuilt_pair()
    pairs.append((f"rebuilt: {description}", french, spanish))
    lines = ["", "Making a patch (time: median of %d alternating runs for qlpatch and xdelta3, one run "
             "for the others; stopped after %d s)" % (args.runs, args.limit),
             f"{'':42} {'size':>12} {'size/ours':>9} {'time':>9} {'time/ours':>9} {'peak':>10}"]
    for name, french, spanish in pairs:
        log(f"making: {name}")
        lines.append(f"{name} ({spanish.stat().st_size:,} bytes)")
        tools = making_tools(french, spanish, WORK / "patch.out")
        # The fast tools take turns, run after run, so that a change in the machine's
        # load falls on all of them alike; the slow ones run once each afterwards.
        runs = {tool: [] for tool, _, _ in tools}
        sizes = {}
        stopped = set()
        schedule = [(tool, command) for _ in range(args.runs) for tool, command, fast in tools if fast]
        schedule += [(tool, command) for tool, command, fast in tools if not fast]
        for tool, command in schedule:
            if tool in stopped:
                continue
            sync()
            result = measure(command, limit=args.limit)
            if result is None:
                stopped.add(tool)
            else:
                runs[tool].append(result)
                sizes[tool] = (WORK / "patch.out").stat().st_size
            (WORK / "patch.out").unlink(missing_ok=True)
        results = {}
        for tool, _, _ in tools:
            done = runs[tool] if tool not in stopped else []
            results[tool] = (sizes[tool] if done else None, statistics.median(r[0] for r in done) if done else None,
                             max(r[1] for r in done) if done else None)
        ours_size, ours_time, _ = results["qlpatch make"]
        for tool, _, _ in tools:
            size, seconds, peak = results[tool]
            if size is None:
                lines.append(f"  {tool:40} {'(too slow: over %d s)' % args.limit:>33}")
                continue
            lines.append(f"  {tool:40} {size:>12,} {size / ours_size:>9.3f} {seconds:>8.2f}s "
                         f"{seconds / ours_time:>9.2f} {peak:>6.0f} MiB")
    return lines


def installing_table(args):
    build("native", "qlpatch", "install_floor")
    build("windows", "install_floor")
    subprocess.run([WINE_RUN, PREFIX, "--start"], check=True)
    french, spanish = generated_pair(512)
    lines = installing_pair(args, "the 512 MiB pair", "install512", french, spanish)
    french, spanish, _ = rebuilt_pair()
    lines += installing_pair(args, "the rebuilt pair", "install-rebuilt", french, spanish)
    return lines


def installing_pair(args, title, name, french, spanish):
    patch = WORK / f"{name}.qlpatch"
    run([NATIVE / "tools" / "qlpatch" / "qlpatch", "make", french, spanish, patch], stdout=subprocess.DEVNULL)
    xdelta = WORK / f"{name}.xdelta"
    run(["xdelta3", "-e", "-9", "-S", "djw", "-f", "-s", french, spanish, xdelta])
    installers = {}
    for preset in ("native", "windows"):
        folder = WORK / f"installer-{preset}"
        subprocess.run(["cmake", "-S", ROOT, "-B", folder, "--preset", preset, "-DBUILD_TESTING=OFF",
                        f"-DPATCH_FILE={patch}"], check=True, cwd=ROOT, stdout=subprocess.DEVNULL)
        run(["cmake", "--build", folder, "-j2", "--target", "quillmere-parche-es"], stdout=subprocess.DEVNULL)
        installers[preset] = folder / "patcher" / ("quillmere-parche-es" + (".exe" if preset == "windows" else ""))
    game = WORK / "game"
    floor_native = NATIVE / "bench" / "install_floor"
    floor_windows = WINDOWS / "bench" / "install_floor.exe"
    variants = [
        ("floor (native)", lambda: [floor_native, french, spanish, game / "out.exe"]),
        ("installer (native)", lambda: [installers["native"], game]),
        ("installer (Windows build, Wine)", lambda: [WINE_RUN, PREFIX, installers["windows"], game]),
        ("floor (Windows build, Wine)", lambda: [WINE_RUN, PREFIX, floor_windows, french, spanish, game / "out.exe"]),
        ("xdelta3 -d", lambda: ["xdelta3", "-d", "-f", "-s", game / "Quillmere.exe", xdelta, game / "out.exe"]),
    ]
    results = {name: [] for name, _ in variants}
    for _ in range(args.runs):
        for variant, command in variants:
            shutil.rmtree(game, ignore_errors=True)
            game.mkdir(parents=True)
            shutil.copyfile(french, game / "Quillmere.exe")
            sync()
            results[variant].append(measure(command(), cwd=game))
            produced = game / ("Quillmere.exe" if variant.startswith("installer") else "out.exe")
            if subprocess.run(["cmp", "-s", produced, spanish]).returncode != 0:
                raise SystemExit(f"{variant}: the result is not the Spanish file")
    shutil.rmtree(game, ignore_errors=True)
    floor_time = statistics.median(r[0] for r in results["floor (native)"])
    wine_floor = statistics.median(r[0] for r in results["floor (Windows build, Wine)"])
    lines = ["", f"Installing {title} with a {patch.stat().st_size:,}-byte patch (medians of {args.runs} "
             "alternating runs, each after a sync)",
             f"{'':42} {'time':>9} {'time/floor':>10} {'/Wine floor':>11} {'peak':>10}"]
    for variant, _ in variants:
        seconds = statistics.median(r[0] for r in results[variant])
        peak = statistics.median(r[1] for r in results[variant])
        lines.append(f"  {variant:40} {seconds:>8.2f}s {seconds / floor_time:>10.2f} {seconds / wine_floor:>11.2f} "
                     f"{peak:>6.1f} MiB")
    return lines


def sha256_table(args):
    floor_native = NATIVE / "bench" / "install_floor"
    floor_windows = WINDOWS / "bench" / "install_floor.exe"
    lines = ["", f"SHA-256 alone, 1024 MiB from memory in 1 MiB pieces (medians of {args.runs})"]
    speeds = {"native (libcrypto)": [], "Windows build under Wine (BCrypt)": []}
    for _ in range(args.runs):
        for name, command in (("native (libcrypto)", [floor_native, "--sha256", "1024"]),
                              ("Windows build under Wine (BCrypt)",
                               [WINE_RUN, PREFIX, floor_windows, "--sha256", "1024"])):
            out = run(command, capture_output=True, text=True).stdout.split()
            speeds[name].append(float(out[out.index("MiB/s") - 1]))
    native_speed = statistics.median(speeds["native (libcrypto)"])
    for name, values in speeds.items():
        speed = statistics.median(values)
        lines.append(f"  {name:40} {speed:>8.0f} MiB/s {native_speed / speed:>6.2f}x the native time")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--limit", type=int, default=180)
    parser.add_argument("--only", choices=("making", "installing"))
    args = parser.parse_args()
    WORK.mkdir(parents=True, exist_ok=True)
    ensure_peers()
    lines = []
    if args.only != "installing":
        lines += making_table(args)
    if args.only != "making":
        lines += installing_table(args)
        lines += sha256_table(args)
        subprocess.run([WINE_RUN, PREFIX, "--stop"], check=True)
    print("\n".join(lines))


if __name__ == "__main__":
    main()
