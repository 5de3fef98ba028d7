#!/usr/bin/python3
"""A UDS server the engine did not write: scapy's ISO-TP soft socket on python-can's slcan
client, attached to canbusd's slcan front.

usage: uds_scapy_peer.py PORT BS STMIN

PORT is the slcan port of the bus on 127.0.0.1; BS and STMIN (hex byte) go into the server's
flow-control frames. Requests come on 0x7E0, answers go out on 0x7E8 padded with 0xCC.
Answers:
  22 HH LL         62 HH LL followed by HHLL bytes i & 0xFF (a long answer to a short request)
  anything else    the service identifier + 0x40 and the other request bytes unchanged
Prints "uds peer ready" once it listens; ends on SIGTERM. Exit code 77 when python3-can or
scapy is missing, so that the caller can skip.
"""
import signal
import sys

try:
    import can  # noqa: F401
    import serial  # noqa: F401  (python-can's slcan interface needs pyserial)
    from scapy.config import conf
    conf.contribs["CANSocket"] = {"use-python-can": True}
    conf.contribs["ISOTP"] = {"use-can-isotp-kernel-module": False}
    from scapy.contrib.cansocket_python_can import PythonCANSocket
    from scapy.contrib.isotp import ISOTPSoftSocket
except ImportError as e:
    print(f"SKIP: python3-can or scapy missing for {sys.executable}: {e}", flush=True)
    sys.exit(77)


def answer(request):
    if len(request) == 3 and request[0] == 0x22:
        length = request[1] << 8 | request[2]
        return bytes([0x62, request[1], request[2]]) + bytes(i & 0xFF for i in range(length))
    return bytes([(request[0] + 0x40) & 0xFF]) + request[1:]


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    port, bs, stmin = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3], 16)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    can_socket = PythonCANSocket(interface="slcan", channel=f"socket://127.0.0.1:{port}",
                                 sleep_after_open=0)
    sock = ISOTPSoftSocket(can_socket, tx_id=0x7E8, rx_id=0x7E0, bs=bs, stmin=stmin,
                           padding=True)
    try:
        print("uds peer ready", flush=True)
        while True:
            got = sock.recv()
            if got is None:
                continue
            request = bytes(got.data)
            if request:
                sock.send(answer(request))
    finally:
        sock.close()
        can_socket.close()


if __name__ == "__main__":
    sys.exit(main())
