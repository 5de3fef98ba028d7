#!/usr/bin/python3
"""An ISO 15765-2 peer the engine did not write, for the transport's tests (scapy).

  tp_scapy_peer.py reassemble FILE   each line "EA HEX;HEX;..." (the frames of one message,
                                     EA "-" for normal addressing): prints the payload in hex
                                     ("none" when scapy built no message)
  tp_scapy_peer.py fragment FILE     each line "EA HEX" (a payload): prints its frames as
                                     "HEX;HEX;..."

Exit code 77 when scapy is missing, so that the caller can skip.
"""
import sys

try:
    from scapy.contrib.isotp import ISOTP, ISOTPMessageBuilder
    from scapy.layers.can import CAN
except ImportError:
    sys.exit(77)


def reassemble(ea, payload):
    builder = ISOTPMessageBuilder(use_ext_address=ea is not None)
    for frame in payload.split(";"):
        builder.feed(CAN(identifier=0x7E0, data=bytes.fromhex(frame)))
    msg = builder.pop()
    return msg.data.hex() if msg is not None else "none"


def fragment(ea, payload):
    msg = ISOTP(bytes.fromhex(payload), rx_id=0x7E8, rx_ext_address=ea)
    return ";".join(bytes(f.data).hex() for f in msg.fragment())


def main():
    mode, path = sys.argv[1], sys.argv[2]
    work = {"reassemble": reassemble, "fragment": fragment}[mode]
    with open(path) as lines:
        for line in lines:
            ea, payload = line.split()
            print(work(None if ea == "-" else int(ea, 16), payload))


if __name__ == "__main__":
    main()
