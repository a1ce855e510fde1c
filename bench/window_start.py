"""Time from exec until the launcher's window is mapped, on the X display of the environment.

    python3 bench/window_start.py LAUNCHER RUNS     (prints "median / best" in milliseconds)

Each start runs a copy of LAUNCHER in a fresh folder whose configuration points the manifest and
the slides at a refusing loopback port, so nothing leaves the machine. `xev` watches the root
window for the top-level window's MapNotify.
"""
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


class Lines:
    """Lines of a pipe, read without blocking past a deadline."""

    def __init__(self, fd):
        self.fd, self.buffer = fd, b""

    def next(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None
            chunk = os.read(self.fd, 65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode(errors="replace")

    def drain(self, quiet):
        while self.next(time.monotonic() + quiet) is not None:
            pass


def main():
    launcher, runs = sys.argv[1], int(sys.argv[2])
    xev = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines = Lines(xev.stdout.fileno())
    times = []
    try:
        time.sleep(0.5)  # xev selects its events
        lines.drain(0.2)
        for _ in range(runs):
            home = tempfile.mkdtemp()
            exe = os.path.join(home, "vel_launcher")
            shutil.copy(launcher, exe)
            with open(os.path.join(home, "launcher.cfg.json"), "w") as cfg:
                cfg.write('{"manifest_url": "http://127.0.0.1:9/client/manifest.json", '
                          '"slides_url": "http://127.0.0.1:9/launcher/slides"}')
            start = time.monotonic()
            game = subprocess.Popen([exe], cwd=home, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            deadline = start + 20
            shown = None
            while shown is None:
                line = lines.next(deadline)
                if line is None:
                    break
                if line.startswith("MapNotify"):
                    shown = time.monotonic()
            game.kill()
            game.wait()
            lines.drain(0.3)
            shutil.rmtree(home, ignore_errors=True)
            if shown is None:
                print("no window", end="")
                return 1
            times.append((shown - start) * 1000)
    finally:
        xev.kill()
        xev.wait()
    print("%.1f / %.1f" % (statistics.median(times), min(times)), end="")
    return 0


sys.exit(main())
