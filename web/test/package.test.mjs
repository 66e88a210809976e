// The npm package as the build lays it out for npm pack: package.json with
// the project's version and files that are all there, the reader beside the
// module, and index.d.ts declaring exactly what the module exports.
//
//   KORVEL_NPM=build/web/npm KORVEL_VERSION=1.0.0 node --test web/test/package.test.mjs

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

const npm = path.resolve(process.env.KORVEL_NPM ?? 'build/web/npm');
const manifest = JSON.parse(readFileSync(path.join(npm, 'package.json'), 'utf8'));
const types = readFileSync(path.join(npm, 'index.d.ts'), 'utf8');

test('package.json names the project\'s version and files that are there', () => {
  assert.equal(manifest.name, 'korvel-index');
  assert.equal(manifest.version, process.env.KORVEL_VERSION);
  const targets = [...manifest.files, manifest.types, ...Object.values(manifest.exports['.']),
    ...Object.values(manifest.exports).filter((target) => typeof target === 'string')];
  for (const file of targets) {
    assert.ok(existsSync(path.join(npm, file)), file);
  }
  assert.ok(manifest.files.includes('korvel_index.wasm'));
});

test('the module finds its reader beside it and opens an index', async () => {
  const { openIndex } = await import(pathToFileURL(path.join(npm, manifest.exports['.'].default)));
  const index = await openIndex(Uint8Array.of(0, 0, 0, 0, 8, 0, 0, 0));
  index.validate();
  assert.equal(index.count, 0);
  assert.deepEqual(index.find('Open'), []);
});

// The names declared in a block of index.d.ts: exported classes and
// functions at the top level, members in a class.
function declared(text) {
  return [...text.matchAll(/^ {0,2}(?:export )?(?:readonly |class |function )?(\w+)[(:<]/gm)]
    .map((match) => match[1]).filter((name) => name !== 'constructor');
}

function classBody(name) {
  const match = new RegExp(`^export class ${name}\\b[^{]*\\{\\n([\\s\\S]*?)^\\}`, 'm').exec(types);
  assert.ok(match, `index.d.ts declares class ${name}`);
  return match[1];
}

test('index.d.ts declares every export and every member of an index', async () => {
  const module = await import(pathToFileURL(path.join(npm, 'korvel-index.mjs')));
  const values = [...types.matchAll(/^export (?:class|function) (\w+)/gm)].map((match) => match[1]);
  assert.deepEqual(values.sort(), Object.keys(module).sort());
  const members = declared(classBody('KorvelIndex')).sort();
  const actual = Object.getOwnPropertyNames(module.KorvelIndex.prototype).filter((name) => name !== 'constructor');
  assert.deepEqual(members, actual.sort());
  const error = new module.IndexFileError('record 1, byte 2: fault', { record: 1, byte: 2 });
  assert.deepEqual(declared(classBody('IndexFileError')).sort(), Object.keys(error).sort());
});
