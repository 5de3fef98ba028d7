#!/usr/bin/python3
"""A reader of ASC traces the project did not write: python-can's ASCReader, printing one line
per frame it reads from the file: channel, identifier (hex, followed by x when the reader took
it as a 29-bit identifier), direction and data (hex).

usage: asc_frames_reader.py FILE

Exit code 77 when python3-can is missing, so that the caller can skip.
"""
import sys

try:
    import can
except ImportError as e:
    print(f"SKIP: python3-can missing for {sys.executable}: {e}", flush=True)
    sys.exit(77)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    for msg in can.ASCReader(sys.argv[1]):
        direction = "Rx" if msg.is_rx else "Tx"
        ident = f"{msg.arbitration_id:X}" + ("x" if msg.is_extended_id else "")
        print(f"{msg.channel} {ident} {direction} {bytes(msg.data).hex().upper()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
