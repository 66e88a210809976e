"""korvel_index against the native KorvelIndex, which reads the same files
with the same library: the same records for the same keywords, the same
messages for the same damage.

    KORVEL_INDEX_LIBRARY=build/release/src/index/libkorvel_index.so.1 \\
    KORVEL_BUILD=build/release KORVEL_SOURCE=. KORVEL_WORK=DIR KORVEL_VERSION=1.0.0 \\
    PYTHONPATH=python python3 -m pytest python/tests
"""

import os
import random
import re
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import korvel_index

BUILD = Path(os.environ.get("KORVEL_BUILD", "build/release")).resolve()
SOURCE = Path(os.environ.get("KORVEL_SOURCE", ".")).resolve()
WORK = Path(os.environ.get("KORVEL_WORK", "build/release/python-work")).resolve()


def run(program, *args, **options):
    return subprocess.run([str(BUILD / program), *map(str, args)], capture_output=True, **options)


@pytest.fixture(scope="session")
def work():
    shutil.rmtree(WORK, ignore_errors=True)
    WORK.mkdir(parents=True)
    return WORK


def prepare(folder, files):
    """kz.ndx of the index source files, made by KorvelPrepare in folder."""
    folder.mkdir(parents=True, exist_ok=True)
    result = run("KorvelPrepare", *files, cwd=folder)
    assert result.returncode == 0, result.stdout
    return folder / "kz.ndx"


@pytest.fixture(scope="session")
def samples(work):
    return prepare(work / "samples", sorted((SOURCE / "samples").glob("*.ndx")))


@pytest.fixture(scope="session")
def generated(work):
    corpus = work / "corpus"
    subprocess.run([sys.executable, str(SOURCE / "bench" / "generate.py"), "--items", "100000", "--files", "4",
                    "--seed", "3", "--out", str(corpus)], check=True, capture_output=True)
    return prepare(work / "generated", sorted(corpus.glob("*.ndx")))


def line(record):
    return b"\t".join(field.encode("cp850") for field in (record.keyword, record.book, *record.index_words)) + b"\n"


def python_get(index, path, keywords, prefix):
    """What `KorvelIndex get [--prefix] - FILE` prints for the keywords,
    done through the module: stdout, stderr, status; and the keyword whose
    lookup met a fault, or None. A keyword not found is named with the best
    keyword that search finds, unless the search meets damage."""
    out, err, status = b"", b"", 0
    lookup = index.prefix if prefix else index.get
    for number, keyword in enumerate(keywords, 1):
        key = keyword if isinstance(keyword, bytes) else keyword.encode("cp850")
        try:
            records = lookup(keyword)
        except korvel_index.IndexFileError as error:
            return out, err + b"KorvelIndex: %s: %s\n" % (bytes(path), error.message.encode("cp850")), 2, key
        out += b"".join(map(line, records))
        if not records:
            err += b"KorvelIndex: standard input, line %d: '%s' not found" % (number, key)
            # Damage that the search meets costs only the suggestion.
            try:
                best = index.search(keyword, limit=1)
            except korvel_index.IndexFileError:
                best = []
            err += b"; did you mean '%s'?\n" % best[0].keyword.encode("cp850") if best else b"\n"
            status = 1
    return out, err, status, None


def python_search(index, queries):
    """What `KorvelIndex search - FILE` prints for the queries, done through
    the module: stdout, stderr, status."""
    out, err, status = b"", b"", 0
    for number, query in enumerate(queries, 1):
        hits = index.search(query)
        out += b"".join(line(record) for hit in hits for record in hit.records)
        if not hits:
            err += b"KorvelIndex: standard input, line %d: '%s' not found\n" % (number, query)
            status = 1
    return out, err, status


def native_run(path, command, keywords):
    stdin = b"".join((k if isinstance(k, bytes) else k.encode("cp850")) + b"\n" for k in keywords)
    result = run("KorvelIndex", *command, "-", path, input=stdin)
    return result.stdout, result.stderr, result.returncode


def native_get(path, keywords, prefix):
    return native_run(path, ["get", *(["--prefix"] if prefix else [])], keywords)


def lookups(index, count, seed):
    """Keywords of random records, half as str and half as bytes, some
    changed so that they miss, and beginnings of them."""
    rng = random.Random(seed)
    records = list(index)
    keywords, prefixes = [], []
    for _ in range(count):
        raw = rng.choice(records).raw.split(b" ")[0]
        variant = rng.choice([raw, raw, raw + b"x", raw[:-1], raw[:-1] + b"\x98"]) or raw
        beginning = raw[:1 + rng.randrange(min(len(raw), 6))]
        as_str = rng.random() < 0.5
        keywords.append(variant.decode("cp850") if as_str else variant)
        prefixes.append(beginning.decode("cp850") if as_str else beginning)
    return keywords, prefixes


@pytest.mark.parametrize("in_memory", [False, True])
@pytest.mark.parametrize("which", ["samples", "generated"])
def test_lookups_agree_with_korvelindex_get(request, which, in_memory):
    path = request.getfixturevalue(which)
    with korvel_index.open(path, in_memory=in_memory) as index:
        index.validate()
        assert len(index) == int.from_bytes(path.read_bytes()[:4], "little")
        keywords, prefixes = lookups(index, 1000, seed=len(which))
        for keys, prefix in ((keywords, False), (prefixes, True)):
            expected = native_get(path, keys, prefix)
            assert python_get(index, bytes(path), keys, prefix) == (*expected, None)
            # The lookups find something, so that equal outputs say something.
            assert expected[0].count(b"\n") > len(keys) / 4


@pytest.mark.parametrize("which", ["samples", "generated"])
def test_search_agrees_with_korvelindex_search(request, which):
    path = request.getfixturevalue(which)
    with korvel_index.open(path) as index:
        keywords, prefixes = lookups(index, 300, seed=7)
        queries = [k if isinstance(k, bytes) else k.encode("cp850") for k in keywords + prefixes]
        queries += [q.lower() for q in queries[:50]] + [b"zzzzqq"]
        expected = native_run(path, ["search"], queries)
        assert python_search(index, queries) == expected
        assert expected[0].count(b"\n") > len(queries)
        # A keyword's own bytes find it first, exactly, with all its records.
        record = next(iter(index))
        hit = index.search(record.keyword, limit=1)[0]
        assert (hit.keyword, hit.tier, hit.edits, hit.records) == (record.keyword, 1, 0, index.get(record.keyword))
        with pytest.raises(ValueError):
            index.search("x", limit=-1)


def test_records_are_the_file_in_order(samples):
    dump = run("KorvelIndex", "dump", samples).stdout
    with korvel_index.open(samples) as index:
        records = list(index)
        assert b"".join(map(line, records)) == dump
        body = samples.read_bytes()[8 + 4 * len(index):]
        assert b"".join(record.raw for record in records) == body
        first = records[0]
        assert index.get(first.keyword)[0] == first
        for limit, count in ((None, len(index)), (3, 3), (0, 0), (-1, 0), (10 ** 9, len(index))):
            assert index.prefix("", limit) == records[:count]


def test_every_code_page_850_character_round_trips(work):
    """A record for each byte 0x80 to 0xFF as its keyword's second byte."""
    folder = work / "cp850"
    folder.mkdir()
    (folder / "high.ndx").write_bytes(b"".join(b"(k%c s b)\n" % byte for byte in range(0x80, 0x100)))
    (folder / "empty.ndx").write_bytes(b"")
    path = prepare(folder, [folder / "high.ndx", folder / "empty.ndx"])
    native = run("KorvelIndex", "--encoding=cp850", "dump", path).stdout.decode("utf-8").splitlines()
    with korvel_index.open(path) as index:
        assert len(index) == 128
        for byte, record, native_line in zip(range(0x80, 0x100), index, native):
            assert native_line == record.keyword + "\tb\t\t\t"
            assert record.raw == b"k%c b    " % byte
            assert len(record.keyword) == 2
            assert index.get(record.keyword) == [record]
            assert index.get(record.raw[:2]) == [record]


@pytest.mark.parametrize("keyword, message", [
    ("€uro", '"€" (U+20AC) has no code page 850 byte'),
    ("a\U0001F600", '"\U0001F600" (U+1F600) has no code page 850 byte'),
    ("\ud800", '"\ud800" (U+D800) has no code page 850 byte'),
])
def test_a_character_without_a_byte_is_named(samples, keyword, message):
    with korvel_index.open(samples) as index:
        for lookup in (index.get, index.prefix):
            with pytest.raises(ValueError) as raised:
                lookup(keyword)
            assert str(raised.value) == message


def test_damaged_files_give_the_native_messages(samples, work):
    """Bytes changed at random places, or the file cut short: opening and
    checking give KorvelIndex check's message, record and byte; lookups give
    what KorvelIndex get gives, up to the same fault."""
    original = samples.read_bytes()
    with korvel_index.open(samples) as index:
        keywords, _ = lookups(index, 30, seed=4)
    rng = random.Random(5)
    faults = 0
    for copy in range(150):
        damaged = bytearray(original)
        if copy % 3 == 0:
            del damaged[rng.randrange(len(damaged)):]
        else:
            for _ in range(1 + rng.randrange(3)):
                damaged[rng.randrange(len(damaged))] ^= 1 + rng.randrange(255)
        path = work / ("damaged-%d.ndx" % copy)
        path.write_bytes(damaged)
        check = run("KorvelIndex", "check", path)
        message = b""
        try:
            with korvel_index.open(path) as index:
                index.validate()
        except korvel_index.IndexFileError as error:
            message = b"KorvelIndex: %s: %s\n" % (bytes(path), error.message.encode("cp850"))
            assert str(error) == error.message
            assert error.byte == int(re.search(r"byte (\d+):", error.message).group(1))
            record = re.match(r"record (\d+),", error.message)
            assert error.record == (int(record.group(1)) if record else None)
            faults += 1
        assert message == check.stderr
        assert check.returncode == (1 if message else 0)
        try:
            index = korvel_index.open(path)
        except korvel_index.IndexFileError:
            continue
        with index:
            out, err, status, failing = python_get(index, bytes(path), keywords, False)
        native_out, native_err, native_status = native_get(path, keywords, False)
        assert (err, status) == (native_err, native_status)
        # Before the fault KorvelIndex prints the records of the failing
        # lookup that it has read; get gives the fault alone.
        assert native_out.startswith(out)
        assert all(printed.startswith(failing + b"\t") for printed in native_out[len(out):].splitlines())
    assert faults > 50, "%d of 150 copies found damaged" % faults


def test_a_keyword_with_more_records_than_one_call_gives(work):
    """Past the records that come with the lookup, the rest are read one by
    one; a damaged one among either gives the native message."""
    folder = work / "many"
    folder.mkdir()
    (folder / "many.ndx").write_bytes(b"(man, s b1 w)\n" + b"(many, s b2 w)\n" * 40 + b"(manz, s b3)\n")
    (folder / "empty.ndx").write_bytes(b"")
    path = prepare(folder, [folder / "many.ndx", folder / "empty.ndx"])
    with korvel_index.open(path) as index:
        records = list(index)
        assert [record.book for record in records] == ["b1"] + ["b2"] * 40 + ["b3"]
        assert index.get("many") == records[1:41]
        assert python_get(index, bytes(path), ["many", b"man"], False) == (*native_get(path, ["many", b"man"], False),
                                                                          None)
        for limit in (None, 0, 1, 16, 17, 33, 42, 100):
            assert index.prefix("man", limit) == records[:len(records) if limit is None else limit]
            assert index.prefix("many", limit) == records[1:41][:limit]
    # Record 0 starts after the count, the end offset and the offset table.
    at = 8 + 4 * len(records)
    for damaged in (2, 30):
        data = bytearray(path.read_bytes())
        data[at + sum(len(record.raw) for record in records[:damaged]) + len("many ")] = ord("\t")
        copy = folder / ("damaged-%d.ndx" % damaged)
        copy.write_bytes(data)
        with korvel_index.open(copy) as index:
            for lookup, key in ((index.get, "many"), (index.prefix, "man"), (index.prefix, "many")):
                with pytest.raises(korvel_index.IndexFileError) as raised:
                    lookup(key)
                assert raised.value.record == damaged
            out, err, status, failing = python_get(index, bytes(copy), ["many"], False)
        assert (err, status) == native_get(copy, ["many"], False)[1:]
        assert "record %d, byte" % damaged in err.decode()


def test_a_file_that_cannot_be_opened(work):
    path = work / "missing.ndx"
    native = run("KorvelIndex", "get", "Open", path).stderr
    with pytest.raises(korvel_index.IndexFileError) as raised:
        korvel_index.open(path)
    assert b"KorvelIndex: %s: %s\n" % (bytes(path), raised.value.message.encode()) == native
    assert (raised.value.record, raised.value.byte) == (None, 0)


def test_a_closed_index_refuses_lookups(samples):
    with korvel_index.open(samples) as index:
        assert index.get("Open")
    with pytest.raises(ValueError, match="closed"):
        index.get("Open")
    with pytest.raises(TypeError, match="not int"):
        korvel_index.open(samples).get(7)


def test_threads_share_an_index(generated):
    """Lookups from several threads at once, each with its own results."""
    with korvel_index.open(generated) as index:
        keywords, _ = lookups(index, 2000, seed=6)
        expected = [index.get(keyword) for keyword in keywords]
        results = {}

        def look_up(number):
            results[number] = [index.get(keyword) for keyword in keywords]

        threads = [threading.Thread(target=look_up, args=(number,)) for number in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert all(results[number] == expected for number in range(4))


def test_the_version_is_the_projects():
    assert korvel_index.__version__ == os.environ["KORVEL_VERSION"]
