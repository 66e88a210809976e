// A help viewer's keyword index over kz.ndx: with the search empty the list
// runs through every keyword in order; as the reader types it shows the
// keywords the search finds, best first (case, accents, umlauts spelled out
// and typing slips forgiven). Up, Down, Page Up, Page Down move through the
// list, Enter (or a click) shows the chosen keyword's entries. The index
// comes from ?index=URL, a file picked or a file dropped here; ?q= fills in
// the search.
import { IndexFileError, encodeCp850, openIndex } from './korvel-index.mjs';

const ROWS = 12;
const $ = (id) => document.getElementById(id);
const search = $('search');
const list = $('keywords');

const SEARCH_LIMIT = 100;
const params = new URLSearchParams(location.search);

let index;
let results = null; // the search's hits while something is typed, else null
let current = 0; // the first record of the highlighted keyword
let top = 0; // the first record of the keyword on the list's first row

// The times from each keystroke to its list, built and painted, for the
// browser test.
window.korvelListTimes = [];

function say(text) {
  $('message').textContent = text;
  $('message').hidden = !text;
}

// The place in the list of the keyword that begins at record n.
function place(n) {
  return results ? results.findIndex((hit) => hit.first === n) : n;
}

// The first records of the keyword after, and before, the one that begins
// at record n (whose keyword a caller that has read it passes); after the
// last, the count.
function next(n, keyword = results ? '' : index.record(n).keyword) {
  if (results) {
    return results[place(n) + 1]?.first ?? index.count;
  }
  return index.range(keyword).end;
}

function previous(n) {
  if (results) {
    return results[Math.max(place(n) - 1, 0)].first;
  }
  return n === 0 ? 0 : index.range(index.record(n - 1).keyword).first;
}

function render() {
  list.replaceChildren();
  let active = '';
  for (let n = top, row = 0; n < index.count && row < ROWS && results?.length !== 0; ++row) {
    const { keyword } = index.record(n);
    const item = document.createElement('li');
    item.id = `keyword-${n}`;
    item.setAttribute('role', 'option');
    item.setAttribute('aria-selected', String(n === current));
    item.textContent = keyword;
    item.dataset.record = n;
    list.append(item);
    active = n === current ? item.id : active;
    n = next(n, keyword);
  }
  if (index.count === 0) {
    list.innerHTML = '<li class="none" role="option" aria-disabled="true">The index holds no keywords.</li>';
  }
  search.setAttribute('aria-activedescendant', active);
}

// Highlights the keyword that begins at record n and scrolls the list so
// that it shows, on the first row when it had to move up, on the last when
// it had to move down.
function highlight(n) {
  current = n;
  const rows = [...list.children].map((item) => Number(item.dataset.record));
  if (place(current) < place(top)) {
    top = current;
  } else if (!rows.includes(current)) {
    top = current;
    for (let row = 1; row < ROWS && top > 0; ++row) {
      top = previous(top);
    }
  }
  render();
}

function step(rows) {
  let n = current;
  for (let i = 0; i < Math.abs(rows); ++i) {
    const to = rows > 0 ? next(n) : previous(n);
    if (to >= index.count) {
      break;
    }
    n = to;
  }
  highlight(n);
}

function choose(n) {
  const records = index.find(index.record(n).keyword);
  $('chosen').textContent = `${records[0].keyword}: ${records.length} ${records.length === 1 ? 'entry' : 'entries'}`;
  $('entries').replaceChildren(...records.map((r) => {
    const row = document.createElement('tr');
    for (const field of [r.book, r.index1, r.index2, r.index3]) {
      row.append(Object.assign(document.createElement('td'), { textContent: field }));
    }
    return row;
  }));
  $('records').hidden = false;
  // On a phone the entries lie below the list, out of sight.
  $('records').scrollIntoView({ block: 'nearest' });
}

function onInput(event) {
  try {
    results = null;
    top = 0;
    if (search.value) {
      encodeCp850(search.value);
      results = index.search(search.value, { limit: SEARCH_LIMIT });
      top = results[0]?.first ?? 0;
    }
    say(results?.length === 0 ? `No keyword matches “${search.value}”.` : '');
    current = top;
    render();
  } catch (error) {
    say(error instanceof RangeError ? `The index cannot hold this keyword: ${error.message}.` : String(error.message));
  }
  if (event) {
    // The list is built; it shows once the next frame is painted.
    const times = { built: performance.now() - event.timeStamp };
    window.korvelListTimes.push(times);
    requestAnimationFrame(() => setTimeout(() => { times.painted = performance.now() - event.timeStamp; }));
  }
}

function onKey(event) {
  const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: ROWS - 1, PageUp: 1 - ROWS };
  if (!index || index.count === 0) {
    return;
  }
  if (event.key in moves) {
    step(moves[event.key]);
  } else if (event.key === 'Enter') {
    // Nothing found opens nothing.
    if (results?.length !== 0) {
      choose(current);
    }
  } else {
    return;
  }
  event.preventDefault();
}

// Counts the keywords: records whose keyword differs from the one before.
function keywordCount() {
  let count = 0;
  let before = new Uint8Array(0);
  for (let n = 0; n < index.count; ++n) {
    const keyword = index.keywordBytes(n);
    if (keyword.length !== before.length || keyword.some((b, i) => b !== before[i])) {
      ++count;
      before = keyword.slice();
    }
  }
  return count;
}

// Whether a file begins as text does, as KorvelIndex tells an index source
// file handed over by mistake: its first bytes (up to eight) are printable,
// blanks or line ends. An index begins with its record count, whose high
// bytes are zero.
async function looksLikeSource(source) {
  let bytes;
  try {
    bytes = new Uint8Array(typeof source === 'string' ? await (await fetch(source)).arrayBuffer() : source);
  } catch {
    return false;  // fetched once already; a second failure only costs the hint
  }
  const first = bytes.subarray(0, 8);
  return first.length > 0 && first.every((b) => (b >= 0x20 && b !== 0x7f) || b === 0x09 || b === 0x0a || b === 0x0d);
}

async function load(source, name) {
  $('status').textContent = `Opening ${name}…`;
  say('');
  try {
    const opened = await openIndex(source);
    opened.validate();
    // The first search folds every keyword: done here, not at a keystroke.
    opened.search('');
    index?.close();
    index = opened;
  } catch (error) {
    $('status').textContent = index ? $('status').textContent : 'No index is open.';
    $('source').hidden = false;
    say(error instanceof IndexFileError ? `${name} cannot be used as a keyword index: ${error.message}`
      + (await looksLikeSource(source) ? ` ${name} looks like an index source file, which 'KorvelIndex lint' checks;`
        + ' KorvelPrepare makes kz.ndx from such files.' : '')
      : `${name} cannot be loaded: ${error.message}`);
    return;
  }
  const number = (n) => n.toLocaleString('en');
  $('status').textContent = `${name}: ${number(keywordCount())} keywords, ${number(index.count)} records.`;
  $('finder').hidden = false;
  $('records').hidden = true;
  search.value = params.get('q') ?? '';
  onInput();
  search.focus();
}

search.addEventListener('input', onInput);
search.addEventListener('keydown', onKey);
list.addEventListener('click', (event) => {
  const n = event.target.closest('li')?.dataset.record;
  if (n !== undefined) {
    highlight(Number(n));
    choose(current);
  }
});
// The wheel, or a finger on a touch screen, scrolls the list a row at a time.
function scroll(down) {
  const to = down ? next(top) : previous(top);
  top = to < index.count ? to : top;
  render();
}
list.addEventListener('wheel', (event) => {
  if (index?.count) {
    event.preventDefault();
    scroll(event.deltaY > 0);
  }
}, { passive: false });
let touchY;
list.addEventListener('touchstart', (event) => {
  touchY = event.touches[0].clientY;
}, { passive: true });
list.addEventListener('touchmove', (event) => {
  const row = list.firstElementChild?.offsetHeight || 1;
  const y = event.touches[0].clientY;
  if (index?.count && Math.abs(y - touchY) >= row) {
    event.preventDefault();
    scroll(y < touchY);
    touchY = y;
  }
}, { passive: false });
$('file').addEventListener('change', (event) => {
  const [file] = event.target.files;
  if (file) {
    file.arrayBuffer().then((bytes) => load(bytes, file.name));
  }
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const [file] = event.dataTransfer.files;
  if (file) {
    file.arrayBuffer().then((bytes) => load(bytes, file.name));
  }
});

// A page published with its index needs no form to open one, unless that
// index cannot be opened.
const url = params.get('index');
if (url) {
  $('source').hidden = true;
  load(url, url);
}
