#!/usr/bin/env python3
"""Tests of the benchmark corpus generator and the record check.

    python3 bench/test_bench.py

The generator's --records output is compared with what an independent reader
of the source files finds, following the tool's line and item rules; the
record check is run on hand-made kz.ndx files, right and wrong.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATE = os.path.join(HERE, "generate.py")
CHECK = os.path.join(HERE, "check_records.py")
sys.path.insert(0, HERE)
import check_records  # noqa: E402

DELIMITERS = b"\t\n\x0b\x0c\r "
WORD = re.compile(rb"[^\t\n\x0b\x0c\r ]+")


def text_lines(data):
    """Lines as text mode reads them: a final 0x1A and every CR dropped."""
    if data.endswith(b"\x1a"):
        data = data[:-1]
    return data.replace(b"\r", b"").split(b"\n")


def parse_item(line, start):
    """(position after the item, its five fields), or (0, None)."""
    depth = begin = end = 0
    u = start
    while u <= len(line):
        byte = line[u - 1]
        if byte == 0x28:
            depth += 1
            if depth == 1:
                begin = u
        elif byte == 0x29:
            depth -= 1
            if depth == 0:
                end = u
                break
        u += 1
    if end <= begin + 1:
        return 0, None
    words = WORD.findall(line[begin:end - 1].replace(b",", b" "))
    words += [b""] * (6 - len(words))
    return end + 1, [words[0]] + words[2:6]


def read_corpus_lines(lines):
    """Records of all kept items in reading order, and the faulty lines."""
    records, faulty = [], []
    for line in lines:
        line = line.strip(DELIMITERS)
        if not line.startswith(b"("):
            continue
        pos = 1
        while pos < len(line):
            pos, fields = parse_item(line, pos)
            if pos == 0:
                faulty.append(line)
                break
            records.append(b"".join(f + b" " for f in fields))
    return records, faulty


def read_corpus(paths):
    lines = []
    for path in paths:
        lines += text_lines(read_file(path))
    return read_corpus_lines(lines)


def read_file(path):
    with open(path, "rb") as handle:
        return handle.read()


def generate(out, items, files, seed, extra=()):
    result = subprocess.run(
        [sys.executable, GENERATE, "--items", str(items), "--files",
         str(files), "--seed", str(seed), "--out", out] + list(extra),
        capture_output=True, check=True)
    return result.stderr.decode()


def kz_ndx(records):
    """A lookup index file holding records in the given order."""
    offset = 8 + 4 * len(records)
    table = []
    for record in records:
        table.append(offset)
        offset += len(record)
    table.append(offset)
    return (struct.pack("<%dI" % (len(records) + 2), len(records), *table) +
            b"".join(records))


class TempDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvel-bench-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)


class GeneratorTest(TempDir):
    @classmethod
    def setUpClass(cls):
        # Eight files: every shape of file end occurs (plain, no final line
        # feed, CR LF with 0x1A after a line end and right after the text).
        cls.dir_ = tempfile.mkdtemp(prefix="korvel-bench-")
        out = os.path.join(cls.dir_, "src")
        cls.summary = generate(out, 30000, 8, 11, [
            "--records", os.path.join(cls.dir_, "records"),
            "--cdb", os.path.join(cls.dir_, "cdb")])
        cls.paths = [os.path.join(out, "part%04d.ndx" % i) for i in range(1, 9)]
        cls.records = read_file(os.path.join(cls.dir_, "records"))
        cls.cdb = read_file(os.path.join(cls.dir_, "cdb"))
        cls.read, cls.faulty = read_corpus(cls.paths)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir_)

    def test_records_are_what_the_sources_hold(self):
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.paths[0]))),
                         [os.path.basename(p) for p in self.paths])
        self.assertEqual(self.records,
                         b"".join(r + b"\n" for r in self.read))
        self.assertEqual(len(self.read), 30000)
        count = int(re.search(r"(\d+) faulty lines", self.summary).group(1))
        self.assertEqual(len(self.faulty), count)
        self.assertGreater(count, 0)

    def test_cdb_input_holds_the_same_records(self):
        self.assertTrue(self.cdb.endswith(b"\n\n"))
        entries = self.cdb[:-2].split(b"\n")
        self.assertEqual(len(entries), len(self.read))
        for entry, record in zip(entries, self.read):
            head, _, rest = entry.partition(b":")
            klen, dlen = map(int, head[1:].split(b","))
            key, data = rest[:klen], rest[klen + 2:]
            self.assertEqual((head[:1], rest[klen:klen + 2]), (b"+", b"->"))
            self.assertEqual((len(data), key + b" " + data), (dlen, record))

    def test_corpus_has_the_shapes_that_matter(self):
        data = {p[-12:]: read_file(p) for p in self.paths}
        self.assertRegex(data["part0001.ndx"], rb"[^\r]\n\Z")
        self.assertRegex(data["part0002.ndx"], rb"[^\n\x1a]\Z")
        self.assertRegex(data["part0004.ndx"], rb"[^\n]\x1a\Z")
        self.assertRegex(data["part0008.ndx"], rb"[^\r\n]\r\n\x1a\Z")
        self.assertEqual(data["part0001.ndx"].count(b"\r\n"), 0)
        self.assertEqual(data["part0008.ndx"].count(b"\n"),
                         data["part0008.ndx"].count(b"\r\n"))
        everything = b"".join(data.values())
        # A carriage return inside an item: text mode must drop it.
        self.assertRegex(everything, rb"\([^)\n]*[^\s]\r[^\s][^)\n]*\)")
        self.assertIn(b"\x1a not the end", everything)

        keys = [r[:r.index(b" ")] for r in self.read]
        self.assertEqual((min(map(len, keys)), max(map(len, keys))), (2, 30))
        self.assertGreater(sum(1 for k in keys if max(k) >= 0x80), 1000)
        # Equal keywords with different records: the order must be stable.
        first = {}
        differing = 0
        for key, record in zip(keys, self.read):
            if first.setdefault(key, record) != record:
                differing += 1
        self.assertGreater(differing, 1000)
        # Keyword bytes stay where `sort -k1,1 -t ' '` is exact.
        for key in keys:
            self.assertFalse(set(key) & set(b",()"), key)
            self.assertGreater(min(key), 0x20, key)

    def test_every_faulty_line_is_faulty_and_keeps_what_it_says(self):
        import argparse
        import generate as generator
        gen = generator.Generator(argparse.Namespace(items=0, files=1, seed=5, shape="plain"))
        made = []

        def item():
            made.append(b"(kw%d show book.inf)" % len(made))
            return (made[-1],)
        shapes = set()
        for _ in range(200):
            before = len(made)
            line, kept = gen.faulty_line(item)
            self.assertEqual(len(made) - before, kept, line)
            shapes.add(re.sub(rb"[^\s()]+ show book001\.inf", b"J",
                              line.replace(made[-1], b"ITEM") if kept else line))
            records, faulty = read_corpus_lines([line])
            self.assertEqual((len(records), faulty), (kept, [line]), line)
        self.assertEqual(shapes, {b"()", b"() (J)", b"(J", b"((J)", b"ITEM x y",
                                  b"ITEM (J", b"ITEM)(J)", b"ITEM ()"})

    def test_same_arguments_same_bytes(self):
        again = self.path("again")
        generate(again, 30000, 8, 11, ["--records", self.path("records")])
        for path in self.paths:
            self.assertEqual(read_file(path),
                             read_file(os.path.join(again, path[-12:])), path)
        self.assertEqual(read_file(self.path("records")), self.records)
        other = self.path("other")
        generate(other, 30000, 8, 12)
        self.assertNotEqual(read_file(os.path.join(other, "part0001.ndx")),
                            read_file(self.paths[0]))

    def test_sort_orders_the_records_as_the_check_does(self):
        if shutil.which("sort") is None:
            self.skipTest("no sort")
        result = subprocess.run(
            ["sort", "-s", "-k1,1", "-t", " "],
            input=self.records, capture_output=True, check=True,
            env=dict(os.environ, LC_ALL="C"))
        self.assertEqual(result.stdout.split(b"\n")[:-1],
                         sorted(self.read, key=check_records.keyword))


def common_prefix(a, b):
    n = 0
    while n < min(len(a), len(b)) and a[n] == b[n]:
        n += 1
    return n


def shared_prefix_share(records, length):
    """The share of distinct keywords that agree with a neighbour in sorted
    order (the closest other keyword) on at least length leading bytes."""
    keys = sorted({check_records.keyword(r) for r in records})
    shared = 0
    for i, key in enumerate(keys):
        near = [common_prefix(key, keys[j]) for j in (i - 1, i + 1)
                if 0 <= j < len(keys)]
        shared += max(near, default=0) >= length
    return shared / len(keys)


class PrefixShapeTest(TempDir):
    def test_keyword_families_share_long_prefixes(self):
        src = self.path("src")
        summary = generate(src, 20000, 4, 7, [
            "--shape", "prefix", "--records", self.path("records")])
        paths = [os.path.join(src, "part%04d.ndx" % i) for i in range(1, 5)]
        read, faulty = read_corpus(paths)
        records = read_file(self.path("records"))
        self.assertEqual(records, b"".join(r + b"\n" for r in read))
        self.assertEqual(len(read), 20000)
        count = int(re.search(r"(\d+) faulty lines", summary).group(1))
        self.assertEqual(len(faulty), count)

        keys = [check_records.keyword(r) for r in read]
        self.assertEqual((min(map(len, keys)), max(map(len, keys))), (8, 30))
        # Repeated keywords as in the default shape.
        self.assertGreater(1 - len(set(keys)) / len(keys), 0.05)
        self.assertGreater(shared_prefix_share(read, 8), 0.6)
        self.assertGreater(shared_prefix_share(read, 12), 0.25)

        generate(self.path("plain"), 20000, 4, 7,
                 ["--records", self.path("plain.records")])
        plain = read_file(self.path("plain.records")).split(b"\n")[:-1]
        self.assertLess(shared_prefix_share(plain, 8), 0.3)
        # CR LF files and the final 0x1A come as in the default shape.
        self.assertRegex(read_file(paths[3]), rb"\r\n\x1a?\Z|[^\n]\x1a\Z")


class CheckRecordsTest(TempDir):
    # Reading order; the right order is spelled out by hand below.
    RECORDS = [b"abc b1    ", b"ab b2 i1   ", b"a\x94 b3    ", b"az b4    ",
               b"Zeta b5    ", b"ab a6 i2   "]
    RIGHT = [4, 1, 5, 0, 3, 2]

    def check(self, kz_bytes, records=None):
        with open(self.path("kz.ndx"), "wb") as handle:
            handle.write(kz_bytes)
        with open(self.path("records"), "wb") as handle:
            if records is None:
                records = self.RECORDS
            handle.write(b"".join(r + b"\n" for r in records))
        result = subprocess.run([sys.executable, CHECK, self.path("kz.ndx"),
                                 self.path("records")], capture_output=True)
        return result.returncode, result.stdout.decode("latin-1")

    def test_right_order_passes(self):
        right = [self.RECORDS[i] for i in self.RIGHT]
        self.assertEqual(self.check(kz_ndx(right)), (0, "records ok: 6\n"))
        self.assertEqual(self.check(kz_ndx([]), []),
                         (0, "records ok: 0\n"))

    def test_wrong_files_fail_with_the_first_difference(self):
        right = [self.RECORDS[i] for i in self.RIGHT]
        unstable = right[:1] + [right[2], right[1]] + right[3:]
        signed = right[:4] + [right[5], right[4]]       # 0x94 before 'z'
        longer = right[:3] + [right[3] + b" "] + right[4:]
        good = kz_ndx(right)
        cases = [
            (kz_ndx(unstable), "record 1 differs"),
            (kz_ndx(signed), "record 4 differs"),
            (kz_ndx(longer), "record 3 differs"),
            (kz_ndx(right[:5]), "kz.ndx counts 5 records"),
            (good[:-1], "end offset is"),
            (good + b" ", "end offset is"),
            (good[:4] + struct.pack("<I", 31) + good[8:], "offset of record 0"),
            (good[:20], "cannot hold the offset table"),
            (b"\0\0\0", "fewer than the 8"),
        ]
        for kz_bytes, message in cases:
            with self.subTest(message):
                code, out = self.check(kz_bytes)
                self.assertEqual(code, 1, out)
                self.assertIn(message, out)
        code, out = self.check(kz_ndx(unstable))
        self.assertEqual(out, "record 1 differs:\n"
                              "  kz.ndx:   b'ab a6 i2   '\n"
                              "  expected: b'ab b2 i1   '\n")


if __name__ == "__main__":
    unittest.main()
