"""The reader of kz.ndx, the keyword lookup index that KorvelPrepare writes.

It calls the C interface of the shared library libkorvel_index.so.1
through ctypes, so the one package serves every Python 3 from 3.9::

    import korvel_index

    with korvel_index.open("kz.ndx") as index:
        index.validate()                      # the whole file, once
        for record in index.get("Löschen"):   # or b"L\\x94schen"
            print(record.book, record.index_words)
        index.prefix("Lö", limit=20)          # at most 20 records
        index.search("loschen")               # ranked: [SearchHit(keyword, tier, edits, records)]

Texts are code page 850 in the file and ``str`` here; ``Record.raw`` keeps a
record's exact bytes. Every fault of the file is an :class:`IndexFileError`
with the native reader's message, record and byte.

The library is the one the system's loader finds (``libkorvel_index.so.1``
where it is installed), or the file that the environment variable
``KORVEL_INDEX_LIBRARY`` names, for example that of a build tree.

An index may be used by several threads at once, for anything but
:meth:`Index.close`. Lookups keep the GIL, for they take about as long as
releasing it would; validation and search release it.
"""

import codecs
import ctypes
import encodings.cp850
import os
import sys
import threading
from typing import Iterator, List, NamedTuple, Optional, Tuple, Union

__all__ = ["open", "Index", "Record", "SearchHit", "IndexFileError", "LIBRARY_VARIABLE"]

# The project's version, that of the library too; the tests check it.
__version__ = "1.0.0"

# The environment variable that names the library's file.
LIBRARY_VARIABLE = "KORVEL_INDEX_LIBRARY"

# The library's name on each system, for its loader to find.
_LIBRARY_NAMES = {"darwin": "libkorvel_index.1.dylib", "win32": "libkorvel_index.dll"}

# The results of the C interface.
_OK = 0
_UNREADABLE = 1
_INVALID = 2
_NO_RECORD = 3
_NO_MEMORY = 4

_MESSAGE_SIZE = 512


class _Error(ctypes.Structure):
    _fields_ = [
        ("code", ctypes.c_int),
        ("has_record", ctypes.c_int),
        ("record", ctypes.c_uint32),
        ("byte", ctypes.c_uint64),
        ("message", ctypes.c_char * _MESSAGE_SIZE),
    ]


class _Hit(ctypes.Structure):
    """korvel_index_hit: the keyword's bytes, its records, tier and edits."""

    _fields_ = [
        ("keyword", ctypes.c_void_p),
        ("keyword_size", ctypes.c_size_t),
        ("first", ctypes.c_uint32),
        ("end", ctypes.c_uint32),
        ("tier", ctypes.c_uint),
        ("edits", ctypes.c_uint),
    ]


# How many records' fields a lookup's one call gives: a keyword has one or a
# few records, and those past this many are read one by one.
_ROOM = 16

# korvel_index_range, and _ROOM korvel_index_fields as ten words each: a
# pointer and a size for each field, read by index, which is quicker than
# nested structures.
_Range = ctypes.c_uint32 * 2
_Fields = ctypes.c_size_t * (10 * _ROOM)
_FIELDS_SIZE = ctypes.sizeof(ctypes.c_size_t) * 10


def _load(path: Optional[str]) -> Tuple[ctypes.CDLL, ctypes.PyDLL]:
    """The library, and the same library called without releasing the GIL,
    which costs more than a lookup takes; validate and search, which take
    long, release it."""
    name = path or _LIBRARY_NAMES.get(sys.platform, "libkorvel_index.so.1")
    library = ctypes.CDLL(name)
    # No argtypes: converting each argument would cost more than the
    # reader's search. Handles and pointers go as ctypes objects, lengths
    # as c_size_t, record numbers as int, which has uint32_t's size.
    library.korvel_index_count.restype = ctypes.c_uint32
    library.korvel_index_close.restype = None
    return library, ctypes.PyDLL(name)


_library, _quick_library = _load(os.environ.get(LIBRARY_VARIABLE))
_find_records = _quick_library.korvel_index_find_records
_find_prefix_records = _quick_library.korvel_index_find_prefix_records
_record = _quick_library.korvel_index_record
_size = ctypes.c_size_t
# The lengths of most keys, made once: making a c_size_t at every call
# costs more than taking it from a table.
_SIZES = tuple(_size(length) for length in range(256))
_string_at = ctypes.string_at
# Code page 850 through its tables, which skips looking the codec up by
# name at every call; ASCII, which most keywords are, through Python's own
# quicker path for it. The codec's own encoding table is a dictionary; the
# one charmap_build makes finds each byte in C, in a third of the time.
_charmap_decode = codecs.charmap_decode
_charmap_encode = codecs.charmap_encode
_DECODING = encodings.cp850.decoding_table
_ENCODING = codecs.charmap_build(_DECODING)


def _encode(text: str) -> bytes:
    return _charmap_encode(text, "strict", _ENCODING)[0]

_NULL = ctypes.c_void_p()
# The view of an index's records, its address and end: none, which no
# record lies in.
_NO_VIEW = (None, 0, 0)

# How many records iteration reads at a time.
_CHUNK = 1024


class IndexFileError(Exception):
    """An index file that cannot be read or is damaged.

    ``message`` is the native reader's, for example "record 1, byte 39: 4
    blanks, but a record holds exactly 5, one after each field"; ``record``
    is the number of the record at fault, or None, and ``byte`` the fault's
    offset in the file.
    """

    def __init__(self, message: str, record: Optional[int], byte: int):
        super().__init__(message)
        self.message = message
        self.record = record
        self.byte = byte


class Record(NamedTuple):
    """One record: its fields decoded from code page 850, and its bytes."""

    keyword: str
    book: str
    index_words: Tuple[str, str, str]
    raw: bytes


class SearchHit(NamedTuple):
    """A keyword that :meth:`Index.search` found, with all its records: tier
    1 (the exact bytes) to 7 (typing slips), edits the slips in tier 7."""

    keyword: str
    tier: int
    edits: int
    records: List[Record]


# A record made without the keyword checks of Record's constructor.
_new_record = tuple.__new__


def _raise(result: int, error: _Error) -> None:
    message = error.message.decode("cp850")
    if result in (_UNREADABLE, _INVALID):
        raise IndexFileError(message, error.record if error.has_record else None, error.byte)
    if result == _NO_RECORD:
        raise IndexError(message)
    if result == _NO_MEMORY:
        raise MemoryError(message)
    # The module passes a null handle only once the index is closed.
    raise ValueError("the index is closed")


def _key_error(keyword: object, error: Exception) -> Exception:
    """Why keyword cannot be looked up: a character without a code page 850
    byte, or neither str nor bytes."""
    if isinstance(error, UnicodeEncodeError):
        character = error.object[error.start]
        return ValueError('"%s" (U+%04X) has no code page 850 byte' % (character, ord(character)))
    return TypeError("a keyword is str or bytes, not %s" % type(keyword).__name__)


class _Scratch(threading.local):
    """What the C functions fill in, one set for each thread."""

    def __init__(self) -> None:
        self.error = _Error()
        self.range = _Range()
        self.fields = _Fields()
        self.error_ref = ctypes.byref(self.error)
        self.range_ref = ctypes.byref(self.range)
        self.fields_ref = ctypes.byref(self.fields)
        self.slot_refs = tuple(ctypes.byref(self.fields, _FIELDS_SIZE * slot) for slot in range(_ROOM))
        # Their words through memoryviews, which Python reads and unpacks
        # faster than ctypes arrays.
        self.range_words = memoryview(self.range).cast("B").cast("I")
        self.fields_words = memoryview(self.fields).cast("B").cast("N")
        # What a lookup uses, in one attribute: each attribute of a
        # thread's own costs a dictionary lookup.
        self.lookup = (self.range_ref, self.fields_ref, self.error_ref, self.range_words, self.fields_words)


class Index:
    """An open kz.ndx; made by :func:`open`, usable with ``with``."""

    def __init__(self, path: Union[str, bytes, "os.PathLike[str]"], in_memory: bool = False):
        self._handle = _NULL
        self._scratch = _Scratch()
        handle = ctypes.c_void_p()
        opening = _library.korvel_index_open_in_memory if in_memory else _library.korvel_index_open
        result = opening(os.fsencode(path), ctypes.byref(handle), self._scratch.error_ref)
        if result != _OK:
            _raise(result, self._scratch.error)
        self._handle = handle
        self._count = _library.korvel_index_count(handle)
        self._view = _NO_VIEW
        if self._count:
            self._view_records()

    def _view_records(self) -> None:
        # The records lie back to back from the first one to the end of the
        # last one: a view of them makes a record's bytes a slice, quicker
        # than copying them through ctypes. A record outside it, in a file
        # whose first or last record is damaged, is copied as before.
        scratch = self._scratch
        fields = scratch.fields_words
        if _record(self._handle, 0, scratch.fields_ref, scratch.error_ref) != _OK:
            return
        start = fields[0]
        if _record(self._handle, self._count - 1, scratch.fields_ref, scratch.error_ref) != _OK:
            return
        end = fields[8] + fields[9] + 1
        self._view = ((ctypes.c_char * (end - start)).from_address(start), start, end)

    def close(self) -> None:
        """Releases the index; records already returned stay valid, and
        further calls raise ValueError."""
        if self._handle:
            _library.korvel_index_close(self._handle)
            self._handle = _NULL
            self._view = _NO_VIEW

    def __enter__(self) -> "Index":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def __len__(self) -> int:
        return self._count

    def __iter__(self) -> Iterator[Record]:
        for first in range(0, self._count, _CHUNK):
            yield from self._records(first, min(first + _CHUNK, self._count))

    def validate(self) -> None:
        """Checks the whole file: offsets, records and keyword order."""
        scratch = self._scratch
        result = _library.korvel_index_validate(self._handle, scratch.error_ref)
        if result != _OK:
            _raise(result, scratch.error)

    # The lookups call the library themselves, with no helper in between:
    # a call of a Python function costs as much as the reader's search.
    def get(self, keyword: Union[str, bytes]) -> List[Record]:
        """The records whose keyword is exactly keyword, in file order."""
        try:
            key = keyword if type(keyword) is bytes else keyword.encode() if keyword.isascii() else _encode(keyword)
        except (UnicodeEncodeError, AttributeError, TypeError) as error:
            raise _key_error(keyword, error) from None
        length = len(key)
        range_ref, fields_ref, error_ref, range_words, fields_words = self._scratch.lookup
        result = _find_records(self._handle, key, _SIZES[length] if length < 256 else _size(length), range_ref,
                               fields_ref, _SIZES[_ROOM], error_ref)
        if result != _OK:
            _raise(result, self._scratch.error)
        first, end = range_words
        if end - first == 1:
            # The most common answer, without the loop over records.
            return [self._one(fields_words, 0)]
        if end - first <= _ROOM:
            return self._given(end - first, fields_words)
        return self._given(_ROOM, fields_words) + self._records(first + _ROOM, end)

    def prefix(self, prefix: Union[str, bytes], limit: Optional[int] = None) -> List[Record]:
        """The records whose keyword begins with prefix, the first limit of
        them when limit is given."""
        try:
            key = prefix if type(prefix) is bytes else prefix.encode() if prefix.isascii() else _encode(prefix)
        except (UnicodeEncodeError, AttributeError, TypeError) as error:
            raise _key_error(prefix, error) from None
        length = len(key)
        wanted = None if limit is None else max(limit, 0)
        room = _ROOM if wanted is None else min(wanted, _ROOM)
        range_ref, fields_ref, error_ref, range_words, fields_words = self._scratch.lookup
        result = _find_prefix_records(self._handle, key, _SIZES[length] if length < 256 else _size(length), range_ref,
                                      fields_ref, _SIZES[room], error_ref)
        if result != _OK:
            _raise(result, self._scratch.error)
        first, end = range_words
        if wanted is not None:
            end = min(end, first + wanted)
        if end - first <= room:
            return self._given(end - first, fields_words)
        return self._given(room, fields_words) + self._records(first + room, end)

    def search(self, query: Union[str, bytes], limit: int = 20) -> List[SearchHit]:
        """The keywords a reader typing query most likely means, best first,
        at most limit of them (0: all): case folded, accents dropped, umlauts
        and ß spelled out, then word starts, substrings and typing slips, by
        the rules that ``man KorvelIndex`` gives under SEARCH."""
        scratch = self._scratch
        try:
            key = query if type(query) is bytes else query.encode() if query.isascii() else _encode(query)
        except (UnicodeEncodeError, AttributeError, TypeError) as error:
            raise _key_error(query, error) from None
        if type(limit) is not int or not 0 <= limit < 2**32:
            raise ValueError("limit is an int from 0 to below 2**32, not %r" % (limit,))
        hits = ctypes.POINTER(_Hit)()
        count = _size()
        result = _library.korvel_index_search(
            self._handle, key, _size(len(key)), ctypes.c_uint32(limit), ctypes.byref(hits), ctypes.byref(count),
            scratch.error_ref)
        if result != _OK:
            _raise(result, scratch.error)
        try:
            found = [(hit.first, hit.end, hit.tier, hit.edits) for hit in hits[:count.value]]
        finally:
            _library.korvel_index_free_hits(hits)
        result_hits = []
        for first, end, tier, edits in found:
            # A hit has at least one record, whose keyword is the hit's.
            records = self._records(first, end)
            result_hits.append(SearchHit(records[0].keyword, tier, edits, records))
        return result_hits

    def _records(self, first: int, end: int) -> List[Record]:
        """Records first up to end, read one by one into the scratch
        fields, as many at a time as they hold."""
        handle = self._handle
        scratch = self._scratch
        error_ref = scratch.error_ref
        records = []
        for start in range(first, end, _ROOM):
            numbers = range(start, min(start + _ROOM, end))
            for number, slot_ref in zip(numbers, scratch.slot_refs):
                result = _record(handle, number, slot_ref, error_ref)
                if result != _OK:
                    _raise(result, scratch.error)
            records += self._given(len(numbers), scratch.fields_words)
        return records

    def _given(self, count: int, fields: memoryview) -> List[Record]:
        """The records whose korvel_index_fields are the first count of
        fields."""
        return [self._one(fields, at) for at in range(0, 10 * count, 10)]

    def _one(self, fields: memoryview, at: int) -> Record:
        """The record whose korvel_index_fields begin at word at of fields."""
        view, view_at, view_end = self._view
        # The record runs from its keyword to the blank after index word 3;
        # its fields hold no blanks.
        start = fields[at]
        stop = fields[at + 8] + fields[at + 9] + 1
        if view_at <= start and stop <= view_end:
            raw = view[start - view_at:stop - view_at]
        else:
            raw = _string_at(start, stop - start)
        text = raw.decode() if raw.isascii() else _charmap_decode(raw, None, _DECODING)[0]
        keyword, book, index1, index2, index3, _ = text.split(" ")
        return _new_record(Record, (keyword, book, (index1, index2, index3), raw))

def open(path: Union[str, bytes, "os.PathLike[str]"], in_memory: bool = False) -> Index:
    """Opens the index file at path: maps it, or with in_memory reads it
    whole into memory, so that later changes of the file do not reach it.
    Only the header is checked, in the same time for any size of file;
    :meth:`Index.validate` checks the rest."""
    return Index(path, in_memory)
