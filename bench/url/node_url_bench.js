// Parses every input of WPT urltestdata.json with Node's URL, against its base as given,
// and prints URLs per second. Usage: node node_url_bench.js [path/to/urltestdata.json]
'use strict';
const fs = require('fs');
const path = require('path');

const file = process.argv[2] ||
    path.join(__dirname, '..', '..', '..', 'shared', 'testdata', 'wpt', 'urltestdata.json');
const cases = JSON.parse(fs.readFileSync(file, 'utf8'))
    .filter((entry) => typeof entry === 'object' && entry !== null);

function parseAll() {
  let parsed = 0;
  for (const c of cases) {
    try {
      const url = c.base === null ? new URL(c.input) : new URL(c.input, c.base);
      if (url.href.length > 0) parsed++;
    } catch (e) {
      // a failure case
    }
  }
  return parsed;
}

// Warm up so that the measurement sees optimised code, then run for at least a second.
for (let i = 0; i < 200; i++) parseAll();
let rounds = 0;
const start = process.hrtime.bigint();
let elapsed = 0;
while (elapsed < 1e9) {
  parseAll();
  rounds++;
  elapsed = Number(process.hrtime.bigint() - start);
}
const perSecond = (rounds * cases.length) / (elapsed / 1e9);
console.log(`node ${process.version} URL: ${Math.round(perSecond)} URLs/s ` +
            `(${cases.length} cases x ${rounds} rounds)`);
