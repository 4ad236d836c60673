"""One timed run of a command, for the speed and the quality benchmarks
(bench/bench.py, bench/quality.py)."""

import os
import shlex
import signal
import subprocess
import sys
import tempfile
import time


def run_once(argv, name):
    """Wall time in seconds, peak RSS in KiB and CPU time (user plus system)
    in seconds of one run, or None on failure, which is reported on standard
    error after `name`, the benchmark's.
    The command runs in a process group of its own, killed whole if the
    benchmark is interrupted: /usr/bin/time passes no signal on, and a
    converter left running would go on writing into a file about to be
    deleted."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        start = time.perf_counter()
        p = subprocess.Popen(["/usr/bin/time", "-o", t.name, "-f", "%M %U %S"] + argv,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        try:
            _, err = p.communicate()
        except BaseException:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
            raise
        wall = time.perf_counter() - start
        lines = [ln for ln in t.read().split("\n") if ln.strip()]
    if p.returncode != 0:
        print(f"{name}: {shlex.join(argv)} failed:\n{err.decode(errors='replace')[-800:]}",
              file=sys.stderr, flush=True)
        return None
    rss, user, system = lines[-1].split()
    return wall, int(rss), float(user) + float(system)
