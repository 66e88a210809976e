#!/usr/bin/env python3
"""Deterministic generator of index source corpora for benchmarking KorvelPrepare.

    python3 bench/generate.py --items N --files F --seed S --out DIR
                              [--shape plain|prefix] [--records FILE] [--cdb FILE]

Writes DIR/part0001.ndx ... DIR/partFFFF.ndx holding N items in all (DIR is
created when missing; files of an earlier, larger run are not removed, so use
a fresh DIR). The same arguments give the same bytes: everything comes from
random.Random(seed) through getrandbits and randbytes, which Python keeps
stable (3.9 or later). Prints a one-line summary to standard error.

What the files hold, in the proportions of hand-written indexes:
- keywords of 2 to 30 bytes (12 on average) in mixed case, about one in five
  with a code page 850 letter (bytes 0x80 and above, e.g. 0x94, 0x81, 0x84,
  0xE1, 0xA0); keywords share prefixes ("Open", "OpenFile", "OpenFile2") as
  real ones do;
- about 7% of the items repeat a keyword of an earlier file, with a book and
  index words of their own; short keywords also repeat by chance (all in all
  some 8 to 10% of the items share their keyword with an earlier item);
- 1 to 6 words per item: keyword, "show", book ("bookNNN.inf"), up to three
  index words; sometimes words past the sixth, or a word 2 with balanced
  brackets in it ("(show)"), neither of which reaches the record;
- every separator style: ", " "," blanks, tabs, runs of them, now and then a
  vertical tab or form feed; a few keywords with a carriage return inside,
  which text mode drops ("O\\rpen" is read as "Open");
- lines with two or three items, indented lines, a lone byte after the last
  item, and rarely the stray-bracket form '(a))((b)', whose items all count;
- comment lines, blank lines, indented text not beginning with "(", a comment
  with a 0x1A inside;
- about one faulty line in 10,000: '()', a missing ")", '((a b)', '(a))(b)',
  or two or more bytes after the last item. Half of the faulty lines begin
  with one complete item ("(a b c) x y"); the tool keeps that item, so it is
  one of the N items and in --records. Nothing after the fault is an item;
- every fourth file with CR LF line ends and a final 0x1A byte (half of those
  without a line end before the 0x1A); the files 2, 6, 10, ... end without a
  final line feed.

--shape prefix makes the keywords those of an API reference: families such as
FileDialogOpen, FileDialogOpenTitle, FileDialogOpenFilter, whose members share
a stem of 8 to 20 leading bytes (and stems share their first words), so that
ordering them looks far past the first eight bytes. Everything else (repeats,
separators, faulty lines, line ends, files) is drawn as in the default shape,
--shape plain.

--records FILE gets each item's record exactly as the tool writes it into
kz.ndx (keyword, book, index1, index2, index3, each followed by one blank)
plus a line feed, in reading order. Fields hold no blanks, tabs or line feeds,
and keyword bytes are printable ASCII other than blank, comma and brackets, or
bytes 0x80 and above. So `LC_ALL=C sort -s -k1,1 -t ' ' FILE` orders the
records exactly as kz.ndx must (stable, unsigned bytes, proper prefix first).

--cdb FILE gets the same records as input for `cdb -c`: "+klen,dlen:key->data"
per record, key the keyword, data the rest of the record after the keyword's
blank (ending with a blank), and an empty line at the end.
"""

import argparse
import os
import random
import struct
import sys

# Bytes a keyword or index word may hold: printable ASCII without blank,
# comma and brackets, plus code page 850 letters.
PUNCT = b"!\"#$%&'*+-./:;<=>?@[\\]^_`{|}~"
LOWER_ACCENT = {
    ord("a"): b"\x84\xa0\x85\x83\x86",   # ä á à â å
    ord("o"): b"\x94\xa2\x93\x95",       # ö ó ô ò
    ord("u"): b"\x81\xa3\x96\x97",       # ü ú û ù
    ord("e"): b"\x82\x8a\x88\x89",       # é è ê ë
    ord("i"): b"\xa1\x8b\x8c\x8d",       # í ï î ì
    ord("n"): b"\xa4",                   # ñ
    ord("c"): b"\x87",                   # ç
    ord("s"): b"\xe1",                   # ß
    ord("y"): b"\x98",                   # ÿ
}
UPPER_ACCENT = {
    ord("A"): b"\x8e\x8f",   # Ä Å
    ord("O"): b"\x99",       # Ö
    ord("U"): b"\x9a",       # Ü
    ord("E"): b"\x90",       # É
    ord("N"): b"\xa5",       # Ñ
    ord("C"): b"\x80",       # Ç
}

REAL_WORDS = [w.encode("cp850") for w in (
    "Open Save File Edit Print Window Font Color Help Index Search Copy Paste "
    "Cut Undo Redo Format Table Insert Delete Select View Tool Option Dialog "
    "Menu Page Setup Exit Close Find Replace Go Mark Block Macro Key Mouse "
    "Printer Drive Path Name Directory Folder Icon Desktop Task List Clip Board "
    "Style Frame Border Line Column Row Cell Sort Filter Link Object Device "
    "Queue Port Job Spool Error Message Status Bar Scroll Zoom Size Move "
    "Datei Drucken Öffnen Schließen Größe Über Menü Einfügen Löschen Ändern "
    "Suchen Ersetzen Hilfe Fenster Ansicht Schrift Farbe Seite Tabelle Zeile "
    "Spalte Rahmen Gerät Drucker Schlüssel Verzeichnis Laufwerk Übersicht "
    "Benutzer Einstellung Auswahl Kopieren Ausschneiden Rückgängig Zurück "
    "Vorwärts Straße Maß Fuß Größen Café Résumé Señor Garçon Naïve").split()]

ONSETS = ("b c d f g h k l m n p r s t v w z st tr sch ch pr kl br fl gr sp "
          "th qu").split()
VOWELS = "a e i o u ei au ie oo ea".split()
CODAS = ["", "", "", "n", "r", "s", "t", "l", "m", "ck", "ng", "nd", "x"]


class Vocabulary:
    """Word material for keywords and index words, drawn once from the seed."""

    def __init__(self, rng):
        self.rng = rng
        self.words = REAL_WORDS + [self._pseudo_word() for _ in range(20000)]

    def _pseudo_word(self):
        rng = self.rng
        parts = []
        for _ in range(rng.choice((1, 1, 1, 2, 2, 2))):
            parts.append(rng.choice(ONSETS) + rng.choice(VOWELS))
        parts.append(rng.choice(CODAS))
        return "".join(parts).encode("ascii")

    def accent(self, word):
        """Replaces one letter by a code page 850 letter, if one fits."""
        rng = self.rng
        spots = [i for i, b in enumerate(word)
                 if b in LOWER_ACCENT or b in UPPER_ACCENT]
        if not spots:
            return word
        i = rng.choice(spots)
        table = LOWER_ACCENT if word[i] in LOWER_ACCENT else UPPER_ACCENT
        return word[:i] + bytes([rng.choice(table[word[i]])]) + word[i + 1:]

    def styled(self, count, accent_rate):
        """count words joined in one case style, e.g. OpenFile, openFile."""
        rng = self.rng
        words = [rng.choice(self.words) for _ in range(count)]
        style = rng.random()
        if style < 0.55:
            words = [w[:1].upper() + w[1:] for w in words]
        elif style < 0.70:
            words = [w.lower() for w in words]
        elif style < 0.82:
            words = [words[0].lower()] + [w[:1].upper() + w[1:]
                                          for w in words[1:]]
        elif style < 0.92:
            words = [w.upper() for w in words]
        else:
            words = [bytes(c ^ 0x20 if 0x41 <= (c & 0xDF) <= 0x5A
                           and rng.random() < 0.4 else c for c in w)
                     for w in words]
        joiner = b""
        if count > 1 and rng.random() < 0.12:
            joiner = rng.choice((b"_", b"-", b".", b":", b"/"))
        text = joiner.join(words)
        if rng.random() < accent_rate:
            text = self.accent(text)
        return text


def keyword_heads(vocab, count):
    """First parts of keywords: one to three words."""
    rng = vocab.rng
    heads = []
    for _ in range(count):
        n = rng.choices((1, 2, 3), (80, 19, 1))[0]
        head = vocab.styled(n, 0.10)
        if len(head) < 2:
            head += b"x"
        heads.append(head)
    return heads


def keyword_tails(vocab, count):
    """Last parts of keywords: mostly a word, sometimes digits, punctuation
    or nothing. Few tails are empty or a lone byte: a head with such a tail
    comes from a small set, and those keywords repeat by themselves."""
    rng = vocab.rng
    tails = []
    for _ in range(count):
        kind = rng.random()
        if kind < 0.03:
            tail = b""
        elif kind < 0.05:
            tail = bytes([rng.choice(PUNCT)])
        elif kind < 0.13:
            tail = str(rng.choice((rng.randrange(10), rng.randrange(100),
                                   rng.randrange(1985, 2000)))).encode()
        elif kind < 0.23:
            tail = bytes([rng.choice(PUNCT)]) + vocab.styled(1, 0.05)
        elif kind < 0.35:
            tail = vocab.styled(2, 0.10)
        elif kind < 0.40:
            tail = vocab.styled(1, 1.0)
        else:
            tail = vocab.styled(1, 0.06)
        tails.append(tail)
    return tails


def family_stems(vocab, count):
    """Stems of keyword families, 8 to 20 bytes: a root of one or two words
    from a smaller set, so that stems share beginnings too, then more words,
    cut to the drawn length."""
    rng = vocab.rng
    roots = [vocab.styled(rng.choice((1, 2)), 0.05) for _ in range(count >> 4)]
    stems = []
    for _ in range(count):
        size = rng.randint(8, 20)
        stem = rng.choice(roots)
        while len(stem) < size:
            word = vocab.styled(1, 0.05)
            stem += word[:1].upper() + word[1:]
        stems.append(stem[:size])
    return stems


def member_suffixes(vocab, count):
    """What follows the stem of a family member: mostly one or two words
    ("Title", "FilterIndex"), sometimes digits, a separator and a word, or
    nothing (the stem itself is a keyword)."""
    rng = vocab.rng
    suffixes = []
    for _ in range(count):
        kind = rng.random()
        if kind < 0.03:
            suffix = b""
        elif kind < 0.10:
            suffix = str(rng.randrange(100)).encode()
        elif kind < 0.18:
            suffix = bytes([rng.choice(b"_.:")]) + vocab.styled(1, 0.05)
        elif kind < 0.40:
            suffix = vocab.styled(2, 0.05)
        else:
            suffix = vocab.styled(1, 0.06)
        suffixes.append(suffix)
    return suffixes


def index_words(vocab, count):
    rng = vocab.rng
    result = []
    for _ in range(count):
        word = vocab.styled(rng.choices((1, 2), (85, 15))[0], 0.08)
        if rng.random() < 0.10:
            word += str(rng.randrange(100)).encode()
        result.append(word[:20])
    return result


# Separators inside an item, weighted by how often index authors use them.
SEPARATORS = [b" "] * 30 + [b", "] * 25 + [b","] * 15 + [b"\t"] * 8 + \
    [b"  "] * 5 + [b" , "] * 4 + [b",,"] * 3 + [b"\t\t"] * 2 + \
    [b" \t"] * 2 + [b", \t "] * 2 + [b",\t"] * 2 + [b"   "] + \
    [b" \x0b"] + [b"\x0c "]
LEADS = [b""] * 12 + [b" ", b"\t", b",", b", "]
TRAILS = [b""] * 12 + [b" ", b",", b" ,", b"\t"]
WORD2 = [b"show"] * 60 + [b"(show)", b"show()", b"(see)"]
BETWEEN_ITEMS = [b" ", b" ", b"", b"\t", b", ", b" ; ", b"  "]
INDENTS = [b""] * 28 + [b"  ", b"\t", b"    ", b" \t"]
LINE_ENDS = [b"\n"] * 61 + [b" \n", b"\t\n", b" \t \n"]

REST_BITS = 16                 # pool of 65536 item bodies (drawn as "H")
VARIANT_BITS = 2               # four source spellings of each body
FLUSH_LINES = 1 << 16
CDB_HEAD = [b"+%d," % n for n in range(31)]


def build_rests(rng, words):
    """Pool of item bodies after the keyword.

    Returns (record_rests, renderings): record_rests[i] is what follows
    "keyword " in the record ("book i1 i2 i3 " with empty fields kept);
    renderings[i << VARIANT_BITS | v] is a source spelling of the same fields,
    starting with the separator after the keyword and ending before ")".
    """
    records = []
    renderings = []
    for _ in range(1 << REST_BITS):
        nwords = rng.choices((1, 2, 3, 4, 5, 6), (5, 5, 26, 35, 19, 10))[0]
        book = b"book%03d.inf" % rng.randrange(1000)
        if rng.random() < 0.05:
            book = rng.choice((b"BOOK%03d.INF", b"guide%d.inf",
                               b"ref%02d.hlp")) % rng.randrange(100)
        fields = [book] + [rng.choice(words) for _ in range(3)]
        kept = max(0, nwords - 2)
        fields = fields[:kept] + [b""] * (4 - kept)
        records.append(b" ".join(fields) + b" ")
        for _ in range(1 << VARIANT_BITS):
            source = [rng.choice(WORD2)] + fields[:kept]
            source = source[:nwords - 1]
            if nwords == 6 and rng.random() < 0.15:
                source += [rng.choice(words) for _ in range(rng.randrange(1, 3))]
            parts = []
            for word in source:
                parts.append(rng.choice(SEPARATORS))
                parts.append(word)
            parts.append(rng.choice(TRAILS))
            renderings.append(b"".join(parts))
    return records, renderings


def comment_lines(rng, vocab):
    """Lines that are read past: comments, blank lines, indented text."""
    lines = []
    for _ in range(1024):
        kind = rng.random()
        text = b" ".join(vocab.styled(1, 0.05) for _ in range(rng.randrange(1, 8)))
        if kind < 0.25:
            line = b""
        elif kind < 0.32:
            line = rng.choice((b" ", b"\t", b"  \t ", b"\x0c"))
        elif kind < 0.55:
            line = rng.choice((b"; ", b"# ", b".* ", b"// ", b"-- ")) + text
        elif kind < 0.75:
            line = rng.choice((b"  ", b"\t", b"    ")) + text + \
                rng.choice((b"", b" (see " + vocab.styled(1, 0) + b")"))
        elif kind < 0.90:
            line = text
        elif kind < 0.97:
            line = b"see also: " + text + b" (" + vocab.styled(2, 0.1) + b")"
        else:
            line = b"=" * rng.randrange(10, 60)
        lines.append(line)
    # Bytes a reader must take as ordinary text mid-file.
    lines.append(b"; end of section \x1a not the end of the file")
    lines.append(b"; a carriage return \r inside a comment")
    return lines


HEADER = (b"; Keyword index source, generated for the KorvelPrepare benchmark\n"
          b"; file %d of %d\n"
          b"\n")


def draws(rng, layout, per_block=1 << 16):
    """A function returning the next tuple of random fields of layout."""
    size = struct.calcsize(layout)

    def stream():
        while True:
            yield from struct.iter_unpack(layout,
                                          rng.randbytes(size * per_block))
    return stream().__next__


class Generator:
    def __init__(self, args):
        self.items = args.items
        self.files = args.files
        self.rng = random.Random(args.seed)
        rng = self.rng
        vocab = Vocabulary(rng)
        if args.shape == "prefix":
            self.heads = family_stems(vocab, 1 << 16)
            self.tails = member_suffixes(vocab, 1 << 16)
        else:
            self.heads = keyword_heads(vocab, 1 << 16)
            self.tails = keyword_tails(vocab, 1 << 16)
        self.index_words = index_words(vocab, 4096)
        rests, renderings = build_rests(rng, self.index_words)
        # renderings[v][rest]: spelling v of the item body rests[rest]
        self.renderings = [renderings[v::1 << VARIANT_BITS]
                           for v in range(1 << VARIANT_BITS)]
        self.record_lines = [b" " + rest + b"\n" for rest in rests]
        self.cdb_mid = [b"%d:" % len(rest) for rest in rests]
        self.cdb_tail = [b"->" + rest + b"\n" for rest in rests]
        self.comments = [line + b"\n" for line in comment_lines(rng, vocab)]
        self.earlier = []        # keywords from earlier files, for repeats
        # Random draws, unpacked in bulk: per item the head and tail of a new
        # keyword, the body, the repeat test, the lead and spelling, whether
        # later files may repeat the keyword, a carriage return in it; per
        # line its kind, comment, indent, separators, lone byte and end.
        self.next_item = draws(rng, "<HHHHBBH")
        self.next_line = draws(rng, "<BHBBBBB")
        self.faulty = 0
        self.bytes = 0
        self.width = max(4, len(str(self.files)))

    def file_sizes(self):
        """Items per file: uneven (0.5 to 1.5 of the mean), summing to N."""
        weights = [0.5 + self.rng.random() for _ in range(self.files)]
        total = sum(weights)
        sizes = [int(self.items * w / total) for w in weights]
        for i in range(self.items - sum(sizes)):
            sizes[i % self.files] += 1
        return sizes

    def run(self, out_dir, records_out, cdb_out):
        os.makedirs(out_dir, exist_ok=True)
        sizes = self.file_sizes()
        # Repeats start with the second file; their rate there makes them
        # about 7% of all items.
        rate = 0.07 * self.files / (self.files - 1) if self.files > 1 else 0.0
        repeat_limit = int(min(rate, 0.5) * 65536)
        self.next_fault = self.rng.randrange(5000, 15000)
        for number, size in enumerate(sizes, 1):
            path = os.path.join(out_dir, "part%0*d.ndx" % (self.width, number))
            self.write_file(path, number, size,
                            repeat_limit if number > 1 else 0,
                            records_out, cdb_out)
        if cdb_out is not None:
            cdb_out.write(b"\n")

    def write_file(self, path, number, size, repeat_limit, records_out, cdb_out):
        rng = self.rng
        next_item, next_line = self.next_item, self.next_line
        heads, tails = self.heads, self.tails
        renderings = self.renderings
        record_lines, cdb_mid, cdb_tail = (self.record_lines, self.cdb_mid,
                                           self.cdb_tail)
        cdb_head = CDB_HEAD
        comments = self.comments
        earlier = self.earlier
        n_earlier = len(earlier)
        if n_earlier == 0:
            repeat_limit = 0
        sample = []              # this file's keywords offered to later files
        want_records = records_out is not None
        want_cdb = cdb_out is not None
        crlf = number % 4 == 0

        # Pieces of bytes, joined and written every FLUSH_LINES lines.
        lines, records, cdb = [HEADER % (number, self.files)], [], []
        add_line, add_lines = lines.append, lines.extend
        add_record, add_cdb = records.extend, cdb.extend

        def flush(final):
            data = b"".join(lines)
            lines.clear()
            if crlf:
                data = data.replace(b"\n", b"\r\n")
            if final:
                if number % 4 == 2 or (crlf and number % 8 == 4):
                    data = data.rstrip(b"\r\n")
                if crlf:
                    data += b"\x1a"
            handle.write(data)
            self.bytes += len(data)
            if want_records:
                records_out.write(b"".join(records))
                records.clear()
            if want_cdb:
                cdb_out.write(b"".join(cdb))
                cdb.clear()

        def item():
            """Makes one item, keeps its record, returns its source pieces."""
            head, tail, rest, repeat, style, share, cr = next_item()
            if repeat < repeat_limit:
                # A keyword of an earlier file, with fields of its own.
                kw = earlier[(head << 16 | tail) % n_earlier]
            else:
                kw = heads[head] + tails[tail]
                if len(kw) > 30:
                    kw = kw[:30]
                if share < 16:
                    sample.append(kw)
            if want_records:
                add_record((kw, record_lines[rest]))
            if want_cdb:
                add_cdb((cdb_head[len(kw)], cdb_mid[rest], kw, cdb_tail[rest]))
            if cr < 64:
                kw = kw[:1] + b"\r" + kw[1:]      # dropped by text mode
            return (b"(", LEADS[style >> 4], kw, renderings[style & 3][rest], b")")

        next_fault = self.next_fault
        with open(path, "wb") as handle:
            left = size
            since_flush = 0
            while left > 0:
                since_flush += 1
                if since_flush == FLUSH_LINES:
                    flush(False)
                    since_flush = 0
                next_fault -= 1
                if next_fault == 0:
                    next_fault = rng.randrange(5000, 15000)
                    line, kept = self.faulty_line(item)
                    add_line(line + b"\n")
                    left -= kept
                    self.faulty += 1
                    continue
                kind, comment, indent, sep1, sep2, dot, end = next_line()
                if kind < 32:                      # one line in eight
                    add_line(comments[comment % len(comments)])
                    continue
                count = 1
                if kind < 54 and left > 1:         # 2 or 3 items, or the
                    count = 2 if kind < 48 or left == 2 else 3   # stray form
                add_line(INDENTS[indent >> 3])
                add_lines(item())
                if count > 1:
                    if kind >= 52:
                        add_line(b")(")  # '(a))((b)': a stray ")" spends a "("
                    else:
                        add_line(BETWEEN_ITEMS[sep1 % len(BETWEEN_ITEMS)])
                    add_lines(item())
                    if count > 2:
                        add_line(b")(" if kind >= 52 else
                                 BETWEEN_ITEMS[sep2 % len(BETWEEN_ITEMS)])
                        add_lines(item())
                if dot < 4:
                    add_line(b".")         # one byte after the last item
                add_line(LINE_ENDS[end >> 2])
                left -= count
            flush(True)
        self.next_fault = next_fault
        earlier.extend(sample)

    def faulty_line(self, item):
        """A line the tool lists as faulty; returns it with the number of
        items the tool keeps from it (0 or 1; the caller has one left).

        Only a complete item before the fault is kept, and only then is item()
        called for it, since item() records what it makes; the rest of the
        line is built from keywords alone."""
        rng = self.rng
        kind = rng.randrange(8)
        junk = self.heads[rng.getrandbits(16)] + b" show book001.inf"
        if kind == 0:
            return b"()", 0
        if kind == 1:
            return b"() (" + junk + b")", 0
        if kind == 2:
            return b"(" + junk, 0                   # no closing bracket
        if kind == 3:
            return b"((" + junk + b")", 0           # outer bracket never closed
        first = b"".join(item())
        if kind == 4:
            return first + b" x y", 1               # two bytes after the item
        if kind == 5:
            return first + b" (" + junk, 1
        if kind == 6:
            return first + b")(" + junk + b")", 1   # '(a))(b)'
        return first + b" ()", 1


def main():
    parser = argparse.ArgumentParser(
        description="Write a deterministic KorvelPrepare benchmark corpus.")
    parser.add_argument("--items", type=int, required=True)
    parser.add_argument("--files", type=int, required=True)
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--shape", choices=("plain", "prefix"), default="plain",
                        help="keywords as in hand-written indexes (plain, the "
                             "default) or in families sharing long prefixes")
    parser.add_argument("--records", help="write the records, one per line")
    parser.add_argument("--cdb", help="write the records as `cdb -c` input")
    args = parser.parse_args()
    if args.items < 0 or args.files < 1:
        parser.error("--items must be 0 or more and --files 1 or more")

    gen = Generator(args)
    records_out = open(args.records, "wb") if args.records else None
    cdb_out = open(args.cdb, "wb") if args.cdb else None
    try:
        gen.run(args.out, records_out, cdb_out)
    finally:
        for handle in (records_out, cdb_out):
            if handle is not None:
                handle.close()
    print("generated %d items in %d files, %d bytes (%.1f per item), "
          "%d faulty lines" % (args.items, args.files, gen.bytes,
                               gen.bytes / max(args.items, 1), gen.faulty),
          file=sys.stderr)


if __name__ == "__main__":
    main()
