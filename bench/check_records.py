#!/usr/bin/env python3
"""Checks a kz.ndx against the records the benchmark generator wrote.

    python3 bench/check_records.py KZ_NDX RECORDS

RECORDS holds one record per line in reading order (generate.py --records).
kz.ndx must hold: u32 LE count n, n record offsets, the end offset (equal to
the file length), then exactly those records back to back, ordered by keyword
(unsigned bytes, a proper prefix first) with equal keywords in reading order,
i.e. what `LC_ALL=C sort -s -k1,1 -t ' ' RECORDS` gives.

Prints "records ok: N" and exits 0, or prints the first difference and exits 1.
"""

import array
import itertools
import struct
import sys

CHUNK = 65536


def fail(message):
    print(message)
    sys.exit(1)


def keyword(record):
    return record[:record.find(b" ")]


def show(record):
    return repr(bytes(record))


def first_difference(data, offsets, expected, table_end):
    """Describes the first record where kz.ndx and the expectation part."""
    size = len(data)
    pos = table_end
    for k, want in enumerate(expected):
        start, end = offsets[k], offsets[k + 1]
        if start != pos:
            return "offset of record %d is %d, expected %d" % (k, start, pos)
        if not start <= end <= size:
            return ("offsets of record %d run from %d to %d, outside the "
                    "file of %d bytes" % (k, start, end, size))
        got = data[start:end]
        if got != want:
            return "record %d differs:\n  kz.ndx:   %s\n  expected: %s" % (
                k, show(got), show(want))
        pos = end
    return "end offset is %d, expected %d" % (offsets[len(expected)], pos)


def main():
    if len(sys.argv) != 3:
        print("usage: check_records.py KZ_NDX RECORDS", file=sys.stderr)
        sys.exit(2)
    kz_path, records_path = sys.argv[1], sys.argv[2]

    # The records first: their sort is the peak of memory (one object per
    # record and one per keyword), which kz.ndx need not add to.
    with open(records_path, "rb") as handle:
        expected = handle.read().split(b"\n")
    if expected.pop() != b"":
        fail("%s does not end with a line feed" % records_path)
    expected.sort(key=keyword)          # list.sort is stable

    with open(kz_path, "rb") as handle:
        data = handle.read()
    if len(data) < 8:
        fail("kz.ndx has %d bytes, fewer than the 8 of an empty index"
             % len(data))
    n = struct.unpack_from("<I", data, 0)[0]
    table_end = 8 + 4 * n
    if table_end > len(data):
        fail("kz.ndx counts %d records, but its %d bytes cannot hold the "
             "offset table" % (n, len(data)))
    offsets = array.array("I")
    if offsets.itemsize != 4:
        offsets = array.array("L")
    offsets.frombytes(data[4:table_end])
    if sys.byteorder != "little":
        offsets.byteswap()
    if offsets[n] != len(data):
        fail("end offset is %d, but kz.ndx has %d bytes"
             % (offsets[n], len(data)))
    if len(expected) != n:
        fail("kz.ndx counts %d records, %s holds %d"
             % (n, records_path, len(expected)))

    try:
        want_offsets = array.array(offsets.typecode, itertools.accumulate(
            map(len, expected), initial=table_end))
    except OverflowError:
        fail("the records need more than 4 GiB; kz.ndx cannot hold them")
    same = want_offsets == offsets
    if same:
        # Offsets agree, so the records lie where expected: compare the body
        # a chunk of records at a time without copying it.
        pos = table_end
        for i in range(0, n, CHUNK):
            chunk = b"".join(expected[i:i + CHUNK])
            if not data.startswith(chunk, pos):
                same = False
                break
            pos += len(chunk)
    if not same:
        fail(first_difference(data, offsets, expected, table_end))
    print("records ok: %d" % n)


if __name__ == "__main__":
    main()
