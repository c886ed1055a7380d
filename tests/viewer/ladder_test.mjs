// Serves a ladder with morvak_host ladder serve and opens it in headless
// Chromium: the standings table is the one `ladder standings` prints; a game
// `ladder play` adds in another process shows without a reload; a bot's page
// has the numbers its games in the database give (read here by Python's own
// sqlite3, from the records); a bot named like markup shows as text; a game's
// viewer opens; nothing is fetched from anywhere but the server, and a write
// is refused.
//
//   node ladder_test.mjs HOST PLAYER_SIMPLE PLAYER_RANDOM OUT_DIR
//
// Exits 0 when every check holds, 1 when one fails, and 77 (skipped) when
// Chromium or playwright-core is missing on a machine that is not CI's.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

import { checks, findBrowser } from './browser.mjs';

const [host, simple, random, outDir] = process.argv.slice(2).map(arg => path.resolve(arg));
const { chromium, browserPath } = await findBrowser('ladder test');

const { expect, same, failures } = checks();

fs.rmSync(outDir, { recursive: true, force: true });
fs.mkdirSync(outDir, { recursive: true });
const db = path.join(outDir, 'l.db');
const ladder = (...args) => execFileSync(host, ['ladder', ...args], {
  encoding: 'utf8', cwd: outDir, stdio: ['ignore', 'pipe', 'inherit'] });
const markup = '<img src=x onerror=alert(1)>';
ladder('init', db);
ladder('add', db, 'simple', simple);
ladder('add', db, 'random', random);
ladder('add', db, markup, random);
ladder('play', db, '--games', '6', '--no-sandbox');
ladder('add', db, 'simple', simple);
ladder('play', db, '--games', '4', '--no-sandbox');

// The standings as the terminal has them: rank, label, Elo, +/-, games, W-L-D, faults.
function terminalStandings() {
  return ladder('standings', db).split('\n').slice(2).filter(line => line.trim()).map(line => {
    const m = /^\s*(\d+)\s+(.*?)\s+([+-]\d+\.\d|0\.0)\s+(\d+\.\d)\s+(\d+)\s+(\d+-\d+-\d+)\s+(\d+)\s/.exec(line);
    expect(m, `a standings line: ${line}`);
    return m ? [m[1], m[2], `${m[3]} ± ${m[4]}`, m[5], m[6], m[7]] : [];
  });
}

// Each version's games, wins, losses and draws, and each pair's, from the records.
function databaseTotals() {
  const code = `
import json, sqlite3, sys
c = sqlite3.connect(sys.argv[1])
label = {i: n if v == 1 else f'{n}#{v}' for i, n, v in c.execute('SELECT id, name, version FROM bots')}
bots, pairs = {}, {}
for (record,) in c.execute('SELECT record FROM games'):
    a, b = json.loads(record)['seats']
    for me, other in ((a, b), (b, a)):
        for key, table in ((label[me['program']], bots), (label[me['program']] + '|' + label[other['program']], pairs)):
            row = table.setdefault(key, [0, 0, 0, 0])
            row[0] += 1
            row[1] += me['rank'] < other['rank']
            row[2] += me['rank'] > other['rank']
            row[3] += me['rank'] == other['rank']
print(json.dumps({'bots': bots, 'pairs': pairs, 'games': sum(v[0] for v in bots.values()) // 2}))
`;
  return JSON.parse(execFileSync('python3', ['-c', code, db], { encoding: 'utf8' }));
}

const server = spawn(host, ['ladder', 'serve', db, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve, reject) => {
  const lines = readline.createInterface({ input: server.stdout });
  lines.on('line', line => {
    const m = /at (http:\/\/127\.0\.0\.1:\d+\/)/.exec(line);
    if (m) resolve(m[1]);
  });
  server.on('exit', code => reject(new Error(`ladder serve ended with ${code}`)));
});

const browser = await chromium.launch({
  executablePath: browserPath,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
const errors = [], dialogs = [], elsewhere = [];
page.on('pageerror', error => errors.push(error.message));
page.on('console', message => { if (message.type() === 'error') errors.push(message.text()); });
page.on('dialog', dialog => { dialogs.push(dialog.message()); dialog.dismiss(); });
page.on('request', request => { if (!request.url().startsWith(url)) elsewhere.push(request.url()); });

const rows = selector => page.evaluate(s => [...document.querySelectorAll(`${s} tbody tr`)].map(
  tr => [...tr.querySelectorAll('td')].map(td => td.textContent.trim())), selector);

await page.goto(url);
await page.waitForSelector('#standings tbody tr');
const shown = (await rows('#standings')).map(r => r.slice(0, 6));
same(shown, terminalStandings(), 'the page\'s standings and ladder standings');
expect(shown.some(r => r[1] === markup), 'a name like markup shows as its text');
expect(await page.evaluate(() => document.querySelectorAll('img').length) === 0, 'no element from a name');

// A game played meanwhile shows without a reload.
await page.evaluate(() => { window.notReloaded = true; });
const before = Number(await page.textContent('#game-count'));
ladder('play', db, '--games', '2', '--no-sandbox');
await page.waitForFunction(n => Number(document.getElementById('game-count').textContent) === n,
                           before + 2, { timeout: 60000 });
expect(await page.evaluate(() => window.notReloaded === true), 'the page was not reloaded');
await page.waitForFunction(n => document.querySelectorAll('#recent tbody tr').length >= 1, null);
const totals = databaseTotals();
same(Number(await page.textContent('#game-count')), totals.games, 'games on the page and in the database');
await page.waitForFunction(() => true);
same((await rows('#standings')).map(r => r.slice(0, 6)), terminalStandings(), 'standings after the games');

// A bot's page: each version's and each pair's numbers as the records give them.
await page.evaluate(() => { location.hash = '#bot=simple'; });
await page.waitForSelector('#versions tbody tr');
for (const row of await rows('#versions')) {
  const [games, wins, losses, draws] = totals.bots[row[0]];
  same([row[3], row[4]], [String(games), `${wins}-${losses}-${draws}`], `version ${row[0]}`);
}
same((await rows('#versions')).map(r => r[0]).sort(), ['simple', 'simple#2'], 'both versions listed');
const against = await rows('#against');
expect(against.length > 0, 'results against the others');
for (const row of against) {
  const [games, wins, losses, draws] = totals.pairs[`${row[0]}|${row[1]}`];
  same([row[2], row[3]], [String(games), `${wins}-${losses}-${draws}`], `${row[0]} against ${row[1]}`);
}
const recent = await rows('#recent');
expect(recent.length > 0 && recent.every(r => r[2].includes('simple')), 'the bot\'s recent games');

// A game's viewer, from the link.
const link = await page.getAttribute('#recent tbody tr a', 'href');
const viewer = await browser.newPage();
viewer.on('pageerror', error => errors.push(error.message));
const response = await viewer.goto(new URL(link, url).href);
same(response.status(), 200, 'the viewer page');
expect((await viewer.content()).includes('morvak'), 'the viewer shows a game');
await viewer.close();

// Read-only.
const write = (await fetch(new URL('/api/standings', url), { method: 'POST' })).status;
same(write, 405, 'a write refused');

same(errors, [], 'script errors');
same(dialogs, [], 'dialogs');
same(elsewhere, [], 'requests elsewhere');
await browser.close();
server.kill('SIGTERM');
const code = await new Promise(resolve => server.on('exit', resolve));
same(code, 0, 'ladder serve ends on SIGTERM');

if (failures() > 0) {
  console.error(`${failures()} checks failed`);
  process.exit(1);
}
console.log('ladder page: every check passed');
