#!/usr/bin/python3
"""python-can on canbusd's slcan front, against a client-library participant.

usage: python_can_slcan.py CANBUSD CANBUS_PEER

Starts canbusd with an slcan port on a private VCI_SIM_DIR and canbus_peer --reflect on the same
bus, then sends 11-bit, 29-bit and remote frames through python-can's slcan interface
(channel socket://127.0.0.1:PORT). The reflector answers each frame with identifier+1 and every
data byte inverted, so each answer proves both directions. Runs once with the z/Z acks and once
with --no-slcan-ack. Exit code 77 when python-can is not installed.
"""
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

try:
    import can
    import serial  # noqa: F401  (python-can's slcan interface needs pyserial)
except ImportError as e:
    print(f"SKIP: python3-can or python3-serial missing for {sys.executable}: {e}")
    sys.exit(77)


def read_line(proc, timeout=5.0):
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
            raise RuntimeError(f"no line from {proc.args[0]} (got {line!r})")
        ch = proc.stdout.read(1)
        if not ch:
            raise RuntimeError(f"{proc.args[0]} ended (got {line!r})")
        line += ch
    return line.decode().strip()


def reflected(msg):
    mask = 0x1FFFFFFF if msg.is_extended_id else 0x7FF
    return (
        (msg.arbitration_id + 1) & mask,
        msg.is_extended_id,
        msg.is_remote_frame,
        msg.dlc,
        bytes(0xFF ^ b for b in msg.data),
    )


def key(msg):
    return (msg.arbitration_id, msg.is_extended_id, msg.is_remote_frame, msg.dlc, bytes(msg.data))


def recv_frame(bus, timeout=3.0):
    msg = bus.recv(timeout)
    if msg is None:
        raise AssertionError("no frame came back within the time-out")
    return msg


def run(canbusd, peer, extra_args):
    sim_dir = tempfile.mkdtemp(prefix="canbus-py-")
    env = dict(os.environ, VCI_SIM_DIR=sim_dir)
    daemon = subprocess.Popen(
        [canbusd, "--bus", "can0:500000", "--slcan-port", "can0:0"] + extra_args,
        stdout=subprocess.PIPE, env=env, bufsize=0)
    reflector = None
    bus = None
    try:
        ready = read_line(daemon)
        fields = dict(w.split("=", 1) for w in ready.split()[2:])
        port = int(fields["slcan"].split(":")[1])

        reflector = subprocess.Popen([peer, "--bus", "can0", "--reflect"],
                                     stdout=subprocess.PIPE, env=env, bufsize=0)
        if read_line(reflector) != "canbus_peer ready":
            raise AssertionError("canbus_peer did not join")

        bus = can.Bus(interface="slcan", channel=f"socket://127.0.0.1:{port}",
                      bitrate=500000, sleep_after_open=0)
        frames = [
            can.Message(arbitration_id=0x123, data=[1, 2, 3], is_extended_id=False),
            can.Message(arbitration_id=0x7FE, data=[0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF],
                        is_extended_id=False),
            can.Message(arbitration_id=0x100, data=[], is_extended_id=False),
            can.Message(arbitration_id=0x18DAF110, data=[2, 0x10, 3, 0, 0, 0, 0, 0],
                        is_extended_id=True),
            # A small identifier stays 29-bit both ways.
            can.Message(arbitration_id=0x5, data=[0xA5], is_extended_id=True),
            can.Message(arbitration_id=0x456, is_remote_frame=True, dlc=4, is_extended_id=False),
            can.Message(arbitration_id=0x18DB33F1, is_remote_frame=True, dlc=8,
                        is_extended_id=True),
        ]
        for msg in frames:
            bus.send(msg)
            got = recv_frame(bus)
            if key(got) != reflected(msg):
                raise AssertionError(f"sent {msg}, got back {got}")

        # A burst: every answer arrives, in order.
        burst = [can.Message(arbitration_id=0x600 + (i % 8), data=[i & 0xFF, i >> 8],
                             is_extended_id=bool(i % 2)) for i in range(200)]
        for msg in burst:
            bus.send(msg)
        for i, msg in enumerate(burst):
            got = recv_frame(bus)
            if key(got) != reflected(msg):
                raise AssertionError(f"burst frame {i}: sent {msg}, got back {got}")
        print(f"ok: {len(frames)} frames and a burst of {len(burst)} reflected"
              f" ({' '.join(extra_args) or 'with acks'})")
    finally:
        if bus is not None:
            bus.shutdown()
        for proc in (reflector, daemon):
            if proc is not None and proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        codes = [p.wait(timeout=10) for p in (reflector, daemon) if p is not None]
        os.rmdir(sim_dir) if not os.listdir(sim_dir) else None
    if any(codes):
        raise AssertionError(f"exit codes (peer, daemon): {codes}")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    canbusd, peer = sys.argv[1], sys.argv[2]
    try:
        run(canbusd, peer, [])
        run(canbusd, peer, ["--no-slcan-ack"])
    except (AssertionError, RuntimeError, can.CanError) as e:
        print(f"FAIL: {e}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
