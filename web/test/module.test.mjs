// The JavaScript module against the native KorvelIndex, which reads the same
// files with the same reader: the same records for the same keywords, the
// same messages for the same damage.
//
//   KORVEL_NATIVE_BUILD=build/release KORVEL_SOURCE=. KORVEL_WORK=DIR \
//     node --test web/test/module.test.mjs
// with the module and korvel_index.wasm in build/web/site (KORVEL_SITE).

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

const nativeBuild = path.resolve(process.env.KORVEL_NATIVE_BUILD ?? 'build/release');
const source = path.resolve(process.env.KORVEL_SOURCE ?? '.');
const site = path.resolve(process.env.KORVEL_SITE ?? 'build/web/site');
const work = path.join(path.resolve(process.env.KORVEL_WORK ?? 'build/web/work'), 'module');
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });

const { openIndex, encodeCp850, decodeCp850, IndexFileError } = await import(
  pathToFileURL(path.join(site, 'korvel-index.mjs')));

function run(program, args, options = {}) {
  const result = spawnSync(path.join(nativeBuild, program), args, { maxBuffer: 1 << 30, ...options });
  if (result.error) {
    throw result.error;
  }
  return result;
}

// kz.ndx of the index source files, made by KorvelPrepare in a folder of
// its own.
function prepare(name, files) {
  const dir = path.join(work, name);
  mkdirSync(dir, { recursive: true });
  const result = run('KorvelPrepare', files, { cwd: dir });
  assert.equal(result.status, 0, result.stdout.toString('latin1'));
  return path.join(dir, 'kz.ndx');
}

// A small, seeded generator, so that a failure can be repeated.
function random(seed) {
  let state = seed >>> 0;
  return (n) => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (((t ^ (t >>> 14)) >>> 0) / 4294967296) * n | 0;
  };
}

// What `KorvelIndex --encoding=cp850 get [--prefix] - FILE` prints for the
// keywords, done through the module: records as they are read, each keyword
// not found, and at the first fault its message and status 2.
function moduleGet(index, file, keywords, prefix) {
  let out = '';
  let err = '';
  let status = 0;
  try {
    keywords.forEach((keyword, i) => {
      const { first, end } = prefix ? index.prefixRange(keyword) : index.range(keyword);
      for (let n = first; n < end; ++n) {
        const r = index.record(n);
        out += `${r.keyword}\t${r.book}\t${r.index1}\t${r.index2}\t${r.index3}\n`;
      }
      if (first === end) {
        err += `KorvelIndex: standard input, line ${i + 1}: '${keyword}' not found${suggestion(index, keyword)}\n`;
        status = 1;
      }
    });
    return { out, err, status };
  } catch (error) {
    assert.ok(error instanceof IndexFileError, String(error));
    return { out, err: `${err}KorvelIndex: ${file}: ${error.message}\n`, status: 2 };
  }
}

// What get adds when it finds nothing: the keyword search ranks first, unless
// the search meets damage.
function suggestion(index, keyword) {
  try {
    const [best] = index.search(keyword, { limit: 1 });
    return best ? `; did you mean '${best.keyword}'?` : '';
  } catch (error) {
    assert.ok(error instanceof IndexFileError, String(error));
    return '';
  }
}

function nativeGet(file, keywords, prefix) {
  const args = ['--encoding=cp850', 'get', ...(prefix ? ['--prefix'] : []), '-', file];
  const result = run('KorvelIndex', args, { input: keywords.map((k) => `${k}\n`).join('') });
  return { out: result.stdout.toString('utf8'), err: result.stderr.toString('utf8'), status: result.status };
}

// Keywords of random records, some of them changed so that they miss, and
// beginnings of them for prefix lookups.
function lookups(index, count, seed) {
  const pick = random(seed);
  const keywords = [];
  const prefixes = [];
  for (let i = 0; i < count; ++i) {
    const keyword = index.record(pick(index.count)).keyword;
    const variants = [keyword, keyword, `${keyword}x`, keyword.slice(0, -1), `${keyword.slice(0, -1)}\u00ff`];
    keywords.push(variants[pick(variants.length)] || keyword);
    prefixes.push(keyword.slice(0, 1 + pick(Math.min(keyword.length, 6))));
  }
  return { keywords, prefixes };
}

async function assertSameLookups(file, seed) {
  const index = await openIndex(file);
  index.validate();
  const { keywords, prefixes } = lookups(index, 1000, seed);
  for (const [list, prefix] of [[keywords, false], [prefixes, true]]) {
    const expected = nativeGet(file, list, prefix);
    const actual = moduleGet(index, file, list, prefix);
    assert.equal(actual.out, expected.out);
    assert.equal(actual.err, expected.err);
    assert.equal(actual.status, expected.status);
    // The lookups find something, so that equal outputs say something.
    assert.ok(actual.out.split("\n").length > list.length / 4);
  }
  return index;
}

const samples = readdirSync(path.join(source, 'samples')).filter((f) => f.endsWith('.ndx'))
  .map((f) => path.join(source, 'samples', f));
const samplesIndex = prepare('samples', samples);

test('lookups in the samples agree with KorvelIndex get', async () => {
  const index = await assertSameLookups(samplesIndex, 1);
  assert.equal(index.count, readFileSync(samplesIndex).readUInt32LE(0));
  const first = index.record(0);
  assert.deepEqual(index.find(first.keyword)[0], first);
  assert.ok(index.findPrefix('', 3).length === Math.min(3, index.count));
});

test('lookups in a generated index of 100,000 records agree with KorvelIndex get', async () => {
  const corpus = path.join(work, 'corpus');
  const generated = spawnSync('python3', [path.join(source, 'bench/generate.py'), '--items', '100000', '--files', '4',
    '--seed', '3', '--out', corpus]);
  assert.equal(generated.status, 0, generated.stderr.toString());
  const file = prepare('generated', readdirSync(corpus).map((f) => path.join(corpus, f)));
  const index = await assertSameLookups(file, 2);
  assert.ok(index.count >= 100000);
});

// What `KorvelIndex --encoding=cp850 search -` prints for the queries, done
// through the module.
function moduleSearch(index, queries) {
  let out = '';
  let err = '';
  let status = 0;
  queries.forEach((query, i) => {
    const hits = index.search(query, { limit: 20 });
    for (const { first, end } of hits) {
      for (let n = first; n < end; ++n) {
        const r = index.record(n);
        out += `${r.keyword}\t${r.book}\t${r.index1}\t${r.index2}\t${r.index3}\n`;
      }
    }
    if (hits.length === 0) {
      err += `KorvelIndex: standard input, line ${i + 1}: '${query}' not found\n`;
      status = 1;
    }
  });
  return { out, err, status };
}

// Queries a reader might type for random keywords: in small letters, a part
// of it, with a slip, and now and then one far from everything.
test('search in a generated index agrees with KorvelIndex search', async () => {
  const file = path.join(work, 'generated', 'kz.ndx');
  const index = await openIndex(file);
  const pick = random(28);
  const queries = [];
  for (let i = 0; i < 300; ++i) {
    const keyword = index.record(pick(index.count)).keyword;
    const at = pick(keyword.length);
    const variants = [keyword.toLowerCase(), keyword.slice(at, at + 4), keyword.slice(0, at + 1),
      `${keyword.slice(0, at)}q${keyword.slice(at + 1)}`, 'zqxjzqxj'];
    queries.push(variants[pick(variants.length)] || keyword);
  }
  const native = run('KorvelIndex', ['--encoding=cp850', 'search', '-', file],
    { input: queries.map((q) => `${q}\n`).join('') });
  const actual = moduleSearch(index, queries);
  assert.equal(actual.out, native.stdout.toString('utf8'));
  assert.equal(actual.err, native.stderr.toString('utf8'));
  assert.equal(actual.status, native.status);
  assert.ok(actual.out.split('\n').length > queries.length);
  assert.deepEqual(index.search('\u20ac'), []);
  assert.equal(index.search(index.record(0).keyword)[0].tier, 1);
});

// A record for each byte 0x80 to 0xFF as its keyword's second byte, and
// one whose keyword of 20,000 bytes holds them all.
test('keywords round-trip every code page 850 character', async () => {
  const dir = path.join(work, 'cp850');
  mkdirSync(dir, { recursive: true });
  const items = [];
  const long = [];
  for (let b = 0x80; b <= 0xff; ++b) {
    items.push(Buffer.from([0x28, 0x6b, b, 0x20, 0x73, 0x20, 0x62, 0x29, 0x0a]));
  }
  for (let i = 0; i < 20000; ++i) {
    long.push(0x80 + (i % 128));
  }
  items.push(Buffer.from('(z'), Buffer.from(long), Buffer.from(' s long)\n'));
  writeFileSync(path.join(dir, 'high.ndx'), Buffer.concat(items));
  writeFileSync(path.join(dir, 'empty.ndx'), '');
  const file = prepare('cp850', [path.join(dir, 'high.ndx'), path.join(dir, 'empty.ndx')]);
  const index = await openIndex(file);
  const native = run('KorvelIndex', ['--encoding=cp850', 'dump', file]).stdout.toString('utf8');
  assert.equal(index.count, 129);
  const [longRecord] = index.find(index.record(128).keyword);
  assert.equal(longRecord.keyword.length, 20001);
  assert.ok(native.includes(`${longRecord.keyword}\tlong\t`));
  assert.deepEqual(encodeCp850(longRecord.keyword), Uint8Array.from([0x7a, ...long]));
  for (let n = 0; n < 128; ++n) {
    const { keyword } = index.record(n);
    assert.equal(keyword.length, 2);
    assert.deepEqual([...encodeCp850(keyword)], [0x6b, 0x80 + n]);
    assert.equal(decodeCp850(encodeCp850(keyword)), keyword);
    assert.deepEqual(index.find(keyword).map((r) => r.keyword), [keyword]);
    assert.ok(native.includes(`${keyword}\tb\t`), keyword);
  }
  for (const [text, message] of [['€uro', '"€" (U+20AC) has no code page 850 byte'],
    ['a😀', '"😀" (U+1F600) has no code page 850 byte'], ['\ud800', '"\ud800" (U+D800) has no code page 850 byte']]) {
    assert.throws(() => index.find(text), { name: 'RangeError', message });
  }
});

// Damaged copies: bytes changed at random places, or the file cut short.
// Opening and checking give KorvelIndex check's message, record and byte;
// lookups give what KorvelIndex get gives, up to the same fault.
test('damaged files give the native reader\'s errors', async () => {
  const original = readFileSync(samplesIndex);
  const index = await openIndex(original);
  const { keywords } = lookups(index, 30, 4);
  const pick = random(5);
  let faults = 0;
  for (let copy = 0; copy < 150; ++copy) {
    let bytes = Buffer.from(original);
    if (copy % 3 === 0) {
      bytes = bytes.subarray(0, pick(bytes.length));
    } else {
      for (let flips = 1 + pick(3); flips > 0; --flips) {
        bytes[pick(bytes.length)] ^= 1 + pick(255);
      }
    }
    const file = path.join(work, `damaged-${copy}.ndx`);
    writeFileSync(file, bytes);
    const check = run('KorvelIndex', ['check', file]);
    let message = '';
    try {
      (await openIndex(bytes)).validate();
    } catch (error) {
      assert.ok(error instanceof IndexFileError, String(error));
      message = `KorvelIndex: ${file}: ${error.message}\n`;
      assert.equal(error.byte, Number(/byte (\d+):/.exec(error.message)[1]));
      const record = /^record (\d+),/.exec(error.message);
      assert.equal(error.record, record ? Number(record[1]) : undefined);
      ++faults;
    }
    assert.equal(message, check.stderr.toString('utf8'));
    assert.equal(check.status, message ? 1 : 0);
    let damaged;
    try {
      damaged = await openIndex(bytes);
    } catch {
      continue;
    }
    assert.deepEqual(moduleGet(damaged, file, keywords, false), nativeGet(file, keywords, false));
  }
  assert.ok(faults > 50, `${faults} of 150 copies found damaged`);
});

// Every number the module takes is checked before it reaches the reader,
// which would take 2 ** 32 for 0 and 1.7 for 1.
test('numbers outside their range are RangeErrors', async () => {
  const index = await openIndex(samplesIndex);
  const { count } = index;
  assert.equal(index.record(count - 1).keyword, decodeCp850(index.keywordBytes(count - 1)));
  for (const [n, text] of [[count, String(count)], [-1, '-1'], [2 ** 32, '4294967296'], [2 ** 32 + 1, '4294967297'],
    [1.7, '1.7'], [NaN, 'NaN'], [Infinity, 'Infinity'], [null, 'null'], [undefined, 'undefined'], ['1', 'a string'],
    [1n, 'a bigint']]) {
    const message = `record number must be an integer from 0 to below ${count}, not ${text}`;
    const expected = { name: 'RangeError', message };
    assert.throws(() => index.record(n), expected);
    assert.throws(() => index.keywordBytes(n), expected);
  }
  const all = index.findPrefix('').length;
  assert.equal(all, count);
  for (const [limit, found] of [[0, 0], [2, 2], [Infinity, all], [undefined, all]]) {
    assert.equal(index.findPrefix('', limit).length, found, String(limit));
  }
  for (const [limit, text] of [[-1, '-1'], [1.5, '1.5'], [NaN, 'NaN'], [-Infinity, '-Infinity'], [null, 'null'],
    ['3', 'a string']]) {
    assert.throws(() => index.findPrefix('', limit),
      { name: 'RangeError', message: `limit must be an integer from 0 on or Infinity, not ${text}` });
  }
  for (const [limit, text] of [[-1, '-1'], [2 ** 32, '4294967296'], [1.5, '1.5'], [NaN, 'NaN'],
    [Infinity, 'Infinity'], [null, 'null'], ['3', 'a string']]) {
    assert.throws(() => index.search('a', { limit }),
      { name: 'RangeError', message: `limit must be an integer from 0 to below 2**32, not ${text}` });
  }
  for (const key of [5, null, undefined]) {
    const expected = { name: 'TypeError', message: `a keyword, prefix or query must be a string, not ${String(key)}` };
    assert.throws(() => index.find(key), expected);
    assert.throws(() => index.search(key), expected);
  }
});

test('an index used after close() says it is closed', async () => {
  const index = await openIndex(samplesIndex);
  index.close();
  index.close();
  for (const use of [() => index.count, () => index.validate(), () => index.find('a'), () => index.findPrefix('a'),
    () => index.range('a'), () => index.prefixRange('a'), () => index.record(0), () => index.keywordBytes(0),
    () => index.search('a')]) {
    assert.throws(use, { name: 'Error', message: 'the index is closed' }, String(use));
  }
});
