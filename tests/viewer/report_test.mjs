// Plays a three-program tournament and an SPRT run with morvak_host --report,
// and the same tournament merged with morvak_host merge --report; opens each
// page in headless Chromium and checks that every section is there, that its
// numbers are the ones the text summary printed, and that no script failed.
//
//   node report_test.mjs HOST PLAYER_SIMPLE PLAYER_RANDOM BOT OUT_DIR
//
// Exits 0 when every check holds, 1 when one fails, and 77 (skipped) when
// Chromium or playwright-core is missing on a machine that is not CI's.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { findBrowser } from './browser.mjs';

const [host, simple, random, bot, outDir] = process.argv.slice(2).map(arg => path.resolve(arg));

const { chromium, browserPath } = await findBrowser('report test');

let failures = 0;
function expect(condition, what) {
  if (!condition) {
    failures += 1;
    console.error(`FAILED: ${what}`);
  }
}
const same = (a, b, what) => expect(JSON.stringify(a) === JSON.stringify(b),
                                    `${what}: ${JSON.stringify(a)} against ${JSON.stringify(b)}`);

fs.rmSync(outDir, { recursive: true, force: true });
fs.mkdirSync(outDir, { recursive: true });
const file = name => path.join(outDir, name);
const run = (args, cwd) => execFileSync(host, args, { encoding: 'utf8', cwd,
                                                     stdio: ['ignore', 'pipe', 'inherit'] });

// A table of a text summary, read by its own rules: it starts at the line
// whose first words are `head`, and its rows are the lines up to the next
// blank one.
function tableRows(text, head) {
  const lines = text.split('\n');
  const start = lines.findIndex(line => line.startsWith(head));
  if (start < 0) return [];
  const end = lines.findIndex((line, at) => at > start && line.trim() === '');
  return lines.slice(start + 1, end < 0 ? lines.length : end);
}
// The last `columns` words of a row are its values, the rest its label.
function textTable(text, head, columns) {
  return tableRows(text, head).map(line => {
    const words = line.trim().split(/\s+/);
    return { label: words.slice(0, words.length - columns).join(' '),
             values: words.slice(words.length - columns) };
  });
}
// Ratings and pairs end in an interval, "-1.0 to +2.0", or "anchor".
function intervalTable(text, head, columns) {
  const pattern = new RegExp(`^(.*?)\\s+((?:\\S+\\s+){${columns - 1}})(anchor|\\S+ to \\S+)\\s*$`, 'u');
  return tableRows(text, head).map(line => {
    const match = line.match(pattern);
    if (!match) return { label: line, values: [] };
    return { label: match[1].trim(), values: [...match[2].trim().split(/\s+/), match[3]] };
  });
}

// Plays the games and keeps what the text summary says.
const tournament = run(['--seed', '31', '--size', '11', '--rounds', '30', '--games', '12',
                        '--jobs', '3', '--pairing', 'round-robin', '--results', file('t.jsonl'), '--report', file('t.html'),
                        '--replay-when', 'faults', '--replay', file('g.json'), '--html', file('g.html'),
                        simple, random, `${bot} illegal`]);
// Named from the folder they are in, as a user in it names them.
const merged = run(['merge', '--report', 'm.html', 't.jsonl'], outDir);
const sprtRun = run(['--seed', '32', '--size', '11', '--rounds', '30', '--games', '60',
                     '--sprt', 'elo0=0', 'elo1=60', '--report', file('s.html'), simple, random]);
const streamGames = fs.readFileSync(file('t.jsonl'), 'utf8').trim().split('\n').slice(1)
  .map(line => JSON.parse(line));

const browser = await chromium.launch({
  executablePath: browserPath,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});

// What the page shows, read from the document.
async function open(name, width) {
  const page = await browser.newPage({ viewport: { width: width || 1100, height: 900 } });
  const errors = [];
  page.on('pageerror', error => errors.push(error.message));
  page.on('console', message => { if (message.type() === 'error') errors.push(message.text()); });
  // Nothing may be fetched: the page is one file.
  const requests = [];
  page.on('request', request => { if (!request.url().startsWith('file:')) requests.push(request.url()); });
  await page.goto(`file://${path.resolve(file(name))}`);
  const shown = await page.evaluate(() => {
    const cells = selector => [...document.querySelectorAll(selector)].map(
      tr => [...tr.querySelectorAll('td')].map(td => td.textContent.trim()));
    const section = id => document.getElementById(id);
    return {
      sections: ['programs', 'cross', 'ratings', 'series', 'sprt', 'faults', 'slowest', 'replays']
        .map(id => ({ id, there: !!section(id), text: section(id) ? section(id).innerText.length : 0,
                      charts: section(id) ? section(id).querySelectorAll('svg').length : 0 })),
      programs: cells('#programs tbody tr'),
      cross: cells('#cross tbody tr'),
      pairs: cells('#pair-table tbody tr'),
      ratings: cells('#ratings tbody tr'),
      faults: cells('#faults tbody tr'),
      lines: [...document.querySelectorAll('#series polyline')].length,
      sprtLine: section('sprt').querySelector('.line').textContent,
      llrPoints: (section('sprt').querySelector('polyline.llr')?.getAttribute('points') || '')
        .split(' ').filter(Boolean).length,
      bounds: section('sprt').querySelectorAll('line.bound').length,
      links: [...document.querySelectorAll('#replays a')].map(a => a.getAttribute('href')),
    };
  });
  expect(errors.length === 0, `${name}: script errors: ${errors.join('; ')}`);
  expect(requests.length === 0, `${name}: fetched ${requests.join(', ')}`);
  return { page, shown };
}

// The page's tables against the text summary's.
function checkNumbers(name, shown, text, programs) {
  for (const section of shown.sections) {
    expect(section.there && section.text > 20, `${name}: section ${section.id} is there and shows something`);
  }
  for (const id of ['ratings', 'series', 'faults']) {
    expect(shown.sections.find(s => s.id === id).charts > 0, `${name}: ${id} has its chart`);
  }
  expect(shown.lines === programs * 2, `${name}: a score and an Elo line a program (${shown.lines})`);
  const table = textTable(text, 'program ', 14);
  same(table.length, programs, `${name}: programs in the summary`);
  table.forEach((row, i) => {
    const [games, wins, draws, losses, score, interval, cells, rank, crash, time, output, illegal,
           turnMs, maxMs] = row.values;
    same(shown.programs[i], [row.label, games, wins, draws, losses, score, interval, cells, rank,
                             turnMs, maxMs], `${name}: program row ${i}`);
    same(shown.faults[i], [row.label, crash, time, output, illegal], `${name}: faults of ${row.label}`);
  });
  if (programs > 2) {
    textTable(text, 'score against', programs).forEach((row, i) => {
      same(shown.cross[i], [row.label, ...row.values], `${name}: cross table row ${i}`);
    });
    const pairs = intervalTable(text, 'pair ', 7);
    expect(pairs.length > 0, `${name}: the summary has pairs`);
    pairs.forEach((row, i) => same(shown.pairs[i], [row.label, ...row.values], `${name}: pair ${row.label}`));
    const ratings = intervalTable(text, 'rating ', 2);
    same(ratings.length, programs, `${name}: ratings in the summary`);
    ratings.forEach((row, i) => same(shown.ratings[i], [row.label, ...row.values], `${name}: rating ${row.label}`));
  } else {
    const elo = text.match(/ Elo (\S+), 95% interval (\S+ to \S+) /);
    expect(!!elo, `${name}: the summary has the Elo of the pairs`);
    if (elo) same(shown.ratings[0].slice(1), [elo[1], elo[2]], `${name}: the Elo of the pairs`);
  }
}

try {
  const whole = await open('t.html', 1200);
  checkNumbers('tournament', whole.shown, tournament, 3);
  expect(whole.shown.sprtLine.startsWith('No SPRT'), 'tournament: says that no SPRT ran');
  // Exactly the games in which a seat faulted have links, and each leads to its file.
  const faulted = streamGames.filter(game => game.seats.some(
    seat => Object.values(seat.faults).some(count => count > 0)));
  expect(faulted.length > 0 && faulted.length < streamGames.length, 'tournament: some games faulted, some not');
  same(whole.shown.links.length, 2 * faulted.length, 'tournament: a viewer and a replay link a faulted game');
  for (const href of whole.shown.links) {
    expect(fs.existsSync(path.join(outDir, href)), `tournament: the link ${href} leads to a file`);
  }
  await whole.page.screenshot({ path: file('report.png'), fullPage: true });

  const fromMerge = await open('m.html');
  checkNumbers('merge', fromMerge.shown, merged, 3);
  same(fromMerge.shown.links, whole.shown.links, 'merge: the same links');

  const sprt = await open('s.html');
  checkNumbers('sprt', sprt.shown, sprtRun, 2);
  const verdict = sprtRun.split('\n').find(line => line.startsWith('SPRT '));
  same(sprt.shown.sprtLine, verdict, 'sprt: the verdict line');
  const pairs = Number(verdict.match(/after (\d+) pairs/)[1]);
  expect(sprt.shown.llrPoints >= Math.min(pairs, 2) + 1, `sprt: the LLR path has its points (${sprt.shown.llrPoints})`);
  same(sprt.shown.bounds, 2, 'sprt: both bounds drawn');
  await sprt.page.screenshot({ path: file('report-sprt.png'), fullPage: true });
} finally {
  await browser.close();
}

if (failures > 0) {
  console.error(`${failures} checks failed`);
  process.exit(1);
}
console.log(`report: every check held; screenshot ${file('report.png')}`);
