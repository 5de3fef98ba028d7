"""Reads the VIN (DID F190) from a DoIP entity through scapy's UDS_DoIPSocket.

usage: scapy_read_vin.py ADDRESS PORT TARGET_HEX; prints "VIN <text>" or "FAIL <why>".
"""
import sys

from scapy.config import conf
conf.verb = 0
from scapy.contrib.automotive.doip import UDS_DoIPSocket
from scapy.contrib.automotive.uds import UDS, UDS_RDBI


def main():
    address, port, target = sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 16)
    sock = UDS_DoIPSocket(address, port, activate_routing=True, source_address=0x0E80,
                          target_address=target)
    try:
        answer = sock.sr1(UDS() / UDS_RDBI(identifiers=[0xF190]), timeout=5, verbose=False)
    finally:
        sock.close()
    if answer is None:
        print("FAIL no answer")
        return 1
    data = bytes(answer)
    if data[:3] != b"\x62\xf1\x90":
        print("FAIL answer " + data.hex())
        return 1
    print("VIN " + data[3:].decode("ascii"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
