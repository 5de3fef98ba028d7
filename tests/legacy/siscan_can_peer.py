#!/usr/bin/python3
"""A bus participant the project did not write: python-can's slcan client on canbusd's slcan
front. It sends one frame, then prints every frame it hears until SIGTERM.

usage: siscan_can_peer.py PORT ID#DATA

Lines: "peer ready" once on the bus, "sent ID" after its frame, "rx ID#DATA" per frame heard
(hex, upper case). Exit code 77 when python3-can is missing, so that the caller can skip.
"""
import signal
import sys

try:
    import can
    import serial  # noqa: F401  (python-can's slcan interface needs pyserial)
except ImportError as e:
    print(f"SKIP: python3-can missing for {sys.executable}: {e}", flush=True)
    sys.exit(77)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    port = int(sys.argv[1])
    ident, _, data = sys.argv[2].partition("#")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    bus = can.Bus(interface="slcan", channel=f"socket://127.0.0.1:{port}", sleep_after_open=0)
    if bus.get_version(10.0) == (None, None):
        print("no answer from the slcan front", flush=True)
        return 1
    try:
        print("peer ready", flush=True)
        bus.send(can.Message(arbitration_id=int(ident, 16), is_extended_id=len(ident) > 3,
                             data=bytes.fromhex(data)))
        print(f"sent {ident}", flush=True)
        while True:
            msg = bus.recv(1.0)
            if msg is None:
                continue
            width = 8 if msg.is_extended_id else 3
            print(f"rx {msg.arbitration_id:0{width}X}#{msg.data.hex().upper()} ", flush=True)
    finally:
        bus.shutdown()


if __name__ == "__main__":
    sys.exit(main() or 0)
