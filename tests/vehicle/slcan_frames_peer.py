#!/usr/bin/python3
"""A bus participant the engine did not write: python-can's slcan client on canbusd's slcan
front, sending a list of frames.

usage: slcan_frames_peer.py PORT [--after-frame] FRAME...

PORT is the slcan port of the bus on 127.0.0.1. Each FRAME is ID#DATA in hex (cansend style);
an ID of more than three digits is a 29-bit identifier. The frames go out in order, each after
the one before; then "frames sent N" is printed and the peer stays on the bus until SIGTERM.
With --after-frame the peer prints "peer waiting" and sends only once a frame has come (an
answer to whoever spoke first).
Exit code 77 when python3-can is missing, so that the caller can skip.
"""
import signal
import sys
import time

try:
    import can
    import serial  # noqa: F401  (python-can's slcan interface needs pyserial)
except ImportError as e:
    print(f"SKIP: python3-can missing for {sys.executable}: {e}", flush=True)
    sys.exit(77)


def parse(text):
    ident, _, data = text.partition("#")
    return can.Message(arbitration_id=int(ident, 16), is_extended_id=len(ident) > 3,
                       data=bytes.fromhex(data))


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    port = int(sys.argv[1])
    args = sys.argv[2:]
    after_frame = bool(args) and args[0] == "--after-frame"
    frames = [parse(t) for t in args[1 if after_frame else 0:]]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    bus = can.Bus(interface="slcan", channel=f"socket://127.0.0.1:{port}", sleep_after_open=0)
    # The daemon answers in order: once the version has come back, it has opened the channel
    # for this peer, so no frame of the bus goes by before the peer is on it.
    if bus.get_version(10.0) == (None, None):
        print("no answer from the slcan front", flush=True)
        return 1
    try:
        if after_frame:
            print("peer waiting", flush=True)
            while bus.recv(1.0) is None:
                pass
        for msg in frames:
            bus.send(msg)
            time.sleep(0.002)  # the bus carries one before the next is handed over
        print(f"frames sent {len(frames)}", flush=True)
        while True:
            time.sleep(1)
    finally:
        bus.shutdown()


if __name__ == "__main__":
    sys.exit(main())
