#!/usr/bin/env python3
"""Runs our host and viewer beside x0vncserver + vncviewer (ZRLE) and x11vnc + vncviewer
(Tight, no JPEG) on the same private Xvfb and the same scripted workloads, one system at
a time, and prints one table: bytes server to viewer (through a counting proxy), server
CPU seconds (/proc), whether the viewer's screen ends exact, and the latency of isolated
changes. run-peers.sh builds the programs and calls this script."""

import argparse
import os
import re
import socket
import statistics
import subprocess
import sys
import threading
import time

TICK = os.sysconf("SC_CLK_TCK")
WORKLOADS = ["typing", "scrolling", "window", "photos", "noise-photo", "still", "latency",
             "latency-textured", "typing-alone", "typing-during-photos"]
# The isolated-change rows: squares of one colour, and squares of photo and text.
LATENCY_KINDS = {"latency": "one-colour", "latency-textured": "textured"}
# The key-to-glass rows: a key a second typed into a terminal under a picture viewer,
# which shows a new grainy picture this often (ms; 0: the same picture throughout), over a
# link shaped to LINK_MBIT where the harness can shape one (as root).
KEY_ROWS = {"typing-alone": 0, "typing-during-photos": 5000}
LINK_MBIT = 20
# Workloads whose run ends at their last change, judged by the time until the viewer is
# exact after it rather than after a fixed tail.
UNTIL_EXACT = {"noise-photo"}
# How long a system may take to make a whole new screen exact: the first picture, and the
# noise-photo row's last one.
SLOWEST_EXACT_MS = "60000"
SYSTEMS = ["ours", "x0vnc", "x11vnc"]


def display_taken(number):
    """Whether an X server holds display `number`: its lock file, or a socket answering."""
    if os.path.exists(f"/tmp/.X{number}-lock"):
        return True
    for address in (f"\0/tmp/.X11-unix/X{number}", f"/tmp/.X11-unix/X{number}"):
        with socket.socket(socket.AF_UNIX) as probe:
            try:
                probe.connect(address)
                return True
            except OSError:
                pass
    return False


class Xvfb:
    """A private Xvfb on display `number`, which must be free."""

    def __init__(self, number, width, height):
        if display_taken(number):
            raise RuntimeError(f"display :{number} is taken; pass --display with a free one")
        self.process = subprocess.Popen(
            ["Xvfb", f":{number}", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
             "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not self._accepts(number):
            self.stop()
            raise RuntimeError(f"Xvfb did not start on :{number}")
        self.display = f":{number}"

    def _accepts(self, number):
        deadline = time.time() + 15
        while time.time() < deadline and self.process.poll() is None:
            with socket.socket(socket.AF_UNIX) as probe:
                try:
                    probe.connect(f"\0/tmp/.X11-unix/X{number}")
                    return True
                except OSError:
                    time.sleep(0.05)
        return False

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(10)


class CountingProxy:
    """Forwards one TCP port to another and counts the bytes of each direction."""

    def __init__(self, target_port, address="127.0.0.1"):
        self.target_port = target_port
        self.to_viewer = 0
        self.to_server = 0
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.bind((address, 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.running = True
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while self.running:
            try:
                viewer, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target_port))
            for sock in (viewer, server):
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._pump, args=(server, viewer, True), daemon=True).start()
            threading.Thread(target=self._pump, args=(viewer, server, False), daemon=True).start()

    def _pump(self, source, sink, to_viewer):
        try:
            while True:
                data = source.recv(1 << 16)
                if not data:
                    break
                sink.sendall(data)
                with self.lock:
                    if to_viewer:
                        self.to_viewer += len(data)
                    else:
                        self.to_server += len(data)
        except OSError:
            pass
        for sock in (source, sink):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def bytes_to_viewer(self):
        with self.lock:
            return self.to_viewer

    def stop(self):
        self.running = False
        self.listener.close()


def run_quietly(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class ShapedLink:
    """A network namespace for the viewer, joined to this one by a veth pair whose two
    ends each send at most `mbit` (tc's token bucket filter): the viewer dials
    `server_address`, the proxy listens there. Needs root; the namespace goes with
    stop()."""

    def __init__(self, mbit):
        tag = os.getpid() % 100000
        self.namespace = f"velmor-peers-{tag}"
        outer, inner = f"vpo{tag}", f"vpi{tag}"
        subnet = f"10.213.{tag % 250}"
        self.server_address = f"{subnet}.1"
        run_quietly("ip", "netns", "add", self.namespace)
        try:
            run_quietly("ip", "link", "add", outer, "type", "veth", "peer", "name", inner)
            run_quietly("ip", "link", "set", inner, "netns", self.namespace)
            run_quietly("ip", "addr", "add", f"{self.server_address}/30", "dev", outer)
            run_quietly("ip", "link", "set", outer, "up")
            inside = ["ip", "netns", "exec", self.namespace]
            run_quietly(*inside, "ip", "addr", "add", f"{subnet}.2/30", "dev", inner)
            run_quietly(*inside, "ip", "link", "set", inner, "up")
            run_quietly(*inside, "ip", "link", "set", "lo", "up")
            for device, where in ((outer, []), (inner, inside)):
                run_quietly(*where, "tc", "qdisc", "add", "dev", device, "root", "tbf", "rate",
                            f"{mbit}mbit", "burst", "32kbit", "latency", "400ms")
        except Exception:
            self.stop()
            raise

    def wrap(self, command):
        return ["ip", "netns", "exec", self.namespace, *command]

    def stop(self):
        subprocess.run(["ip", "netns", "del", self.namespace], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def shaped_link():
    """A link of LINK_MBIT, or None where this process may not make one."""
    if os.geteuid() != 0:
        return None
    try:
        return ShapedLink(LINK_MBIT)
    except (OSError, subprocess.CalledProcessError):
        return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def wait_for_port(port, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def workload(tools, display, *args, capture=False):
    """Runs the workload driver on `display`; its output when `capture`."""
    env = dict(os.environ, DISPLAY=display)
    command = [os.path.join(tools, "peer_workload"), *args]
    if capture:
        return subprocess.run(command, env=env, check=True, capture_output=True, text=True).stdout
    subprocess.run(command, env=env, check=True)
    return ""


def start_server(system, tools, display, port, host_log=None):
    """The server process, and for ours its access code and the reader of its output."""
    env = dict(os.environ, DISPLAY=display)
    devnull = subprocess.DEVNULL
    if system == "ours":
        process = subprocess.Popen([os.path.join(tools, "velmor_peer_host"), str(port)], env=env,
                                   stdout=subprocess.PIPE, stderr=devnull, text=True)
        code = process.stdout.readline().split()[1]
        return process, code, HostOutput(process.stdout, host_log)
    if system == "x0vnc":
        # The server itself: x0vncserver is a wrapper script that starts it as a child,
        # and the CPU counted must be the server's.
        command = ["X0tigervnc", "-display", display, "-rfbport", str(port), "-localhost=1",
                   "-SecurityTypes", "None", "-AlwaysShared"]
    else:
        command = ["x11vnc", "-display", display, "-rfbport", str(port), "-localhost", "-nopw",
                   "-forever", "-shared", "-quiet"]
    process = subprocess.Popen(command, env=env, stdout=devnull, stderr=devnull)
    return process, None, None


class HostOutput:
    """Reads our host's output to its end, into `path` when one is given (its per-second
    lines split the bytes into video and tiles and the tile payload by kind). The host
    logs to its output too: a pipe nobody reads fills up and stops its logging thread.
    Our messages travel encrypted, so the largest one is what the host says at a
    session's end."""

    LARGEST = re.compile(r"the largest message sent was (\d+) KB")

    def __init__(self, stream, path):
        self.largest_kb = None
        self.said = threading.Event()
        threading.Thread(target=self._drain, args=(stream, path), daemon=True).start()

    def _drain(self, stream, path):
        log = open(path, "w") if path else None
        for line in stream:
            if log:
                log.write(line)
            match = self.LARGEST.search(line)
            if match:
                self.largest_kb = int(match.group(1))
                self.said.set()
        if log:
            log.close()
        self.said.set()


def start_viewer(system, tools, display, port, code, link=None):
    """The viewer, across `link` when one is given."""
    env = dict(os.environ, DISPLAY=display)
    devnull = subprocess.DEVNULL
    address = link.server_address if link else "127.0.0.1"
    if system == "ours":
        command = [os.path.join(tools, "velmor_peer_viewer"), str(port), code, address]
    else:
        encoding = ["-PreferredEncoding", "ZRLE"] if system == "x0vnc" else \
            ["-PreferredEncoding", "Tight", "-NoJPEG"]
        command = ["vncviewer", "-FullScreen", "-RemoteResize=0", "-AutoSelect=0", "-FullColor",
                   "-SecurityTypes", "None", *encoding, f"{address}::{port}"]
    if link:
        command = link.wrap(command)
    return subprocess.Popen(command, env=env, stdout=devnull, stderr=devnull)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def parse_compare(text):
    fields = text.split()
    return int(fields[1]), float(fields[3])


def run_one(system, name, tools, display, width, height, seconds, tail, changes,
            host_log_dir=None):
    host = Xvfb(display, width, height)
    try:
        viewer_screen = Xvfb(display + 1, width, height)
    except Exception:
        host.stop()
        raise
    server = viewer = None
    output = None
    proxy = None
    link = shaped_link() if name in KEY_ROWS else None
    # Our host captures a screen larger than its cap scaled down, and our viewer shows
    # that picture 1:1: it is judged against the host's screen scaled the same way.
    judged = ["captured"] if system == "ours" else []
    try:
        workload(tools, host.display, "prepare", "latency" if name in LATENCY_KINDS else
                 "keys" if name in KEY_ROWS else name)
        workload(tools, viewer_screen.display, "prepare", "viewer")
        port = free_port()
        host_log = (os.path.join(host_log_dir, f"{name}-{system}.log")
                    if host_log_dir and system == "ours" else None)
        server, code, output = start_server(system, tools, host.display, port, host_log)
        if not wait_for_port(port):
            raise RuntimeError(f"{system} did not listen")
        proxy = CountingProxy(port, link.server_address if link else "127.0.0.1")
        viewer = start_viewer(system, tools, viewer_screen.display, proxy.port, code, link)
        differing, _ = parse_compare(workload(tools, host.display, "compare",
                                              viewer_screen.display, SLOWEST_EXACT_MS, *judged,
                                              capture=True))
        if differing != 0:
            raise RuntimeError(f"{system} never showed the first picture ({differing} px differ)")
        time.sleep(1)
        bytes0 = proxy.bytes_to_viewer()
        cpu0 = cpu_seconds(server.pid)
        result = {}
        if name in KEY_ROWS:
            out = workload(tools, host.display, "keys", viewer_screen.display, str(seconds),
                           str(KEY_ROWS[name]), *judged, capture=True)
            return {"keys": [float(l.split()[1]) for l in out.splitlines()
                             if l.startswith("key_ms")],
                    "missed": int([l for l in out.splitlines() if l.startswith("missed")][0]
                                  .split()[1]),
                    "bytes": proxy.bytes_to_viewer() - bytes0,
                    "cpu": cpu_seconds(server.pid) - cpu0,
                    "link": f"{LINK_MBIT} Mbit/s" if link else "unshaped"}
        if name in LATENCY_KINDS:
            out = workload(tools, host.display, "latency", viewer_screen.display, str(changes),
                           LATENCY_KINDS[name], *judged, capture=True)
            result["latencies"] = [float(l.split()[1]) for l in out.splitlines()
                                   if l.startswith("latency_ms")]
            result["missed"] = int([l for l in out.splitlines() if l.startswith("missed")][0]
                                   .split()[1])
        else:
            workload(tools, host.display, "run", name, str(seconds))
        if name in UNTIL_EXACT:
            # From the last change on, as long as a slow system may need.
            wait_ms = SLOWEST_EXACT_MS
        else:
            time.sleep(tail)
            # Counted up to the moment the viewer's screen is exact (at most 3 s more), so
            # a system that delivers late pays for what it sends late.
            wait_ms = "3000"
        differing, waited = parse_compare(workload(tools, host.display, "compare",
                                                   viewer_screen.display, wait_ms, *judged,
                                                   capture=True))
        result["bytes"] = proxy.bytes_to_viewer() - bytes0
        result["cpu"] = cpu_seconds(server.pid) - cpu0
        result["differing"] = differing
        result["settle_ms"] = waited
        if name in UNTIL_EXACT:
            result["until_exact_ms"] = waited
            if output:
                # The host says its largest message once the viewer has gone.
                stop(viewer)
                output.said.wait(15)
                result["largest"] = (output.largest_kb * 1024
                                     if output.largest_kb is not None else None)
        return result
    finally:
        for process in (viewer, server):
            if process:
                stop(process)
        if proxy:
            proxy.stop()
        if link:
            link.stop()
        host.stop()
        viewer_screen.stop()


def quantile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def human_bytes(n):
    if n >= 1e6:
        return f"{n / 1e6:.2f} MB"
    if n >= 1e3:
        return f"{n / 1e3:.1f} KB"
    return f"{n} B"


def cell(result):
    if "error" in result:
        return "failed: " + result["error"]
    if "keys" in result:
        keys = result["keys"]
        if not keys:
            return f"no key seen ({result['missed']} missed)"
        return (f"{statistics.median(keys):.0f} / {quantile(keys, 0.9):.0f} ms ({len(keys)} seen, "
                f"{result['missed']} missed, {result['link']}), "
                f"{human_bytes(result['bytes'])} / {result['cpu']:.2f} s")
    exact = "exact" if result["differing"] == 0 else f"{result['differing']} px off"
    if "latencies" in result:
        lat = sorted(result["latencies"])
        if not lat:
            return "no change seen"
        p95 = lat[min(len(lat) - 1, int(0.95 * len(lat)))]
        return (f"{statistics.median(lat):.1f} / {p95:.1f} ms ({len(lat)} seen, "
                f"{result['missed']} missed), {exact}")
    text = f"{human_bytes(result['bytes'])} / {result['cpu']:.2f} s, {exact}"
    if "until_exact_ms" in result and result["differing"] == 0:
        text += f" after {result['until_exact_ms'] / 1000:.1f} s"
    if result.get("largest"):
        text += f", largest message {human_bytes(result['largest'])}"
    return text


def ratio(ours, peer):
    if "error" in ours or "error" in peer:
        return "-"
    if "keys" in ours:
        a, b = ours["keys"], peer["keys"]
        if not a or not b:
            return "-"
        return (f"median {statistics.median(a) / statistics.median(b):.1f}x, "
                f"p90 {quantile(a, 0.9) / quantile(b, 0.9):.1f}x")
    if "latencies" in ours:
        a, b = sorted(ours["latencies"]), sorted(peer["latencies"])
        if not a or not b:
            return "-"
        p95 = lambda l: l[min(len(l) - 1, int(0.95 * len(l)))]
        return (f"median {statistics.median(a) / statistics.median(b):.1f}x, "
                f"p95 {p95(a) / p95(b):.1f}x")
    b = f"{ours['bytes'] / peer['bytes']:.1f}x bytes" if peer["bytes"] else "- bytes"
    c = f"{ours['cpu'] / peer['cpu']:.1f}x CPU" if peer["cpu"] > 0 else "- CPU"
    return f"{b}, {c}"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tools", required=True, help="folder of the harness's programs")
    parser.add_argument("--display", type=int, default=300,
                        help="X display of the host's screen; the viewer's is the next one. "
                        "Both must be free")
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--tail", type=float, default=2)
    parser.add_argument("--changes", type=int, default=40)
    parser.add_argument("--workloads", default=",".join(WORKLOADS))
    parser.add_argument("--systems", default=",".join(SYSTEMS))
    parser.add_argument("--host-logs", help="folder to keep our host's log of each workload in")
    args = parser.parse_args()
    # Checked before any run: the host's output is written there from a thread of its
    # own, whose failure to open the file would only drop the largest-message figure.
    if args.host_logs and not (os.path.isdir(args.host_logs)
                               and os.access(args.host_logs, os.W_OK | os.X_OK)):
        parser.error(f"--host-logs {args.host_logs}: no folder that can be written to "
                     "(create it first)")
    width, height = (int(v) for v in args.size.split("x"))
    systems = args.systems.split(",")
    results = {}
    for name in args.workloads.split(","):
        for system in systems:
            try:
                result = run_one(system, name, args.tools, args.display, width, height,
                                 args.seconds, args.tail, args.changes, args.host_logs)
            except Exception as error:  # one failed run must not lose the others
                result = {"error": str(error)}
            results[(name, system)] = result
            print(f"raw {args.size} {name} {system} {result}", flush=True)
    print()
    print(f"{args.size}, {args.seconds:g} s workloads + {args.tail:g} s tail; "
          "bytes server to viewer / server CPU seconds; latency median / p95; "
          "noise-photo: until exact after its last swap; typing rows: key to glass "
          f"median / p90, a key a second for {args.seconds:g} s, a new grainy picture every "
          f"{KEY_ROWS['typing-during-photos'] / 1000:g} s during photos")
    header = ["workload", *systems]
    if "ours" in systems and "x0vnc" in systems:
        header.append("ours / x0vnc")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for name in args.workloads.split(","):
        row = [name] + [cell(results[(name, s)]) for s in systems]
        if len(header) > len(systems) + 1:
            row.append(ratio(results[(name, "ours")], results[(name, "x0vnc")]))
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    sys.exit(main())
