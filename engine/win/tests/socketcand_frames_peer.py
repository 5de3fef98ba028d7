#!/usr/bin/python3
"""A bus participant the engine did not write: python-can's socketcand client on canbusd's
socketcand front, writing down every frame it sees.

usage: socketcand_frames_peer.py PORT BUS FILE [FRAME...]

PORT is the socketcand port on 127.0.0.1, BUS the bus to open. Every frame received goes into
FILE as one line "TIMESTAMP ID LEN DATA" (seconds with microseconds, hexadecimal identifier and
data), written as it comes. Each FRAME (ID#DATA in hex, cansend style) is sent once the peer is
on the bus, in order. "peer listening" is printed once the bus is open; the peer stays until
SIGTERM. Exit code 77 when python3-can is missing, so that the caller can skip.
"""
import signal
import sys

try:
    import can
    from can.interfaces.socketcand import SocketCanDaemonBus
except ImportError as e:
    print(f"SKIP: python3-can missing for {sys.executable}: {e}", flush=True)
    sys.exit(77)


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    port, channel, path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    bus = SocketCanDaemonBus(channel=channel, host="127.0.0.1", port=port)
    for text in sys.argv[4:]:
        ident, _, data = text.partition("#")
        bus.send(can.Message(arbitration_id=int(ident, 16), is_extended_id=len(ident) > 3,
                             data=bytes.fromhex(data)))
    with open(path, "w", buffering=1) as out:
        print("peer listening", flush=True)
        while True:
            m = bus.recv(1.0)
            if m is None:
                continue
            out.write(f"{m.timestamp:.6f} {m.arbitration_id:X} {m.dlc} {m.data.hex().upper()}\n")


if __name__ == "__main__":
    sys.exit(main())
