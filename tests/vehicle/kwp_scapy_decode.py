#!/usr/bin/python3
"""Decodes KWP2000 service data with scapy's KWP layer, a KWP2000 implementation the project
did not write.

usage: kwp_scapy_decode.py FILE

FILE holds one message a line as hex bytes. Each is dissected as a KWP packet and printed in
scapy's one-line form; a message the layer cannot name (its service unknown, or bytes left
over as Raw) makes the exit code 1. Exit code 77 when scapy or its KWP layer is missing.
"""
import sys

try:
    from scapy.contrib.automotive.kwp import KWP
    from scapy.packet import Raw
except ImportError as e:
    print(f"SKIP: scapy's KWP2000 layer missing for {sys.executable}: {e}", flush=True)
    sys.exit(77)

# Answers whose records the layer keeps as plain bytes on purpose (data of an identifier).
RECORD_DATA = {0x61, 0x62, 0x5A}

bad = 0
with open(sys.argv[1]) as f:
    for line in f:
        data = bytes.fromhex(line.strip())
        if not data:
            continue
        p = KWP(data)
        name = p.sprintf("%KWP.service%")
        raw = p.getlayer(Raw)
        ok = not name.startswith("0x") and (raw is None or data[0] in RECORD_DATA)
        print(("ok " if ok else "BAD ") + p.summary())
        bad += 0 if ok else 1
sys.exit(1 if bad else 0)
