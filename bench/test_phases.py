#!/usr/bin/env python3
"""Runs the test command (scripts/test.sh) and prints each of its phases with its wall time and
the CPU time (user + system) of everything the phase ran, Wine's server and X display included.

A phase starts at each "== ..." line that the test command prints. The CI figure is the one of a
fresh clone on two cores without ccache:

    git clone <repo> /tmp/brm-measure && cd /tmp/brm-measure
    CCACHE_DISABLE=1 taskset -c 0,1 python3 bench/test_phases.py --log /tmp/brm-measure.log

Every line of the test command goes to the log (or to standard output without --log); the table
goes to standard output at the end. The exit status is the test command's.
"""
import argparse
import ctypes
import os
import resource
import subprocess
import sys
import threading
import time

PR_SET_CHILD_SUBREAPER = 36
TICK = os.sysconf("SC_CLK_TCK")


def become_subreaper():
    # wineserver and Xvfb leave their parents; as the subreaper we collect them, and with them
    # their CPU time, instead of init.
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print("note: not a subreaper; CPU of detached processes is not counted", file=sys.stderr)


def own_children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def process_tree_cpu(pid):
    """CPU of the process itself and of the children it has collected, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    # Fields after the name: state is [0], utime [11], stime [12], cutime [13], cstime [14].
    return sum(int(fields[i]) for i in (11, 12, 13, 14)) / TICK


def machine_note():
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    return f"load {load}, {len(os.sched_getaffinity(0))} CPUs allowed of {os.cpu_count()}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--log", help="file for the test command's own output")
    parser.add_argument("command", nargs="*", help="command to time (default: bash scripts/test.sh)")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    command = args.command or ["bash", os.path.join(root, "scripts", "test.sh")]

    become_subreaper()
    log = open(args.log, "w") if args.log else sys.stdout
    print(f"start: {machine_note()}; ccache {'off' if os.environ.get('CCACHE_DISABLE') else 'on'}")
    child = subprocess.Popen(command, cwd=root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    # One thread collects every process that ends below us: the test command itself and the
    # orphans handed to us. Popen must not wait for its child as well.
    status = {}

    def collect():
        while True:
            try:
                pid, code, _ = os.wait4(-1, 0)
            except ChildProcessError:
                return
            if pid == child.pid:
                status["code"] = os.waitstatus_to_exitcode(code)

    collector = threading.Thread(target=collect, daemon=True)
    collector.start()

    def cpu_now():
        tree = process_tree_cpu(child.pid)
        return own_children_cpu() + (tree or 0.0)

    phases = []
    name, wall0, cpu0 = "set-up (packages)", time.monotonic(), cpu_now()
    start = wall0
    for raw in child.stdout:
        line = raw.decode(errors="replace")
        log.write(line)
        log.flush()
        if line.startswith("== "):
            wall, cpu = time.monotonic(), cpu_now()
            phases.append((name, wall - wall0, cpu - cpu0))
            name, wall0, cpu0 = line[3:].strip(), wall, cpu
    collector.join(timeout=120)
    child.returncode = status.get("code", 1)
    wall, cpu = time.monotonic(), own_children_cpu()
    phases.append((name, wall - wall0, cpu - cpu0))

    print(f"end: {machine_note()}")
    print(f"{'phase':<40} {'wall':>15} {'CPU':>15}")
    for phase, w, c in phases + [("whole test command", wall - start, sum(p[2] for p in phases))]:
        print(f"{phase:<40} {w / 60:6.1f}m {w:6.0f}s {c / 60:6.1f}m {c:6.0f}s")
    print(f"exit status {child.returncode}")
    return child.returncode


if __name__ == "__main__":
    sys.exit(main())
