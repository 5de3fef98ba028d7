#!/usr/bin/python3
"""A bus participant the legacy layer did not write: python-can's socketcand client on canbusd's
socketcand front, sending a list of frames.

usage: socketcand_frames_peer.py PORT BUS FRAME...

PORT is canbusd's socketcand port on 127.0.0.1 and BUS the bus to open. Each FRAME is ID#DATA in
hex (cansend style); an ID of more than three digits is a 29-bit identifier. The frames go out
in order; then "frames sent N" is printed and the peer stays on the bus until SIGTERM.
Exit code 77 when python3-can (with its socketcand interface) is missing, so that the caller can
skip.
"""
import signal
import sys
import time

try:
    import can
    import can.interfaces.socketcand  # noqa: F401
except ImportError as e:
    print(f"SKIP: python3-can missing for {sys.executable}: {e}", flush=True)
    sys.exit(77)


def parse(text):
    ident, _, data = text.partition("#")
    return can.Message(arbitration_id=int(ident, 16), is_extended_id=len(ident) > 3,
                       data=bytes.fromhex(data))


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    port = int(sys.argv[1])
    channel = sys.argv[2]
    frames = [parse(t) for t in sys.argv[3:]]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    bus = can.Bus(interface="socketcand", host="127.0.0.1", port=port, channel=channel)
    try:
        for msg in frames:
            bus.send(msg)
        print(f"frames sent {len(frames)}", flush=True)
        while True:
            time.sleep(1)
    finally:
        bus.shutdown()


if __name__ == "__main__":
    sys.exit(main())
