// Times the ranked search through the JavaScript module and the WebAssembly
// reader, as search_bench does through the native library:
//
//   node bench/lookup/search_bench.mjs FILE [QUERIES] [SEED] [SITE]
//
// Opens FILE (copied into the module's memory), times the first search,
// which folds every keyword, and then, for the keywords of random records
// (default 2,000 queries a kind, seed 1), the same kinds of query as
// search_bench, by the same rules, limit 20 (equal 1: limit 1). Each query
// is timed alone; the median and the 99th percentile of each kind are
// printed. The draws are the module's own, so the figures of the two
// programs are read side by side as medians, not query by query. SITE is
// the folder with korvel-index.mjs (default build/web/site).
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [file, queries = '2000', seed = '1', site = 'build/web/site'] = process.argv.slice(2);
if (!file) {
  console.error('Usage: node search_bench.mjs FILE [QUERIES] [SEED] [SITE]');
  process.exit(2);
}
const { openIndex } = await import(pathToFileURL(path.resolve(site, 'korvel-index.mjs')));

// A small generator of its own (xorshift), for draws that repeat with the seed.
let state = BigInt(seed) || 1n;
function random(n) {
  state ^= (state << 13n) & 0xFFFFFFFFFFFFFFFFn;
  state ^= state >> 7n;
  state ^= (state << 17n) & 0xFFFFFFFFFFFFFFFFn;
  return Number(state % BigInt(n));
}

const lowered = (keyword) => keyword.replace(/[A-Z]/g, (letter) => letter.toLowerCase());

// Where a later word of the keyword begins: a capital after a small ASCII
// letter, or the character after one of _ . : - /; 0 when there is none.
function laterWord(keyword) {
  for (let i = 1; i + 2 < keyword.length; ++i) {
    if ((/[A-Z]/.test(keyword[i]) && /[a-z]/.test(keyword[i - 1])) || '_.:-/'.includes(keyword[i - 1])) {
      return i;
    }
  }
  return 0;
}

const kinds = [
  ['equal', (keyword) => lowered(keyword)],
  ['prefix', (keyword) => (keyword.length < 4 ? '' : lowered(keyword.slice(0, keyword.length >> 1)))],
  ['word start', (keyword) => {
    const at = laterWord(keyword);
    return at === 0 ? '' : lowered(keyword.slice(at, at + 4));
  }],
  ['substring', (keyword) => (keyword.length < 8 ? '' : lowered(keyword.slice((keyword.length >> 1) - 2, (keyword.length >> 1) + 2)))],
  ['typo', (keyword) => {
    if (keyword.length < 6) {
      return '';
    }
    const typed = [...lowered(keyword)];
    const at = 1 + random(typed.length - 3);
    [typed[at], typed[at + 1]] = [typed[at + 1], typed[at]];
    typed[random(typed.length)] = 'q';
    return typed.join('');
  }],
  ['equal 1', (keyword) => lowered(keyword), 1],
];

const index = await openIndex(file);
let start = performance.now();
index.search('a');
console.log(`${file}: ${index.count} records`);
console.log(`first search (folds the keywords)  ${(performance.now() - start).toFixed(1).padStart(9)} ms`);
const wanted = Number(queries);
for (const [name, queryOf, limit = 20] of kinds) {
  const times = [];
  let found = 0;
  for (let tries = 0; times.length < wanted && tries < 50 * wanted; ++tries) {
    const keyword = index.record(random(index.count)).keyword;
    const query = queryOf(keyword);
    if (query === '') {
      continue;
    }
    start = performance.now();
    const hits = index.search(query, { limit });
    times.push((performance.now() - start) * 1000);
    found += hits.some((hit) => hit.keyword === keyword) ? 1 : 0;
  }
  if (times.length === 0) {
    console.log(`${name.padEnd(12)} no queries of this kind`);
    continue;
  }
  times.sort((a, b) => a - b);
  const median = times[times.length >> 1];
  const p99 = times[Math.floor((times.length * 99) / 100)];
  console.log(`${name.padEnd(12)} ${String(times.length).padStart(5)} queries  median ${median.toFixed(1).padStart(8)} us`
    + `  p99 ${p99.toFixed(1).padStart(8)} us  keyword among those found: ${(100 * found / times.length).toFixed(1).padStart(5)}%`);
}
