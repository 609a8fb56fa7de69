#!/usr/bin/python3
"""Times our .xlsx loader against other readers as whole processes, side by side.

Builds the benchmark tools (Release), writes a workbook of N cards (ten
columns of Japanese text, shared strings) for each N asked for, installs the
npm peers into node_modules here, then runs every command in turn, round after
round, and prints the median wall time, CPU time and peak memory of each.

"ours: start to first card" is the whole program path (settings, command
line, the workbook read while the toolkit and window start, the window shown)
ending when the first card has been painted; it needs an X display and starts
Xvfb when DISPLAY is not set. A 1-card workbook measures the toolkit alone.

  bench/peers/compare.py [--rows N [N ...]] [--runs N] [--build-dir DIR]

Needs: cmake, ninja, a C++ compiler, unzip, node and npm, python3-openpyxl
and Xvfb, which it installs first with scripts/deps --bench (as root, or with
sudo); npm fetches the JavaScript readers from the npm registry.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def run(cmd, **kw):
    print("+", " ".join(cmd), file=sys.stderr)
    subprocess.run(cmd, check=True, **kw)


def timed(cmd):
    """Wall, user+sys seconds and peak resident MiB of one run; checks its output.

    Timed here, to the microsecond (GNU time prints hundredths), with the
    child's own resource use from wait4()."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        p = subprocess.Popen(cmd, stdout=out, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.monotonic() - start
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if p.returncode != 0:
            raise SystemExit(f"failed: {' '.join(cmd)}\n{err.read().decode(errors='replace')}")
        text = out.read().decode(errors="replace").strip()
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, nargs="+", default=[100000])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    args = ap.parse_args()

    run([os.path.join(ROOT, "scripts", "deps"), "--bench"])
    for tool in ("cmake", "ninja", "unzip", "node", "npm"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is missing")

    run(["cmake", "-S", ROOT, "-B", args.build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DRZ_BENCHMARKS=ON", "-DBUILD_TESTING=OFF", "-DRZ_GUI=ON"], stdout=subprocess.DEVNULL)
    run(["ninja", "-C", args.build_dir, "bench_xlsx_load", "bench_ui_first_card"],
        stdout=subprocess.DEVNULL)
    tool = os.path.join(args.build_dir, "bench", "bench_xlsx_load")
    first_card = os.path.join(args.build_dir, "bench", "bench_ui_first_card")
    xvfb = None
    if not os.environ.get("DISPLAY"):
        if shutil.which("Xvfb") is None:
            raise SystemExit("no DISPLAY and no Xvfb")
        # -noreset: a desktop's X server does not reset when our window
        # closes. Without it Xvfb resets after each of our runs, and its
        # ~80 ms of work lands on whichever command runs next.
        xvfb = subprocess.Popen(["Xvfb", ":93", "-screen", "0", "1920x1080x24", "-noreset"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.environ["DISPLAY"] = ":93"
        time.sleep(1.5)
    if not os.path.isdir(os.path.join(HERE, "node_modules", "exceljs")):
        run(["npm", "install", "--no-package-lock", "--no-audit", "--no-fund"], cwd=HERE,
            stdout=subprocess.DEVNULL)

    work = tempfile.mkdtemp(prefix="rz-peers-")
    try:
        for rows in args.rows:
            compare(rows, args.runs, tool, first_card, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if xvfb is not None:
            xvfb.terminate()


def compare(rows, runs, tool, first_card, work):
    book = os.path.join(work, f"cards-{rows}.xlsx")
    run([tool, "--generate", book, str(rows)])
    listing = subprocess.run(["unzip", "-l", book], stdout=subprocess.PIPE, text=True).stdout
    print(f"workbook: {os.path.getsize(book) / 1e6:.1f} MB on disk", file=sys.stderr)
    print(listing, file=sys.stderr)

    commands = [
        ("floor: unzip -p sheet + shared strings",
         ["sh", "-c", f"unzip -p '{book}' xl/worksheets/sheet1.xml xl/sharedStrings.xml >/dev/null"]),
        ("ours: start to first card (window)", [first_card, "--excel", book]),
        ("ours: open + visit every row", [tool, "--load", book]),
        ("ours: load_cards (cards built)", [tool, "--load-cards", book]),
        ("openpyxl read-only", ["/usr/bin/python3", os.path.join(HERE, "openpyxl_load.py"), book]),
        ("SheetJS xlsx@0.18.5", ["node", os.path.join(HERE, "sheetjs_load.js"), book]),
        ("ExcelJS 4.4.0 streaming", ["node", os.path.join(HERE, "exceljs_load.js"), book]),
    ]

    results = {name: [] for name, _ in commands}
    for name, cmd in commands:  # warm-up, and a check that each reads every row
        out = timed(cmd)[3]
        print(f"warm-up {name}: {out or '-'}", file=sys.stderr)
    for r in range(runs):
        for name, cmd in commands:
            results[name].append(timed(cmd)[:3])
        print(f"round {r + 1}/{runs} done", file=sys.stderr)

    med = {name: (statistics.median(w for w, _, _ in v), statistics.median(c for _, c, _ in v),
                  max(m for _, _, m in v)) for name, v in results.items()}
    floor = med[commands[0][0]][0]
    ours = med[commands[1][0]][0]
    print(f"\n{rows} rows, {runs} rounds, medians\n")
    print("| reader | wall s | cpu s | peak MiB | wall / floor | wall / ours |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, _ in commands:
        w, c, m = med[name]
        print(f"| {name} | {w:.3f} | {c:.3f} | {m:.1f} | {w / floor:.2f} | {w / ours:.1f} |")
    peers = [med[name][0] for name, _ in commands[-3:]]
    peak = med[commands[1][0]][2]
    print(f"\nfirst card / floor = {ours / floor:.2f} (target <= 1.0); "
          f"fastest peer / first card = {min(peers) / ours:.1f} (target >= 10); "
          f"peak at first card = {peak:.1f} MiB = {peak * 1.048576:.1f} MB (target <= 100)")


if __name__ == "__main__":
    main()
