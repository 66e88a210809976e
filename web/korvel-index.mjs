// The reader of kz.ndx in the browser and under Node: the project's own
// reader, compiled to WebAssembly (korvel_index.wasm, beside this file), used
// through its C interface. An index is copied into the module's memory once,
// when it is opened; lookups pass only their key.
//
//   const index = await openIndex('kz.ndx');   // a URL, an ArrayBuffer or a typed array
//   index.validate();                           // the whole file, once
//   index.find('Öffnen');                       // [{keyword, book, index1, index2, index3}]
//   index.findPrefix('Öf', 20);                 // at most 20 records
//   index.search('offnen', { limit: 20 });      // [{keyword, tier, edits, first, end}], best first
//
// Texts are code page 850 in the file and JavaScript strings here. Every
// fault of the file is an IndexFileError with the native reader's message,
// record and byte; a number out of its range is a RangeError, and any use
// of an index after close() an Error.

// The characters of the bytes 0x80 to 0xFF; the bytes below are ASCII.
const HIGH_CHARACTERS =
  'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜø£Ø×ƒáíóúñÑªº¿®¬½¼¡«»░▒▓│┤ÁÂÀ©╣║╗╝¢¥┐' +
  '└┴┬├─┼ãÃ╚╔╩╦╠═╬¤ðÐÊËÈıÍÎÏ┘┌█▄¦Ì▀ÓßÔÒõÕµþÞÚÛÙýÝ¯´\u00AD±‗¾¶§÷¸°¨·¹³²■\u00A0';
const CODES = Uint16Array.from({ length: 256 }, (_, b) => (b < 0x80 ? b : HIGH_CHARACTERS.charCodeAt(b - 0x80)));
const BYTES = new Map(Array.from(HIGH_CHARACTERS, (ch, i) => [ch.charCodeAt(0), 0x80 + i]));

// The results of the C interface.
const OK = 0;
const UNREADABLE = 1;
const INVALID = 2;

// The C structures in the module's memory (32-bit pointers): the error, the
// range and the five fields that the functions fill in. src/index/WebLayout.cpp
// checks these offsets when the module is built.
const ERROR_BYTES = 536;
const ERROR_HAS_RECORD = 4;
const ERROR_RECORD = 8;
const ERROR_BYTE = 16;
const ERROR_MESSAGE = 24;
const RANGE = ERROR_BYTES;
const FIELDS = RANGE + 8;
const HANDLE = FIELDS + 40;
const HITS = HANDLE + 4;
const HIT_COUNT = HITS + 4;
const SCRATCH_BYTES = HIT_COUNT + 4;
// A hit of korvel_index_search: keyword data and size, first and end record,
// tier and edits, a 32-bit word each.
const HIT_WORDS = 6;

// Why an index file cannot be used: its message is the native reader's, for
// example "record 3, byte 57: 4 blanks, but a record holds exactly 5, one
// after each field"; record is the record's number, when the fault concerns
// one, and byte the fault's offset in the file.
export class IndexFileError extends Error {
  constructor(message, { record, byte }) {
    super(message);
    this.name = 'IndexFileError';
    this.record = record;
    this.byte = byte;
  }
}

// Writes the code page 850 bytes of text, one for each of its UTF-16 code
// units, to bytes at offset at; returns their number. A character without
// a byte is a RangeError, never replaced.
function putCp850(text, bytes, at) {
  for (let i = 0; i < text.length; ++i) {
    const code = text.charCodeAt(i);
    const byte = code < 0x80 ? code : BYTES.get(code);
    if (byte === undefined) {
      const ch = String.fromCodePoint(text.codePointAt(i));
      const hex = ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
      throw new RangeError(`"${ch}" (U+${hex}) has no code page 850 byte`);
    }
    bytes[at + i] = byte;
  }
  return text.length;
}

export function encodeCp850(text) {
  const bytes = new Uint8Array(text.length);
  putCp850(text, bytes, 0);
  return bytes;
}

// The characters of bytes begin up to end, through String.fromCharCode,
// which takes an Array of units fastest; short texts, fields mostly, share
// one of fixed length.
const SHORT = 64;
const short = new Array(SHORT).fill(0);

function decodeRange(bytes, begin, end) {
  if (begin === end) {
    return '';
  }
  if (end - begin <= SHORT) {
    for (let i = begin; i < end; ++i) {
      short[i - begin] = CODES[bytes[i]];
    }
    return String.fromCharCode.apply(null, end - begin === SHORT ? short : short.slice(0, end - begin));
  }
  // In slices, as a call takes only so many arguments.
  const slice = 8192;
  let text = '';
  for (let from = begin; from < end; from += slice) {
    const units = Array.from(bytes.subarray(from, Math.min(from + slice, end)), (byte) => CODES[byte]);
    text += String.fromCharCode.apply(null, units);
  }
  return text;
}

export function decodeCp850(bytes) {
  return decodeRange(bytes, 0, bytes.length);
}

// Whether value is an integer from 0 to below end. Passed on to the
// reader as they are, 1.7, NaN, null or 2 ** 32 would become some other
// record number.
function isIntegerBelow(value, end) {
  return Number.isInteger(value) && value >= 0 && value < end;
}

// An argument as a message names it: a number as itself, anything else by
// its type.
function shown(value) {
  return typeof value === 'number' || value === null || value === undefined ? String(value) : `a ${typeof value}`;
}

let compiled;

function wasmModule() {
  compiled ??= (async () => {
    const url = new URL('korvel_index.wasm', import.meta.url);
    if (url.protocol === 'file:') {
      const { readFile } = await import('node:fs/promises');
      return WebAssembly.compile(await readFile(url));
    }
    const response = await fetch(url);
    if (!response.ok) {
      throw new Error(`cannot load ${url}: HTTP ${response.status}`);
    }
    return WebAssembly.compileStreaming ? WebAssembly.compileStreaming(response)
      : WebAssembly.compile(await response.arrayBuffer());
  })();
  return compiled;
}

async function bytesOf(source) {
  if (source instanceof ArrayBuffer) {
    return new Uint8Array(source);
  }
  if (ArrayBuffer.isView(source)) {
    return new Uint8Array(source.buffer, source.byteOffset, source.byteLength);
  }
  const base = globalThis.location?.href ?? (await import('node:url')).pathToFileURL(`${process.cwd()}/`);
  const url = new URL(source, base);
  if (url.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) {
    throw new Error(`cannot load ${url}: HTTP ${response.status}`);
  }
  return new Uint8Array(await response.arrayBuffer());
}

// Opens an index from a URL (or, under Node, a file path), an ArrayBuffer
// or a typed array. Only the header is checked, in time independent of the
// file's size; validate() checks the rest.
export async function openIndex(source) {
  const [module, bytes] = await Promise.all([wasmModule(), bytesOf(source)]);
  // A standalone module imports only a note that its memory grew, which the
  // views below notice themselves, and the system's exit, which the reader
  // never calls but an abort would.
  const instance = await WebAssembly.instantiate(module, {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      proc_exit(status) {
        throw new Error(`the reader stopped with status ${status}`);
      },
    },
  });
  return new KorvelIndex(instance.exports, bytes);
}

export class KorvelIndex {
  #x;
  #scratch;
  #file;
  #handle = 0;
  #key = 0;
  #keyBytes = 0;
  #u8;
  #u32;

  constructor(exports, bytes) {
    this.#x = exports;
    exports._initialize();
    this.#scratch = this.#allocate(SCRATCH_BYTES);
    this.#file = this.#allocate(bytes.length);
    this.#heap().set(bytes, this.#file);
    this.#check(this.#x.korvel_index_open_bytes(this.#file, bytes.length, this.#scratch + HANDLE, this.#scratch));
    this.#handle = this.#words()[(this.#scratch + HANDLE) >> 2];
  }

  // The number of records.
  get count() {
    return this.#reader.korvel_index_count(this.#handle);
  }

  // Checks the whole file: offsets, records and keyword order. Throws
  // IndexFileError for the first fault.
  validate() {
    this.#check(this.#reader.korvel_index_validate(this.#handle, this.#scratch));
  }

  // The records whose keyword is exactly keyword, in file order.
  find(keyword) {
    return this.#records(this.range(keyword), Infinity);
  }

  // The first limit records whose keyword begins with prefix: limit is an
  // integer from 0 on, or Infinity.
  findPrefix(prefix, limit = Infinity) {
    if (limit !== Infinity && !isIntegerBelow(limit, Infinity)) {
      throw new RangeError(`limit must be an integer from 0 on or Infinity, not ${shown(limit)}`);
    }
    return this.#records(this.prefixRange(prefix), limit);
  }

  // The numbers of the records whose keyword is keyword, { first, end }
  // with end not included; an empty range lies where the keyword would be.
  range(keyword) {
    return this.#lookup(this.#reader.korvel_index_find, keyword);
  }

  // The same for the records whose keyword begins with prefix.
  prefixRange(prefix) {
    return this.#lookup(this.#reader.korvel_index_find_prefix, prefix);
  }

  // The keywords a reader typing query most likely means, best first, at
  // most limit of them (0: all), by the native reader's rules (man
  // KorvelIndex, SEARCH): [{ keyword, tier, edits, first, end }], first and
  // end the numbers of the keyword's records, end not included. A query
  // with a character that code page 850 lacks finds nothing.
  search(query, { limit = 20 } = {}) {
    if (!isIntegerBelow(limit, 2 ** 32)) {
      throw new RangeError(`limit must be an integer from 0 to below 2**32, not ${shown(limit)}`);
    }
    let length;
    try {
      length = this.#putKey(query);
    } catch (error) {
      if (error instanceof RangeError) {
        return [];
      }
      throw error;
    }
    this.#check(this.#reader.korvel_index_search(this.#handle, this.#key, length, limit, this.#scratch + HITS,
      this.#scratch + HIT_COUNT, this.#scratch));
    const words = this.#words();
    const at = words[(this.#scratch + HITS) >> 2];
    const count = words[(this.#scratch + HIT_COUNT) >> 2];
    const heap = this.#heap();
    const hits = [];
    for (let i = 0, w = at >> 2; i < count; ++i, w += HIT_WORDS) {
      hits.push({
        keyword: decodeRange(heap, words[w], words[w] + words[w + 1]),
        first: words[w + 2],
        end: words[w + 3],
        tier: words[w + 4],
        edits: words[w + 5],
      });
    }
    this.#x.korvel_index_free_hits(at);
    return hits;
  }

  // Record number n (an integer from 0 to below count) as { keyword, book,
  // index1, index2, index3 }.
  record(n) {
    const at = this.#fields(n);
    const words = this.#words();
    const heap = this.#heap();
    const field = (j) => decodeRange(heap, words[at + 2 * j], words[at + 2 * j] + words[at + 2 * j + 1]);
    return { keyword: field(0), book: field(1), index1: field(2), index2: field(3), index3: field(4) };
  }

  // The raw bytes of record n's keyword, a view valid until the next call.
  keywordBytes(n) {
    const at = this.#fields(n);
    const words = this.#words();
    return this.#heap().subarray(words[at], words[at] + words[at + 1]);
  }

  // Releases the reader and its copy of the file; using the index after
  // that is an Error.
  close() {
    if (this.#x) {
      this.#x.korvel_index_close(this.#handle);
      this.#x = undefined;
    }
  }

  get #reader() {
    if (!this.#x) {
      throw new Error('the index is closed');
    }
    return this.#x;
  }

  // Reads record n's fields into the scratch memory; returns where they lie
  // there, in words.
  #fields(n) {
    const count = this.count;
    if (!isIntegerBelow(n, count)) {
      throw new RangeError(`record number must be an integer from 0 to below ${count}, not ${shown(n)}`);
    }
    this.#check(this.#x.korvel_index_record(this.#handle, n, this.#scratch + FIELDS, this.#scratch));
    return (this.#scratch + FIELDS) >> 2;
  }

  // Puts the code page 850 bytes of text where lookups take their key and
  // returns their number.
  #putKey(text) {
    if (typeof text !== 'string') {
      throw new TypeError(`a keyword, prefix or query must be a string, not ${shown(text)}`);
    }
    const reader = this.#reader;
    if (text.length > this.#keyBytes) {
      reader.free(this.#key);
      this.#key = this.#allocate(text.length);
      this.#keyBytes = text.length;
    }
    return putCp850(text, this.#heap(), this.#key);
  }

  #lookup(fn, text) {
    const length = this.#putKey(text);
    this.#check(fn(this.#handle, this.#key, length, this.#scratch + RANGE, this.#scratch));
    const words = this.#words();
    return { first: words[(this.#scratch + RANGE) >> 2], end: words[(this.#scratch + RANGE + 4) >> 2] };
  }

  #records({ first, end }, limit) {
    const records = [];
    for (let n = first; n < end && records.length < limit; ++n) {
      records.push(this.record(n));
    }
    return records;
  }

  #allocate(bytes) {
    const at = this.#x.malloc(Math.max(bytes, 1));
    if (at === 0) {
      throw new Error(`out of memory for ${bytes} bytes`);
    }
    return at;
  }

  // Views of the memory, made anew when it has grown: growing detaches the
  // old buffer, which leaves its views empty.
  #heap() {
    if (!this.#u8?.length) {
      this.#u8 = new Uint8Array(this.#x.memory.buffer);
      this.#u32 = new Uint32Array(this.#x.memory.buffer);
    }
    return this.#u8;
  }

  #words() {
    this.#heap();
    return this.#u32;
  }

  #check(result) {
    if (result === OK) {
      return;
    }
    const heap = this.#heap();
    const at = this.#scratch;
    const message = decodeCp850(heap.subarray(at + ERROR_MESSAGE, heap.indexOf(0, at + ERROR_MESSAGE)));
    if (result === UNREADABLE || result === INVALID) {
      const view = new DataView(heap.buffer);
      throw new IndexFileError(message, {
        record: view.getInt32(at + ERROR_HAS_RECORD, true) ? view.getUint32(at + ERROR_RECORD, true) : undefined,
        byte: Number(view.getBigUint64(at + ERROR_BYTE, true)),
      });
    }
    throw new Error(message);
  }
}
