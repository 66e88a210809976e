#!/usr/bin/env python3
"""Times keyword look-ups through the Python module korvel_index, beside
what lookup_bench gives through the native library:

    python3 bench/lookup/lookup_bench.py FILE [LOOKUPS] [SEED]

Opens FILE, draws LOOKUPS records at random (default 100,000, seed 1) and
looks up their keywords with Index.get, as str and as bytes. Each look-up is
timed on its own with perf_counter_ns, less the cost of reading the clock;
the median is printed beside the mean wall and processor time of the whole
loop, which lookup_bench prints for find + records (get). The module and its
library are found as korvel_index finds them (PYTHONPATH=python and
KORVEL_INDEX_LIBRARY=build/release/src/index/libkorvel_index.so.1 for a build
tree).
"""

import random
import statistics
import sys
import time

import korvel_index


def timed(what, index, keywords):
    """Each look-up timed on its own, for the median; then the whole loop
    again, for the mean wall and processor time, which on a shared machine
    varies less."""
    clock = time.perf_counter_ns
    get = index.get
    each = []
    for keyword in keywords:
        before = clock()
        get(keyword)
        each.append(clock() - before)
    reading = statistics.median(clock() - clock() for _ in range(len(keywords)))
    median = (statistics.median(each) - reading) / 1000
    found = 0
    wall, cpu = clock(), time.process_time_ns()
    for keyword in keywords:
        found += len(get(keyword))
    wall, cpu = clock() - wall, time.process_time_ns() - cpu
    print("%-24s %8.3f us median  %8.3f us mean  %8.3f us cpu mean  %d records found"
          % (what, median, wall / len(keywords) / 1000, cpu / len(keywords) / 1000, found))


def main():
    if not 2 <= len(sys.argv) <= 4:
        sys.exit("Usage: lookup_bench.py FILE [LOOKUPS] [SEED]")
    lookups = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    with korvel_index.open(sys.argv[1]) as index:
        keywords = [record.keyword for record in index]
        drawn = [keywords[rng.randrange(len(keywords))] for _ in range(lookups)]
        del keywords
        print("%s: %d records, %d lookups" % (sys.argv[1], len(index), lookups))
        timed("get(str)", index, drawn)
        timed("get(bytes)", index, [keyword.encode("cp850") for keyword in drawn])


if __name__ == "__main__":
    main()
