#!/usr/bin/python3
"""One F3 save into the answer log, timed as whole processes side by side
(paired runs: the two commands in turn, the order swapped every round)
against the floor of any safe save (cp of the workbook plus fsync) and
against openpyxl's load-and-save of the same change.

Builds the tools (Release), writes the 100,000-card workbook of the load
benchmark (bench_xlsx_load --generate), adds a 10,000-record answer-log sheet,
gives each side its own copy, and times our save as A against the floor,
then openpyxl, as B: the median wall time of each and the median of the
rounds' ratios A/B. Each run updates record NO (the same record every
time, verdict correct); afterwards openpyxl reads our copy back to show the
record. Then, against the floor again: the first save into a 10,000-record
log of an older layout (each run on a fresh copy, the whole table rewritten),
one save into a 100,000-record log, and saves of that log with 1 and with
1,000 rows rewritten.

  bench/answer_log_vs_openpyxl.py [--cards N] [--records N] [--runs N] [--peer-runs N]
                                  [--build-dir DIR]

Needs: cmake, ninja, a C++ compiler and python3-openpyxl, which it installs
first with scripts/deps (as root, or with sudo).
"""
import argparse
import os
import shutil
import subprocess
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The system's python3, where Debian's openpyxl is installed.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"


def run(cmd, **kw):
    print("+", " ".join(cmd), file=sys.stderr)
    return subprocess.run(cmd, check=True, **kw)


def timed(cmd, timeout):
    """Wall seconds of one run of `cmd` (a list, or a string for sh)."""
    start = time.monotonic()
    p = subprocess.run(cmd, shell=isinstance(cmd, str), stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=timeout)
    wall = time.monotonic() - start
    if p.returncode != 0:
        shown = cmd if isinstance(cmd, str) else " ".join(cmd)
        raise SystemExit(f"failed: {shown}\n{p.stderr.decode(errors='replace')}")
    return wall


def paired(a, b, runs, warmup=1, timeout=None):
    """Runs A and B in turn, the order swapped every round so that the
    machine's drift falls on both alike; prints each side's median and range
    and the median of the rounds' ratios A/B."""
    for _ in range(warmup):
        timed(a, timeout)
        timed(b, timeout)
    times_a, times_b, ratios = [], [], []
    for i in range(runs):
        if i % 2:
            tb = timed(b, timeout)
            ta = timed(a, timeout)
        else:
            ta = timed(a, timeout)
            tb = timed(b, timeout)
        times_a.append(ta)
        times_b.append(tb)
        ratios.append(ta / tb)
    for name, cmd, times in (("A", a, times_a), ("B", b, times_b)):
        shown = cmd if isinstance(cmd, str) else " ".join(cmd)
        print(f"  {name}: {statistics.median(times) * 1e3:9.1f} ms median "
              f"({min(times) * 1e3:.1f}-{max(times) * 1e3:.1f})  {shown}")
    print(f"  A/B: {statistics.median(ratios):.3f} (median of {runs} rounds)", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cards", type=int, default=100000)
    ap.add_argument("--records", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--peer-runs", type=int, default=3)
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    args = ap.parse_args()

    run([os.path.join(ROOT, "scripts", "deps")])
    if not os.path.exists(os.path.join(args.build_dir, "build.ninja")):
        run(["cmake", "-S", ROOT, "-B", args.build_dir, "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=Release", "-DRZ_GUI=OFF", "-DBUILD_TESTING=OFF",
             "-DRZ_BENCHMARKS=ON"])
    run(["cmake", "--build", args.build_dir, "-j2", "--target", "bench_xlsx_load",
         "bench_answer_log"])
    load_tool = os.path.join(args.build_dir, "bench", "bench_xlsx_load")
    log_tool = os.path.join(args.build_dir, "bench", "bench_answer_log")

    work = tempfile.mkdtemp(prefix="rz-answer-log-bench-")
    try:
        base = os.path.join(work, "base.xlsx")
        run([load_tool, "--generate", base, str(args.cards)])
        run([log_tool, "--add-log", base, str(args.records)])
        ours, theirs = os.path.join(work, "ours.xlsx"), os.path.join(work, "theirs.xlsx")
        shutil.copyfile(base, ours)
        shutil.copyfile(base, theirs)
        print(f"workbook: {args.cards} cards, {args.records} answer-log records, "
              f"{os.path.getsize(base) / 1e6:.1f} MB", flush=True)
        no = str(args.records // 2)
        floor_cmd = f"cp {base} {work}/floor.xlsx && sync {work}/floor.xlsx"
        print("== one F3, current layout, vs the floor (cp + fsync)", flush=True)
        paired([log_tool, "--save", ours, no, "1"], floor_cmd, args.runs)
        print("== one F3, current layout, vs openpyxl's load-and-save", flush=True)
        peer = os.path.join(HERE, "peers", "openpyxl_answer_log_save.py")
        paired([log_tool, "--save", ours, no, "1"], [PYTHON, peer, theirs, no, "1"],
               args.peer_runs, warmup=0, timeout=3600)
        check = ("import openpyxl, sys; ws = openpyxl.load_workbook(sys.argv[1], read_only=True)"
                 "['回答シート']; r = [c.value for c in next(ws.iter_rows(min_row=int(sys.argv[2]) + 2,"
                 " max_row=int(sys.argv[2]) + 2))]; print('record as openpyxl reads it:', r)")
        run([PYTHON, "-c", check, ours, no])

        # The first save into an older layout rewrites the whole table: each
        # run saves into a fresh copy of that workbook.
        old = os.path.join(work, "old.xlsx")
        run([load_tool, "--generate", old, str(args.cards)])
        run([log_tool, "--add-old-log", old, str(args.records)])
        old_run = os.path.join(work, "old-run.xlsx")
        print("== first F3 into an older layout (copy, then save) vs the copy alone", flush=True)
        paired(["sh", "-c", f"cp {old} {old_run} && exec {log_tool} --save {old_run} {no} 1"],
               f"cp {old} {old_run} && sync {old_run}", args.runs)

        big = os.path.join(work, "big.xlsx")
        run([load_tool, "--generate", big, str(args.cards)])
        run([log_tool, "--add-log", big, str(args.records * 10)])
        print(f"== one F3 into a {args.records * 10}-record log vs the floor", flush=True)
        big_floor = f"cp {big} {work}/floor.xlsx && sync {work}/floor.xlsx"
        paired([log_tool, "--save", big, str(args.records * 5), "1"], big_floor, args.runs)
        # The same log saved whole with 1 and with 1,000 records changed: the
        # time follows the rows rewritten, not the rows kept.
        for n in (1, 1000):
            print(f"== a {args.records * 10}-record log saved with {n} rows rewritten vs the floor",
                  flush=True)
            paired([log_tool, "--rewrite", big, str(n)], big_floor, args.runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
