// Times keyword look-ups through the JavaScript module and the WebAssembly
// reader, as lookup_bench does through the native library:
//
//   node bench/lookup/lookup_bench.mjs FILE [LOOKUPS] [SEED] [SITE]
//
// Opens FILE (copied into the module's memory) and checks it whole, draws
// LOOKUPS records at random (default 1,000,000, seed 1) and looks up their
// keywords: with range() alone; with find(), which gives every record found
// as strings; with prefixRange() on the keyword's first three characters.
// SITE is the folder with korvel-index.mjs (default build/web/site). Lines
// as lookup_bench prints them, so that the two can be read side by side.
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [file, lookups = '1000000', seed = '1', site = 'build/web/site'] = process.argv.slice(2);
if (!file) {
  console.error('Usage: node lookup_bench.mjs FILE [LOOKUPS] [SEED] [SITE]');
  process.exit(2);
}
const { openIndex } = await import(pathToFileURL(path.resolve(site, 'korvel-index.mjs')));

function report(what, count, start, cpuStart, found) {
  const wall = performance.now() - start;
  const cpu = process.cpuUsage(cpuStart);
  const cpuMs = (cpu.user + cpu.system) / 1000;
  console.log(`${what.padEnd(32)} ${wall.toFixed(1).padStart(9)} ms  ${(wall * 1000 / count).toFixed(3).padStart(7)}`
    + ` us each  ${cpuMs.toFixed(1).padStart(9)} ms cpu  ${found} records found`);
}

function timed(what, count, action) {
  const start = performance.now();
  const cpuStart = process.cpuUsage();
  const found = action();
  report(what, count, start, cpuStart, found);
}

let start = performance.now();
const index = await openIndex(file);
const open = performance.now() - start;
start = performance.now();
index.validate();
const validate = performance.now() - start;
console.log(`${file}: ${index.count} records`);
console.log(`${'open (read and copy)'.padEnd(32)} ${open.toFixed(3).padStart(9)} ms`);
console.log(`${'validate (whole file)'.padEnd(32)} ${validate.toFixed(1).padStart(9)} ms`);

// A 32-bit xorshift generator, seeded.
let state = Number(seed) >>> 0 || 1;
const pick = (n) => {
  state ^= state << 13;
  state ^= state >>> 17;
  state ^= state << 5;
  return (state >>> 0) % n;
};
const count = Number(lookups);
const keywords = Array.from({ length: count }, () => index.record(pick(index.count)).keyword);

timed('find', count, () => keywords.reduce((found, k) => {
  const { first, end } = index.range(k);
  return found + end - first;
}, 0));
timed('find + records (get)', count, () => keywords.reduce((found, k) => found + index.find(k).length, 0));
timed('findPrefix, 3 bytes', count, () => keywords.reduce((found, k) => {
  const { first, end } = index.prefixRange(k.slice(0, 3));
  return found + end - first;
}, 0));
