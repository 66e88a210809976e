// Types of korvel-index.mjs, the reader of kz.ndx as WebAssembly.

/** One record: keyword, help book and three index words (empty when absent). */
export interface IndexRecord {
  keyword: string;
  book: string;
  index1: string;
  index2: string;
  index3: string;
}

/**
 * A keyword that search found: its records are first up to, not including,
 * end; tier 1 (the exact bytes) to 7 (typing slips), edits the slips.
 */
export interface SearchHit {
  keyword: string;
  tier: number;
  edits: number;
  first: number;
  end: number;
}

/** Record numbers first up to, not including, end. */
export interface RecordRange {
  first: number;
  end: number;
}

/**
 * Why an index file cannot be used: message is the native reader's, record
 * the number of the record at fault (undefined when the fault concerns
 * none), byte the fault's offset in the file.
 */
export class IndexFileError extends Error {
  constructor(message: string, details: { record: number | undefined; byte: number });
  readonly name: 'IndexFileError';
  readonly record: number | undefined;
  readonly byte: number;
}

/**
 * Opens an index from a URL (under Node also a file path), an ArrayBuffer
 * or a typed array, copied into the module's memory once. Only the header
 * is checked; validate() checks the rest. Rejects with IndexFileError for
 * a file that is no index.
 */
export function openIndex(source: string | URL | ArrayBuffer | ArrayBufferView): Promise<KorvelIndex>;

/** The code page 850 bytes of text; a character without one is a RangeError. */
export function encodeCp850(text: string): Uint8Array;

/** The characters of code page 850 bytes. */
export function decodeCp850(bytes: Uint8Array): string;

/** An open index, made by openIndex. */
export class KorvelIndex {
  private constructor();
  /** The number of records. */
  readonly count: number;
  /** Checks the whole file: offsets, records and keyword order; throws IndexFileError. */
  validate(): void;
  /** The records whose keyword is exactly keyword, in file order. */
  find(keyword: string): IndexRecord[];
  /** The first limit records (default all) whose keyword begins with prefix. */
  findPrefix(prefix: string, limit?: number): IndexRecord[];
  /** The numbers of the records whose keyword is keyword; empty where it would be. */
  range(keyword: string): RecordRange;
  /** The numbers of the records whose keyword begins with prefix. */
  prefixRange(prefix: string): RecordRange;
  /**
   * The keywords a reader typing query most likely means, best first, at most
   * limit of them (default 20, 0 for all): case folded, accents dropped,
   * umlauts and ß spelled out, word starts, substrings and typing slips, as
   * man KorvelIndex (SEARCH) gives the rules.
   */
  search(query: string, options?: { limit?: number }): SearchHit[];
  /** Record n, from 0; a number past the count is a RangeError. */
  record(n: number): IndexRecord;
  /** The raw bytes of record n's keyword: a view into the module's memory, valid until the next call. */
  keywordBytes(n: number): Uint8Array;
  /** Releases the reader and its copy of the file. */
  close(): void;
}
