// Plays a real game with morvak_host --html, opens the page in headless
// Chromium and checks, at turns reached with every control, that the board it
// draws and the counts in its header are the replay's.
//
//   node viewer_test.mjs HOST PLAYER_SIMPLE PLAYER_RANDOM BOT OUT_DIR
//
// Exits 0 when every check holds, 1 when one fails, and 77 (skipped) when
// Chromium or playwright-core is missing on a machine that is not CI's.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { findBrowser } from './browser.mjs';

const [host, simple, random, bot, outDir] = process.argv.slice(2);

const { chromium, browserPath } = await findBrowser('viewer test');

fs.mkdirSync(outDir, { recursive: true });
const replayFile = path.join(outDir, 'viewer-game.json');
const pageFile = path.join(outDir, 'viewer-game.html');
// A bot that breaks the rules gives the page faults to show.
// One that talks on standard error fills the viewer's panel with it.
execFileSync(host, ['--seed', '2026', '--size', '31', '--rounds', '60', '--quiet',
                    '--replay', replayFile, '--html', pageFile, '--stderr', path.join(outDir, 'stderr'),
                    random, simple, `${bot} illegal`, `${bot} chatty`],
             { stdio: ['ignore', 'ignore', 'inherit'] });
const replay = JSON.parse(fs.readFileSync(replayFile, 'utf8'));
const total = replay.turns.length;

let failures = 0;
function expect(condition, what) {
  if (!condition) {
    failures += 1;
    console.error(`FAILED: ${what}`);
  }
}

// Every turn's board from the start board and each turn's changed cells
// (format 2), or each turn's own board (format 1).
const boards = [replay.start];
for (const turn of replay.turns) {
  if (!replay.format) {
    boards.push(turn.board);
    continue;
  }
  const cells = boards[boards.length - 1].map(row => row.split(' '));
  for (const [x, y, cell] of turn.changes) cells[y][x] = cell;
  boards.push(cells.map(row => row.join(' ')));
}
const boardAt = t => boards[t];
function countsAt(t) {
  const cells = replay.seats.map(() => 0);
  for (const row of boardAt(t)) {
    for (const token of row.split(' ')) if (token !== '.') cells[Number(token[1])] += 1;
  }
  const faults = replay.seats.map(() => 0);
  for (let i = 0; i < t; ++i) if (replay.turns[i].fault) faults[replay.turns[i].seat] += 1;
  return { cells, faults };
}

async function shownTurn(page) {
  return Number(await page.$eval('#board', el => el.dataset.turn));
}

async function check(page, t, how) {
  await page.waitForFunction(turn => document.querySelector('#board').dataset.turn === String(turn), t);
  const shown = await page.$eval('#board', el => ({ turn: Number(el.dataset.turn), board: el.dataset.board }));
  expect(shown.turn === t, `${how}: shows turn ${shown.turn}, not ${t}`);
  expect(shown.board === boardAt(t).join('\n'), `${how}: the board drawn at turn ${t} is not the replay's`);
  const header = await page.$$eval('#seats tbody tr', rows => rows.map(row => ({
    seat: Number(row.dataset.seat),
    cells: Number(row.querySelector('.cells').dataset.cells),
    faults: Number(row.querySelector('.faults').dataset.faults),
  })));
  const { cells, faults } = countsAt(t);
  for (const row of header) {
    expect(row.cells === cells[row.seat], `${how}: seat ${row.seat} shows ${row.cells} cells at turn ${t}, the replay ${cells[row.seat]}`);
    expect(row.faults === faults[row.seat], `${how}: seat ${row.seat} shows ${row.faults} faults at turn ${t}, the replay ${faults[row.seat]}`);
  }
  const label = await page.textContent('#turn-label');
  if (t > 0) {
    const turn = replay.turns[t - 1];
    expect(label.includes(`turn ${t} of ${total} · round ${turn.round} · seat ${turn.seat}`), `${how}: header "${label}"`);
    const fault = await page.textContent('#fault');
    expect(turn.fault ? fault.includes(turn.fault.kind) && fault.includes(turn.fault.line)
                      : fault === '', `${how}: fault line "${fault}" at turn ${t}`);
  }
  const hash = await page.evaluate(() => location.hash);
  expect(hash === `#t=${t}`, `${how}: the address says ${hash}`);
}

const browser = await chromium.launch({
  executablePath: browserPath,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  page.on('pageerror', error => expect(false, `page error: ${error.message}`));
  const url = `file://${path.resolve(pageFile)}`;

  // The game is player_random's, so its length varies: every turn visited is
  // taken within it.
  const within = t => Math.max(0, Math.min(total, t));
  const start = within(Math.min(5, total - 2));
  await page.goto(`${url}#t=${start}`);
  await check(page, start, `opened at #t=${start}`);
  await page.click('#forward');
  await check(page, start + 1, 'forward button');
  await page.keyboard.press('ArrowRight');
  await check(page, start + 2, 'right arrow');
  await page.click('#back');
  await check(page, start + 1, 'back button');
  await page.keyboard.press('ArrowLeft');
  await check(page, start, 'left arrow');
  await page.keyboard.press('End');
  await check(page, total, 'End');
  await page.keyboard.press('Home');
  await check(page, 0, 'Home');
  await page.click('#last');
  await check(page, total, 'last button');
  await page.click('#first');
  await check(page, 0, 'first button');
  const slid = within(Math.round(total * 0.6));
  await page.$eval('#slider', (el, value) => {
    el.value = String(value);
    el.dispatchEvent(new Event('input'));
  }, slid);
  await check(page, slid, 'slider');
  const addressed = within(Math.round(total * 0.3));
  await page.evaluate(t => { location.hash = `#t=${t}`; }, addressed);
  await check(page, addressed, `address changed to #t=${addressed}`);
  const faulted = replay.turns.findIndex(turn => turn.fault) + 1;
  expect(faulted > 0, 'the game has a fault to show');
  if (faulted > 0) {
    await page.evaluate(t => { location.hash = `#t=${t}`; }, faulted);
    await check(page, faulted, 'a turn with a fault');
  }
  // Playing moves on by itself, one turn after another, and pauses.
  await page.selectOption('#speed', '50');
  await page.keyboard.press('Home');
  await page.keyboard.press(' ');
  await page.waitForFunction(t => Number(document.querySelector('#board').dataset.turn) >= t,
                            within(15));
  await page.keyboard.press(' ');
  const paused = await shownTurn(page);
  await page.waitForTimeout(300);
  expect(await shownTurn(page) === paused, 'space pauses the play');
  await check(page, paused, 'after playing');
  // Every turn stepped through one at a time (the page draws only what
  // changed) matches the replay.
  await page.keyboard.press('Home');
  for (let t = 1; t <= total; ++t) {
    await page.keyboard.press('ArrowRight');
    await check(page, t, `stepping to ${t}`);
  }
  // A link opens at its turn.
  const linked = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  await linked.goto(`${url}#t=${within(30)}`);
  await check(linked, within(30), `a link with #t=${within(30)}`);
  await linked.screenshot({ path: path.join(outDir, 'viewer.png') });

  // Pointing at a cell says what it is, as the replay has it.
  await page.keyboard.press('End');
  await check(page, total, 'End, for pointing');
  const finalRows = boardAt(total).map(row => row.split(' '));
  const describe = (x, y) => {
    const token = finalRows[y][x];
    if (token === '.') return 'empty';
    return [`seat ${token[1]} (`, token[0] === 'V' || token[0] === 'v' ? 'fortified (V)' : 'plain (N)',
            token[0] === token[0].toUpperCase() ? 'connected' : 'cut off'];
  };
  const pointAt = async (x, y) => {
    const at = await page.evaluate(([cx, cy]) => window.morvakViewer.cellCenter(cx, cy), [x, y]);
    await page.mouse.move(at.x, at.y);
    return page.textContent('#cell-info');
  };
  const probes = [[0, 0], [15, 15], [30, 30], [7, 22]];
  replay.seats.forEach(seat => { if (seat.base) probes.push(seat.base); });
  for (const [x, y] of probes) {
    const info = await pointAt(x, y);
    expect(info.startsWith(`x ${x}, y ${y}: `), `pointing at ${x}, ${y} says "${info}"`);
    const want = describe(x, y);
    for (const part of [].concat(want)) expect(info.includes(part), `pointing at ${x}, ${y}: "${info}" lacks "${part}"`);
  }
  for (let s = 0; s < replay.seats.length; ++s) {
    const base = replay.seats[s].base;
    if (!base) continue;
    const info = await pointAt(base[0], base[1]);
    expect(info.includes(`the base of seat ${s}`), `pointing at seat ${s}'s base says "${info}"`);
  }

  // A seat that is out shows as out from the turn it went out: the illegal
  // bot, seat 2, after its third fault.
  let faultsSeen = 0, outTurn = 0;
  replay.turns.forEach((turn, i) => {
    if (turn.seat === 2 && turn.fault && ++faultsSeen === replay.maxFaults && !outTurn) outTurn = i + 1;
  });
  expect(outTurn > 0, 'the illegal bot went out');
  const rowState = async t => {
    await page.evaluate(turn => window.morvakViewer.go(turn), t);
    await page.waitForFunction(turn => document.querySelector('#board').dataset.turn === String(turn), t);
    return page.$eval('#seats tbody tr[data-seat="2"]', row => ({ out: row.classList.contains('out'),
                                                                 state: row.querySelector('.state').textContent }));
  };
  const before = await rowState(outTurn - 1);
  expect(!before.out, `seat 2 shown as out at turn ${outTurn - 1}, before it went out`);
  for (const t of [outTurn, within(outTurn + 3)]) {
    const after = await rowState(t);
    expect(after.out && after.state.includes('out in round'), `seat 2 at turn ${t}: ${JSON.stringify(after)}`);
  }

  // The chart: a click goes to the turn under it.
  for (const t of [within(Math.round(total * 0.25)), within(Math.round(total * 0.8))]) {
    const at = await page.evaluate(turn => window.morvakViewer.chartPoint(turn), t);
    await page.mouse.click(at.x, at.y);
    const landed = await shownTurn(page);
    expect(Math.abs(landed - t) <= Math.max(1, total / 300), `a click on the chart at turn ${t} went to ${landed}`);
    await check(page, landed, 'chart click');
    const marker = await page.$eval('#chart', el => Number(el.dataset.marker));
    expect(marker === landed, `the chart marks turn ${marker}, the board shows ${landed}`);
  }

  // Standard error of the turn shown, as the replay kept it.
  const chattyTurn = replay.turns.findIndex(turn => turn.seat === 3 && turn.stderr) + 1;
  expect(chattyTurn > 0, 'the replay kept the chatty bot\'s standard error');
  await page.evaluate(turn => window.morvakViewer.go(turn), chattyTurn);
  const panel = await page.textContent('#stderr');
  expect(panel === replay.turns[chattyTurn - 1].stderr, `the panel shows "${panel}" at turn ${chattyTurn}`);

  // Nothing moves between two turns, the last one included.
  const layout = () => page.evaluate(() => ['#board', '#seats', '#chart', '#slider', '#status', '#stderr']
    .map(selector => { const box = document.querySelector(selector).getBoundingClientRect();
                       return [selector, box.x, box.y, box.width, box.height].join(' '); }).join('\n'));
  const boxes = [];
  for (const t of [0, 1, within(total / 2), total - 1, total]) {
    await page.evaluate(turn => window.morvakViewer.go(turn), t);
    boxes.push(await layout());
  }
  for (const box of boxes) expect(box === boxes[0], `the layout moved:\n${box}\nagainst\n${boxes[0]}`);

  // Ten seats of player_simple (a game that plays the same every time): at
  // the end the header names who the standings put first, no seat's name or
  // state is cut, the keys are listed, and a cut-off cell is striped where a
  // connected one is a single colour.
  const tenReplay = path.join(outDir, 'viewer-ten.json');
  const tenPage = path.join(outDir, 'viewer-ten.html');
  execFileSync(host, ['--seed', '5', '--size', '41', '--quiet', '--replay', tenReplay, '--html', tenPage,
                      ...Array(10).fill(simple)], { stdio: ['ignore', 'ignore', 'inherit'] });
  const ten = JSON.parse(fs.readFileSync(tenReplay, 'utf8'));
  const tenView = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  tenView.on('pageerror', error => expect(false, `page error (ten seats): ${error.message}`));
  await tenView.goto(`file://${path.resolve(tenPage)}#t=${ten.turns.length}`);
  await tenView.waitForFunction(t => document.querySelector('#board').dataset.turn === String(t), ten.turns.length);
  const endLabel = await tenView.textContent('#turn-label');
  const firsts = ten.standings.filter(entry => entry.rank === 1).map(entry => entry.seat);
  expect(firsts.length > 0 && firsts.every(s => endLabel.includes(`seat ${s} (`)) &&
         endLabel.includes(firsts.length === 1 ? 'won by' : 'first place shared by'),
         `the last turn's header "${endLabel}" does not name seats ${firsts.join(', ')} first`);
  const cut = await tenView.$$eval('#seats .label, #seats .state', els =>
    els.filter(el => el.scrollWidth > el.clientWidth || el.title !== el.textContent).map(el => el.textContent));
  expect(cut.length === 0, `labels cut or without their tooltip: ${cut.join(' | ')}`);
  const keys = await tenView.textContent('#keys');
  for (const key of ['Space', 'Home', 'End', '#t=']) expect(keys.includes(key), `the keys line lacks ${key}: "${keys}"`);
  const tenRows = ten.start.map(row => row.split(' '));
  for (const turn of ten.turns) for (const [x, y, cell] of turn.changes) tenRows[y][x] = cell;
  const lastMoves = new Set(ten.turns[ten.turns.length - 1].moves.map(([x, y]) => `${x},${y}`));
  const baseCells = new Set(ten.seats.filter(seat => seat.base).map(seat => `${seat.base[0]},${seat.base[1]}`));
  const firstCell = want => {
    for (let y = 0; y < ten.size; ++y) {
      for (let x = 0; x < ten.size; ++x) {
        if (tenRows[y][x] === want(tenRows[y][x]) && !lastMoves.has(`${x},${y}`) && !baseCells.has(`${x},${y}`)) {
          return [x, y];
        }
      }
    }
    return null;
  };
  const colours = ([x, y]) => tenView.evaluate(([cx, cy]) => {
    const box = window.morvakViewer.cellBox(cx, cy);
    const pixels = document.querySelector('#board').getContext('2d').getImageData(box.x, box.y, box.size, box.size).data;
    const seen = new Set();
    for (let i = 0; i < pixels.length; i += 4) seen.add(`${pixels[i]},${pixels[i + 1]},${pixels[i + 2]}`);
    return seen.size;
  }, [x, y]);
  const cutOff = firstCell(token => (token.startsWith('n') ? token : null));
  const connected = firstCell(token => (token.startsWith('N') ? token : null));
  expect(cutOff && connected, 'the ten-seat game ends with a cut-off and a connected plain cell');
  if (cutOff && connected) {
    expect(await colours(cutOff) >= 2, `the cut-off cell ${cutOff} is one colour, not striped`);
    expect(await colours(connected) === 1, `the connected cell ${connected} is not one colour`);
  }
  await tenView.screenshot({ path: path.join(outDir, 'viewer-ten.png') });

  // A 101-side board takes the height a 1200 x 900 window has for it.
  const bigReplay = path.join(outDir, 'viewer-big.json');
  const bigPage = path.join(outDir, 'viewer-big.html');
  execFileSync(host, ['--seed', '3', '--size', '101', '--rounds', '3', '--quiet', '--replay', bigReplay,
                      '--html', bigPage, simple, random], { stdio: ['ignore', 'ignore', 'inherit'] });
  const big = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  await big.goto(`file://${path.resolve(bigPage)}`);
  const board = await big.$eval('#board', el => { const box = el.getBoundingClientRect();
                                                   return { top: box.top, bottom: box.bottom, height: box.height }; });
  expect(board.height >= 600 && board.bottom <= 900, `the 101-side board is ${JSON.stringify(board)} in 1200 x 900`);
  await page.screenshot({ path: path.join(outDir, 'viewer-last.png') });
} finally {
  await browser.close();
}

if (failures > 0) {
  console.error(`${failures} checks failed`);
  process.exit(1);
}
console.log(`viewer: every check held over ${total} turns; screenshot ${path.join(outDir, 'viewer.png')}`);
