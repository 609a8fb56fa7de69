// Runs review sequences through the reference scheduler's memory model.
//   node oracle.cjs <node_modules dir> <input file>
// Each input line: retention, maximum interval, then grade and elapsed days
// of each review (the first review's elapsed days are not used). Each output
// line: per review, the stability, the difficulty, the interval, and the
// retrievability before the review (0 for the first), separated by spaces.
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, input] = process.argv.slice(2);
const { fsrs } = require(require.resolve('ts-fsrs', { paths: [modules] }));
const manifest = path.join(modules, 'ts-fsrs', 'package.json');
const { version } = JSON.parse(fs.readFileSync(manifest, 'utf8'));
if (version !== '6.0.1') throw new Error(`ts-fsrs ${version} found, 6.0.1 expected`);

const out = [];
for (const line of fs.readFileSync(input, 'utf8').split('\n')) {
  if (line === '') continue;
  const f = line.split(' ').map(Number);
  const [retention, maximum] = f;
  // The defaults: fuzz off, the short-term rule on.
  const scheduler = fsrs({ request_retention: retention, maximum_interval: maximum });
  const algo = scheduler.model.algorithm;
  let state = null;
  const steps = [];
  for (let i = 2; i < f.length; i += 2) {
    const [grade, elapsed] = [f[i], state === null ? 0 : f[i + 1]];
    const r = state === null ? 0 : algo.forgetting_curve(elapsed, state.stability);
    state = algo.next_state(state, elapsed, grade);
    // The scheduler caps the model's interval at the maximum the same way.
    const interval = Math.min(algo.next_interval(state.stability, retention), maximum);
    steps.push(`${state.stability} ${state.difficulty} ${interval} ${r}`);
  }
  out.push(steps.join(' '));
}
process.stdout.write(out.join('\n') + '\n');
