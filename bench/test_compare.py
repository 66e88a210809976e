#!/usr/bin/env python3
"""Tests of the benchmark command bench/compare.py.

    python3 bench/test_compare.py

compare.py is run on small corpora against a stand-in for KorvelPrepare: a
Python script that reads the files with test_bench's independent reader and
writes kz.ndx, right or wrong as asked, logging how it was called. When a
built KorvelPrepare is found (KORVEL_PREPARE, or build/release), it is
benchmarked and checked too.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(HERE, "compare.py")
sys.path.insert(0, HERE)
import compare  # noqa: E402

STAND_IN = """#!%(python)s
import json, os, sys
sys.path.insert(0, %(here)r)
from test_bench import kz_ndx, read_corpus
from check_records import keyword

mode = os.environ.get("STAND_IN_MODE", "right")
with open(os.environ["STAND_IN_LOG"], "a") as log:
    log.write(json.dumps({"argv": sys.argv[1:], "cwd": os.getcwd()}) + "\\n")
if mode == "fail":
    print("Indexdatei konnte nicht gelesen werden")
    print("stand-in failed", file=sys.stderr)
    sys.exit(255)
records, faulty = read_corpus(sys.argv[1:])
if mode == "unstable":
    records.reverse()              # equal keywords come out last read first
records.sort(key=keyword)
with open("kz.ndx", "wb") as handle:
    handle.write(kz_ndx(records))
"""

ITEMS, FILES, RUNS = 3000, 3, 2


def find_tool():
    path = os.environ.get("KORVEL_PREPARE") or os.path.join(
        HERE, os.pardir, "build", "release", "KorvelPrepare")
    return path if os.access(path, os.X_OK) else None


class MemoryLineTest(unittest.TestCase):
    def test_a_peak_under_the_floor_gives_no_negative_bytes(self):
        for per_item, line in ((-3.2, "none, the peak is under 16 MiB"),
                               (0.0, "0.0 bytes per item"),
                               (41.3, "41.3 bytes per item")):
            self.assertEqual(compare.memory_line(per_item),
                             "memory beyond 16 MiB: " + line)


class CompareTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="korvel-compare-")
        cls.work = os.path.join(cls.dir, "work")
        cls.tool = os.path.join(cls.dir, "KorvelPrepare")
        with open(cls.tool, "w") as handle:
            handle.write(STAND_IN % {"python": sys.executable, "here": HERE})
        os.chmod(cls.tool, 0o755)
        cls.first = cls.compare(json_name="first.json")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    @classmethod
    def compare(cls, mode="right", seed=1, json_name=None, env=None,
                tool=None, items=ITEMS, extra=()):
        """Runs compare.py; returns (status, stdout, stderr, log, json)."""
        log = os.path.join(cls.dir, "log")
        if os.path.exists(log):
            os.remove(log)
        argv = [sys.executable, COMPARE, "--tool", tool or cls.tool,
                "--items", str(items), "--files", str(FILES),
                "--runs", str(RUNS), "--seed", str(seed), "--work", cls.work]
        argv += list(extra)
        if json_name:
            argv += ["--json", os.path.join(cls.dir, json_name)]
        result = subprocess.run(
            argv, capture_output=True, text=True, errors="replace",
            env=dict(env or os.environ, STAND_IN_MODE=mode, STAND_IN_LOG=log))
        calls = []
        if os.path.exists(log):
            with open(log) as handle:
                calls = [json.loads(line) for line in handle]
        numbers = None
        if json_name and os.path.exists(os.path.join(cls.dir, json_name)):
            with open(os.path.join(cls.dir, json_name)) as handle:
                numbers = json.load(handle)
        return result.returncode, result.stdout, result.stderr, calls, numbers

    def corpus_dir(self, seed=1):
        return os.path.join(self.work, "corpus-N%d-F%d-S%d"
                            % (ITEMS, FILES, seed))

    def test_runs_the_rounds_and_reports_paired_numbers(self):
        status, out, err, calls, numbers = self.first
        self.assertEqual(status, 0, out + err)
        self.assertIn("generated corpus in " + self.corpus_dir(), out)
        self.assertIn("records ok: %d\n" % ITEMS, out)

        # Warm-up plus the timed rounds, every time on all files in order,
        # in the scratch folder.
        files = [os.path.join(self.corpus_dir(), "src", "part%04d.ndx" % i)
                 for i in range(1, FILES + 1)]
        self.assertEqual(calls, [{"argv": files,
                                  "cwd": os.path.join(self.work, "run")}]
                         * (RUNS + 1))

        commands = numbers["commands"]
        expected = {"tool", "cat", "sort"} | (
            {"cdb"} if shutil.which("cdb") else set())
        self.assertEqual(set(commands), expected)
        for key, command in commands.items():
            self.assertEqual(len(command["wall_s"]), RUNS, key)
            self.assertEqual(command["wall_median_s"],
                             statistics.median(command["wall_s"]))
            self.assertGreater(min(command["peak_rss_kib"]), 0, key)
        tool_wall = commands["tool"]["wall_s"]
        for key in expected - {"tool", "cat"}:
            per_round = [a / b for a, b in zip(tool_wall,
                                               commands[key]["wall_s"])]
            self.assertEqual(numbers["ratios"]["tool/" + key],
                             {"per_round": per_round,
                              "median": statistics.median(per_round)})
            self.assertRegex(out, r"\ntool/%s +%.3f " % (
                key, statistics.median(per_round)))
        rss = statistics.median(commands["tool"]["peak_rss_kib"])
        self.assertAlmostEqual(numbers["bytes_per_item_beyond_16MiB"],
                               (rss * 1024 - 16 * 1024 * 1024) / ITEMS)
        self.assertTrue(numbers["records_ok"])
        for label in ("KorvelPrepare", "cat", "sort"):
            self.assertRegex(out, r"\n%s +\d+\.\d{4}s " % label)
        # No phase benchmark beside the stand-in.
        self.assertIn("note: no phase benchmark: phases not measured\n", out)
        self.assertIsNone(numbers["phase_medians_s"])

    def test_prefix_shape_is_a_corpus_of_its_own(self):
        status, out, err, calls, numbers = self.compare(
            json_name="prefix.json", extra=["--shape", "prefix"])
        self.assertEqual(status, 0, out + err)
        folder = os.path.join(self.work, "corpus-prefix-N%d-F%d-S1"
                              % (ITEMS, FILES))
        self.assertIn("generated corpus in %s\n" % folder, out)
        self.assertIn("MB, prefix shape)", out)
        self.assertEqual(numbers["shape"], "prefix")
        self.assertTrue(calls[0]["argv"][0].startswith(folder))
        self.assertIn("records ok: %d\n" % ITEMS, out)

    def test_reuses_a_complete_corpus_only(self):
        src = os.path.join(self.corpus_dir(), "src", "part0001.ndx")
        stamp = os.stat(src).st_mtime_ns
        status, out, err, _, _ = self.compare()
        self.assertEqual(status, 0, out + err)
        self.assertIn("reusing corpus in " + self.corpus_dir(), out)
        self.assertEqual(os.stat(src).st_mtime_ns, stamp)

        # Another seed is another corpus.
        status, out, err, _, _ = self.compare(seed=2)
        self.assertEqual(status, 0, out + err)
        self.assertIn("generated corpus in " + self.corpus_dir(2), out)

        # Without the mark of a finished generation it is made anew.
        os.remove(os.path.join(self.corpus_dir(2), "complete"))
        with open(os.path.join(self.corpus_dir(2), "records"), "wb") as handle:
            handle.write(b"cut short")
        status, out, err, _, _ = self.compare(seed=2)
        self.assertEqual(status, 0, out + err)
        self.assertIn("generated corpus in " + self.corpus_dir(2), out)

    def test_wrong_kz_ndx_fails(self):
        status, out, err, calls, numbers = self.compare(
            mode="unstable", json_name="unstable.json")
        self.assertEqual(status, 1, out + err)
        self.assertRegex(out, r"record \d+ differs:\n  kz\.ndx:")
        self.assertNotIn("records ok", out)
        self.assertFalse(numbers["records_ok"])
        self.assertEqual(len(calls), RUNS + 1)

    def test_failing_command_stops_the_benchmark(self):
        status, out, err, calls, _ = self.compare(mode="fail")
        self.assertEqual(status, 1, out + err)
        self.assertIn("KorvelPrepare exited with status 255:\nstand-in failed",
                      err)
        self.assertEqual(len(calls), 1)
        self.assertNotIn("records", out)

    def test_missing_cdb_is_skipped_with_a_note(self):
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        for name in ("cat", "sort"):
            if not os.path.exists(os.path.join(bin_dir, name)):
                os.symlink(shutil.which(name), os.path.join(bin_dir, name))
        status, out, err, _, numbers = self.compare(
            json_name="nocdb.json", env=dict(os.environ, PATH=bin_dir))
        self.assertEqual(status, 0, out + err)
        self.assertIn("note: cdb not found: skipped (Debian: apt-get install "
                      "tinycdb)\n", out)
        self.assertNotIn("cdb -c", out)
        self.assertEqual(set(numbers["ratios"]), {"tool/sort"})

    @unittest.skipUnless(find_tool(), "no built KorvelPrepare")
    def test_built_tool_writes_the_records(self):
        status, out, err, _, numbers = self.compare(
            tool=find_tool(), items=5000, json_name="built.json")
        self.assertEqual(status, 0, out + err)
        self.assertIn("records ok: 5000\n", out)
        # The phase benchmark built beside the tool runs every round and
        # writes the very same kz.ndx from the same pieces.
        self.assertEqual(len(numbers["phases_s"]), RUNS)
        self.assertEqual(set(numbers["phase_medians_s"]), set(compare.PHASES))
        for label in ("reading and parsing", "sorting", "offset table",
                      "records", "sum"):
            self.assertRegex(out, r"\n  %s +\d+\.\d{4}s +\d+\.\d{4}s\n"
                             % label)
        with open(os.path.join(self.work, "run", "kz.ndx"), "rb") as tool:
            with open(os.path.join(self.work, "phases", "kz.ndx"), "rb") as ph:
                self.assertEqual(ph.read(), tool.read())


class PartsTest(unittest.TestCase):
    def test_time_report(self):
        report = ("\tCommand being timed: \"sort -s -k1,1 -t   records\"\n"
                  "\tUser time (seconds): 1.25\n"
                  "\tSystem time (seconds): 0.50\n"
                  "\tElapsed (wall clock) time (h:mm:ss or m:ss): 0:01.80\n"
                  "\tMaximum resident set size (kbytes): 123456\n"
                  "\tExit status: 0\n")
        self.assertEqual(compare.parse_time_report(report), (1.75, 123456))
        with self.assertRaises(compare.BenchError):
            compare.parse_time_report(report.replace("Maximum", "Largest"))

    def test_phase_times(self):
        text = ("read 0.5 0.4\nsort 0.25 0.25\noffsets 0.125 0.1\n"
                "records 1 0.75\n")
        self.assertEqual(compare.parse_phase_times(text), {
            "read": (0.5, 0.4), "sort": (0.25, 0.25),
            "offsets": (0.125, 0.1), "records": (1.0, 0.75)})
        for wrong in (text.replace("sort", "sorting"), text + "extra 1 1\n",
                      text.replace(" 0.1\n", "\n")):
            with self.assertRaises(compare.BenchError):
                compare.parse_phase_times(wrong)
        runs = [{name: (i, 10 * i) for name in compare.PHASES}
                for i in (3.0, 1.0, 2.0)]
        self.assertEqual(compare.phase_medians(runs)["sort"], [2.0, 20.0])

    def test_ratios_are_taken_within_rounds(self):
        # The ratio of the medians would be 3 / 2; the rounds say 2.
        ratio = compare.paired_ratio([1.0, 10.0, 3.0], [2.0, 5.0, 1.0])
        self.assertEqual(ratio, {"per_round": [0.5, 2.0, 3.0], "median": 2.0})


if __name__ == "__main__":
    unittest.main()
