#!/usr/bin/env python3
"""Runs KorvelPrepare side by side with the tools users would pick instead.

    python3 bench/compare.py --tool PATH/KorvelPrepare --items N [--files F]
                             [--shape plain|prefix] [--phases PATH]
                             [--runs R] [--seed S] [--work DIR] [--json FILE]

Makes (or reuses) a corpus of N items in F files with bench/generate.py, in
WORK/corpus-N<N>-F<F>-S<S>/ (corpus-prefix-N... for --shape prefix), together with the same items one record per line
and as `cdb -c` input. Then it runs four commands in rounds, A B C D, one
warm-up round and R timed rounds, each under /usr/bin/time -v with standard
output to /dev/null:

  A  KorvelPrepare on the corpus files, in the scratch folder WORK/run
  B  cat of the same files (the I/O floor)
  C  LC_ALL=C sort -s -k1,1 -t ' ' over the records
  D  cdb -c over the cdb input (Debian package tinycdb)

Wall time is measured around each run; peak memory is time -v's "Maximum
resident set size", CPU time its user plus system time. Printed per command:
median, minimum and maximum wall time, median CPU time and median peak memory;
then the ratios KorvelPrepare/sort and KorvelPrepare/cdb, taken within each
round and reported as the median over the rounds, and KorvelPrepare's peak
memory per item beyond a 16 MiB floor.

With --phases (by default the phase_bench built beside the tool, in
bench/phases/, when there is one) each round also runs the phase benchmark on
the same files, and the medians of its phases are printed: reading and
parsing, sorting, the offset table, the records. Last, the kz.ndx of the final run is
checked against the records with bench/check_records.py.

Exit status 0 when everything ran and the records match, 1 otherwise.
"""

import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATE = os.path.join(HERE, "generate.py")
CHECK = os.path.join(HERE, "check_records.py")
GNU_TIME = "/usr/bin/time"
FLOOR_BYTES = 16 * 1024 * 1024
RSS_LINE = "Maximum resident set size (kbytes):"


class BenchError(Exception):
    pass


def default_files(items):
    """As in the targets: 20 files up to a million items, 40 above."""
    return 20 if items <= 1_000_000 else 40


def generator_digest():
    with open(GENERATE, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


class Corpus:
    """The generated files, records and cdb input for one N/F/seed."""

    def __init__(self, work, items, files, seed, shape="plain"):
        self.dir = os.path.join(work, "corpus-%sN%d-F%d-S%d" % (
            "" if shape == "plain" else shape + "-", items, files, seed))
        self.src = os.path.join(self.dir, "src")
        self.records = os.path.join(self.dir, "records")
        self.cdb_input = os.path.join(self.dir, "cdb.in")
        self.marker = os.path.join(self.dir, "complete")
        width = max(4, len(str(files)))
        self.files = [os.path.join(self.src, "part%0*d.ndx" % (width, i))
                      for i in range(1, files + 1)]
        self.items, self.file_count, self.seed = items, files, seed
        self.shape = shape

    def is_complete(self):
        """Written in full by the generator as it is now."""
        try:
            with open(self.marker) as handle:
                return handle.read().strip() == generator_digest()
        except OSError:
            return False

    def make(self):
        """Returns True when the corpus was generated, False when reused."""
        if self.is_complete():
            return False
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        subprocess.run([sys.executable, GENERATE,
                        "--items", str(self.items),
                        "--files", str(self.file_count),
                        "--seed", str(self.seed), "--shape", self.shape,
                        "--out", self.src,
                        "--records", self.records, "--cdb", self.cdb_input],
                       check=True)
        with open(self.marker, "w") as handle:
            handle.write(generator_digest() + "\n")
        return True

    def source_bytes(self):
        return sum(os.path.getsize(path) for path in self.files)


class Command:
    """One of the compared commands with the numbers of its timed runs."""

    def __init__(self, key, label, argv, cwd=None, env=None, shown=None):
        self.key, self.label, self.argv = key, label, argv
        self.cwd, self.env = cwd, env
        self.shown = shown or argv      # argv as the JSON file shows it
        self.wall, self.cpu, self.rss_kib = [], [], []

    def run(self, time_file):
        """Runs once; returns (wall seconds, CPU seconds, peak RSS in KiB)."""
        argv = [GNU_TIME, "-v", "-o", time_file] + self.argv
        env = None
        if self.env:
            env = dict(os.environ, **self.env)
        with tempfile.TemporaryFile() as errors:
            start = time.perf_counter()
            status = subprocess.call(argv, cwd=self.cwd, env=env,
                                     stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=errors)
            wall = time.perf_counter() - start
            if status != 0:
                errors.seek(0)
                text = errors.read().decode("latin-1").strip()
                raise BenchError("%s exited with status %d%s" % (
                    self.label, status, ":\n" + text if text else ""))
        with open(time_file) as handle:
            cpu, rss = parse_time_report(handle.read())
        return wall, cpu, rss

    def record(self, wall, cpu, rss):
        self.wall.append(wall)
        self.cpu.append(cpu)
        self.rss_kib.append(rss)

    def summary(self):
        return {
            "command": self.shown,
            "wall_s": self.wall,
            "wall_median_s": statistics.median(self.wall),
            "wall_min_s": min(self.wall),
            "wall_max_s": max(self.wall),
            "cpu_median_s": statistics.median(self.cpu),
            "peak_rss_kib": self.rss_kib,
            "peak_rss_median_kib": statistics.median(self.rss_kib),
        }


def parse_time_report(text):
    """(user + system seconds, peak RSS in KiB) from GNU time -v output."""
    values = {}
    for line in text.splitlines():
        name, sep, value = line.strip().rpartition(": ")
        if sep:
            values[name + ":"] = value
    try:
        cpu = (float(values["User time (seconds):"]) +
               float(values["System time (seconds):"]))
        rss = int(values[RSS_LINE])
    except (KeyError, ValueError):
        raise BenchError("unexpected output of %s -v:\n%s" % (GNU_TIME, text))
    return cpu, rss


PHASES = ("read", "sort", "offsets", "records")
PHASE_LABELS = {"read": "reading and parsing", "sort": "sorting",
                "offsets": "offset table", "records": "records"}


def parse_phase_times(text):
    """{phase: (wall seconds, CPU seconds)} from the phase benchmark's
    times file."""
    times = {}
    for line in text.splitlines():
        try:
            name, wall, cpu = line.split(" ")
            times[name] = (float(wall), float(cpu))
        except ValueError:
            raise BenchError("unexpected phase line: %r" % line)
    if set(times) != set(PHASES):
        raise BenchError("the phase benchmark reported %s, not %s"
                         % (sorted(times), list(PHASES)))
    return times


def default_phase_bench(tool):
    path = os.path.join(os.path.dirname(tool), "bench", "phases", "phase_bench")
    return path if os.access(path, os.X_OK) else None


def paired_ratio(numerators, denominators):
    """Ratios within each round and their median."""
    ratios = [a / b for a, b in zip(numerators, denominators)]
    return {"per_round": ratios, "median": statistics.median(ratios)}


def build_commands(args, corpus, scratch):
    """The commands to run, and notes on those skipped."""
    files = "<%d files in %s>" % (len(corpus.files), corpus.src)
    commands = [Command("tool", "KorvelPrepare", [args.tool] + corpus.files,
                        cwd=scratch, shown=[args.tool, files])]
    notes = []
    if shutil.which("cat"):
        commands.append(Command("cat", "cat", ["cat"] + corpus.files,
                                shown=["cat", files]))
    else:
        notes.append("cat not found: skipped")
    if shutil.which("sort"):
        commands.append(Command("sort", "sort",
                                ["sort", "-s", "-k1,1", "-t", " ",
                                 corpus.records], env={"LC_ALL": "C"}))
    else:
        notes.append("sort not found: skipped")
    if shutil.which("cdb"):
        commands.append(Command("cdb", "cdb -c",
                                ["cdb", "-c", os.path.join(scratch, "out.cdb"),
                                 corpus.cdb_input]))
    else:
        notes.append("cdb not found: skipped (Debian: apt-get install tinycdb)")
    return commands, notes


def check_records(scratch, corpus):
    result = subprocess.run([sys.executable, CHECK,
                             os.path.join(scratch, "kz.ndx"), corpus.records],
                            capture_output=True, text=True, errors="replace")
    return result.returncode == 0, (result.stdout + result.stderr).strip()


def mib(kib):
    return kib / 1024


def phase_medians(phase_runs):
    """{phase: [median wall seconds, median CPU seconds]}"""
    return {name: [statistics.median(run[name][i] for run in phase_runs)
                   for i in (0, 1)]
            for name in PHASES}


def memory_line(per_item):
    """The tool's peak memory per item beyond the floor; a peak under the
    floor has no bytes per item to speak of."""
    if per_item < 0:
        return "memory beyond 16 MiB: none, the peak is under 16 MiB"
    return "memory beyond 16 MiB: %.1f bytes per item" % per_item


def print_table(args, corpus, commands, ratios, per_item, notes, phases):
    print("KorvelPrepare benchmark: %s items in %d files (%.1f MB, %s shape), "
          "seed %d, %d runs after one warm-up round"
          % (format(args.items, ","), args.files,
             corpus.source_bytes() / 1e6, corpus.shape, args.seed, args.runs))
    print("%-14s %10s %9s %9s %9s %11s"
          % ("command", "wall (med)", "min", "max", "cpu (med)", "peak RSS"))
    for command in commands:
        s = command.summary()
        print("%-14s %9.4fs %8.4fs %8.4fs %8.2fs %7.1f MiB"
              % (command.label, s["wall_median_s"], s["wall_min_s"],
                 s["wall_max_s"], s["cpu_median_s"],
                 mib(s["peak_rss_median_kib"])))
    for name, ratio in ratios.items():
        print("%-14s %9.3f   (median of per-round ratios: %s)"
              % (name, ratio["median"],
                 " ".join("%.3f" % r for r in ratio["per_round"])))
    print(memory_line(per_item))
    if phases:
        medians = phase_medians(phases)
        print("phases, median of %d runs (wall / cpu):" % len(phases))
        for name in PHASES:
            print("  %-20s %8.4fs %8.4fs" % (PHASE_LABELS[name], *medians[name]))
        print("  %-20s %8.4fs %8.4fs" % (
            "sum", sum(m[0] for m in medians.values()),
            sum(m[1] for m in medians.values())))
    for note in notes:
        print("note: " + note)


def run(args):
    if not os.path.isfile(GNU_TIME):
        raise BenchError("%s not found (Debian: apt-get install time)" % GNU_TIME)
    args.tool = os.path.abspath(args.tool)
    if not os.access(args.tool, os.X_OK):
        raise BenchError("no program at %s" % args.tool)
    work = os.path.abspath(args.work)
    corpus = Corpus(work, args.items, args.files, args.seed, args.shape)
    made = corpus.make()
    print("%s corpus in %s" % ("generated" if made else "reusing", corpus.dir),
          flush=True)
    scratch = os.path.join(work, "run")
    os.makedirs(scratch, exist_ok=True)
    time_file = os.path.join(scratch, "time.txt")

    commands, notes = build_commands(args, corpus, scratch)
    phase_bench = args.phases or default_phase_bench(args.tool)
    phase_scratch = os.path.join(work, "phases")
    phase_file = os.path.join(phase_scratch, "times.txt")
    if phase_bench:
        os.makedirs(phase_scratch, exist_ok=True)
        phase_command = Command("phases", "phase_bench",
                                [os.path.abspath(phase_bench), phase_file]
                                + corpus.files, cwd=phase_scratch)
    else:
        notes.append("no phase benchmark: phases not measured")
    phases = []
    for round_number in range(args.runs + 1):
        for command in commands:
            measured = command.run(time_file)
            if round_number > 0:            # round 0 is the warm-up
                command.record(*measured)
        if phase_bench:
            phase_command.run(time_file)
            with open(phase_file) as handle:
                times = parse_phase_times(handle.read())
            if round_number > 0:
                phases.append(times)

    by_key = {command.key: command for command in commands}
    tool = by_key["tool"]
    ratios = {}
    for key in ("sort", "cdb"):
        if key in by_key:
            ratios["tool/" + key] = paired_ratio(tool.wall, by_key[key].wall)
    per_item = ((statistics.median(tool.rss_kib) * 1024 - FLOOR_BYTES)
                / max(args.items, 1))
    print_table(args, corpus, commands, ratios, per_item, notes, phases)

    ok, report = check_records(scratch, corpus)
    print(report)
    if args.json:
        result = {
            "items": args.items, "files": args.files, "seed": args.seed,
            "shape": args.shape,
            "runs": args.runs, "source_bytes": corpus.source_bytes(),
            "commands": {c.key: c.summary() for c in commands},
            "ratios": ratios,
            "bytes_per_item_beyond_16MiB": per_item,
            "phases_s": phases,
            "phase_medians_s": phase_medians(phases) if phases else None,
            "records_ok": ok, "notes": notes,
        }
        with open(args.json, "w") as handle:
            json.dump(result, handle, indent=2)
            handle.write("\n")
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(
        description="Time KorvelPrepare against cat, sort and cdb -c on a "
                    "generated corpus, and check the kz.ndx it writes.")
    parser.add_argument("--tool", required=True, help="the KorvelPrepare program")
    parser.add_argument("--items", type=int, required=True)
    parser.add_argument("--files", type=int,
                        help="source files (default 20, above 1M items 40)")
    parser.add_argument("--shape", choices=("plain", "prefix"),
                        default="plain",
                        help="corpus shape, as bench/generate.py makes it")
    parser.add_argument("--phases",
                        help="the phase benchmark program (default: "
                             "bench/phases/phase_bench beside the tool)")
    parser.add_argument("--runs", type=int, default=5,
                        help="timed rounds after the warm-up (default 5)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(),
                                                       "korvel-bench"),
                        help="folder for corpora and the scratch run "
                             "(default %(default)s)")
    parser.add_argument("--json", help="also write the numbers to this file")
    args = parser.parse_args()
    if args.files is None:
        args.files = default_files(args.items)
    if args.items < 0 or args.files < 2 or args.runs < 1:
        parser.error("--items must be 0 or more, --files 2 or more (the tool "
                     "takes two or more files) and --runs 1 or more")
    try:
        return run(args)
    except BenchError as error:
        print("compare.py: %s" % error, file=sys.stderr)
        return 1
    except subprocess.CalledProcessError as error:
        print("compare.py: %s" % error, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
