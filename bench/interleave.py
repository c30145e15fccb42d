#!/usr/bin/python3
"""Runs two or more commands in turn, A B A B ..., and reports for each its
median wall time and its largest peak resident size, and for every command
after the first the median of its per-round time ratio to the first. Runs in
a round are back to back, so a busy machine slows both sides of a ratio.

    interleave.py [--runs N] [--warmup N] [--cwd DIR] [--goal RATIO] NAME -- CMD ... ::: NAME -- CMD ...

Each command is given as a name, "--", then its argument vector; commands are
separated by ":::". The first command is "ours", every later one is compared
with it (ratio = ours / that one). Output is a Markdown table; memory is in
MiB (1 MiB = 1,048,576 bytes). A command's standard output and error are
discarded; a failing command stops the run. The warm-up rounds (default 2)
are dropped. With --goal, the median ratio of ours to the second command must
be at most RATIO: a line "PASS ..." or "FAIL ..." follows the table, and a
missed goal gives exit status 3. With --goal-over MS the goal is instead the
median of the per-round differences, ours minus the second command, in
milliseconds. Writes only into a temporary folder of its
own. Needs GNU time (/usr/bin/time).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def parse_commands(rest):
    commands, current = [], []
    for word in rest + [":::"]:
        if word == ":::":
            if current:
                if len(current) < 3 or current[1] != "--":
                    sys.exit("each command is NAME -- ARGV...")
                commands.append((current[0], current[2:]))
            current = []
        else:
            current.append(word)
    if len(commands) < 2:
        sys.exit("give at least two commands")
    return commands


def run_once(argv, cwd, rss_file):
    # GNU time reports the command's own peak: a child forked from this
    # Python process would otherwise count Python's size as its own.
    wrapped = ["/usr/bin/time", "-o", rss_file, "-f", "%M"] + argv
    start = time.perf_counter()
    status = subprocess.call(wrapped, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{' '.join(argv)} failed with status {status}")
    with open(rss_file) as f:
        kib = int(f.read().split()[-1])
    return elapsed, kib * 1024


def main():
    parser = argparse.ArgumentParser(add_help=True)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--warmup", type=int, default=2)
    parser.add_argument("--cwd", default=None)
    parser.add_argument("--goal", type=float, default=None)
    parser.add_argument("--goal-over", type=float, default=None)
    args, rest = parser.parse_known_args()
    commands = parse_commands(rest)
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("GNU time (/usr/bin/time) is needed for peak memory")
    scratch = tempfile.mkdtemp(prefix="interleave-")
    rss_file = os.path.join(scratch, "rss")
    try:
        met = report(args, commands, rss_file)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if not met:
        sys.exit(3)


def report(args, commands, rss_file):
    for _ in range(args.warmup):
        for _, argv in commands:
            run_once(argv, args.cwd, rss_file)
    times = [[] for _ in commands]
    peaks = [0 for _ in commands]
    for _ in range(args.runs):
        for i, (_, argv) in enumerate(commands):
            elapsed, peak = run_once(argv, args.cwd, rss_file)
            times[i].append(elapsed)
            peaks[i] = max(peaks[i], peak)
    mib = 1024 * 1024
    print(f"| command | median wall (ms) | peak RSS (MiB) | ours / this: median (range) of {args.runs} rounds |")
    print("|:---|---:|---:|---:|")
    ratios = [None] + [[a / b for a, b in zip(times[0], times[i])] for i in range(1, len(commands))]
    for i, (name, _) in enumerate(commands):
        ratio = "—" if i == 0 else f"{statistics.median(ratios[i]):.2f} ({min(ratios[i]):.2f}–{max(ratios[i]):.2f})"
        print(f"| {name} | {statistics.median(times[i]) * 1000:.1f} | {peaks[i] / mib:.1f} | {ratio} |")
    if args.goal_over is not None:
        over = statistics.median([(a - b) * 1000 for a, b in zip(times[0], times[1])])
        met = over <= args.goal_over
        print(f"{'PASS' if met else 'FAIL'} {commands[0][0]}: {over:.1f} ms over {commands[1][0]}"
              f" (goal <= {args.goal_over:g} ms)")
        return met
    if args.goal is None:
        return True
    median = statistics.median(ratios[1])
    met = median <= args.goal
    print(f"{'PASS' if met else 'FAIL'} {commands[0][0]}: {median:.2f} x {commands[1][0]} (goal <= {args.goal:g} x)")
    return met


if __name__ == "__main__":
    main()
