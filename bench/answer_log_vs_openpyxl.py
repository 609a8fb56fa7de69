#!/usr/bin/python3
"""One F3 save into the answer log, timed against openpyxl's load-and-save of the
same change, as whole processes side by side (farm-bench, paired runs).

Builds the tools (Release), writes the 100,000-card workbook of the load
benchmark (bench_xlsx_load --generate), adds a 10,000-record answer-log sheet,
gives each side its own copy, and runs farm-bench with our save as A and
openpyxl as B. Each run updates record NO (the same record every time, verdict
correct); afterwards openpyxl reads our copy back to show the record.

  bench/answer_log_vs_openpyxl.py [--cards N] [--records N] [--runs N] [--build-dir DIR]

Needs: cmake, ninja, a C++ compiler, python3-openpyxl, farm-bench on PATH.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The system's python3, where Debian's openpyxl is installed.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"


def run(cmd, **kw):
    print("+", " ".join(cmd), file=sys.stderr)
    return subprocess.run(cmd, check=True, **kw)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cards", type=int, default=100000)
    ap.add_argument("--records", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    args = ap.parse_args()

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
        peer = os.path.join(HERE, "peers", "openpyxl_answer_log_save.py")
        run(["farm-bench", "-n", str(args.runs), "--timeout", "3600",
             "--vs", f"{PYTHON} {peer} {theirs} {no} 1", "--",
             log_tool, "--save", ours, no, "1"])
        check = ("import openpyxl, sys; ws = openpyxl.load_workbook(sys.argv[1], read_only=True)"
                 "['回答シート']; r = [c.value for c in next(ws.iter_rows(min_row=int(sys.argv[2]) + 2,"
                 " max_row=int(sys.argv[2]) + 2))]; print('record as openpyxl reads it:', r)")
        run([PYTHON, "-c", check, ours, no])
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
