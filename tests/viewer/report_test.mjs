// Plays a round-robin of three programs, a match of two from a folder of its
// own, an SPRT run and a short match one side loses whole, with
// morvak_host --report, and merges the first two with morvak_host merge
// --report, one of them from another folder, beside a copy of its stream
// whose file names are forged. Opens each page in headless Chromium and
// checks that every section is there; that its numbers are the ones the text
// summary printed (and for a likelihood of superiority the text does not
// print, the one its pairs' wins and losses give by the published formula);
// its rows by rating, its settings, how the run ended, that its charts end at
// the last game and pair, with ticks of 1, 2 or 5 times a power of ten and an
// infinite Elo never drawn as a number; its links, each to a file inside the
// stream's folder; and that no script failed and nothing was fetched.
//
//   node report_test.mjs HOST PLAYER_SIMPLE PLAYER_RANDOM BOT OUT_DIR
//
// Exits 0 when every check holds, 1 when one fails, and 77 (skipped) when
// Chromium or playwright-core is missing on a machine that is not CI's.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { checks, findBrowser } from './browser.mjs';

const [host, simple, random, bot, outDir] = process.argv.slice(2).map(arg => path.resolve(arg));

const { chromium, browserPath } = await findBrowser('report test');

const { expect, same, failures } = checks();

fs.rmSync(outDir, { recursive: true, force: true });
const file = name => path.join(outDir, name);
for (const folder of ['t7/r', 'a/b', 'a/out']) fs.mkdirSync(file(folder), { recursive: true });
const run = (args, cwd) => execFileSync(host, args, { encoding: 'utf8', cwd: cwd || outDir,
                                                     stdio: ['ignore', 'pipe', 'inherit'] });
const version = run(['--version']).trim();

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
const eloNumber = text => text === '+inf' ? Infinity : text === '-inf' ? -Infinity : Number(text);

// The likelihood of superiority from wins and losses, 1/2 (1 + erf((W - L) /
// sqrt(2 (W + L)))), with erf by Simpson's rule: no code of the host's.
function erf(x) {
  const steps = 20000, h = Math.abs(x) / steps;
  let sum = 0;
  for (let k = 0; k <= steps; ++k) {
    const t = k * h;
    sum += (k === 0 || k === steps ? 1 : k % 2 ? 4 : 2) * Math.exp(-t * t);
  }
  return Math.sign(x) * 2 / Math.sqrt(Math.PI) * sum * h / 3;
}
const los = (wins, losses) => wins + losses === 0 ? 0.5 : 0.5 * (1 + erf((wins - losses) / Math.sqrt(2 * (wins + losses))));

// The runs, each with what its text summary says and the settings it was given.
const hostile = '<img/src=x/onerror=alert(1)>';
const runs = {};
runs.tournament = {
  page: 't.html', programs: 3,
  settings: { seed: '31', size: 11, rounds: 30, turnTime: 2, maxFaults: 3, pairing: 'round-robin' },
  text: run(['--seed', '31', '--size', '11', '--rounds', '30', '--turn-time', '2', '--max-faults', '3',
             '--games', '12', '--jobs', '3', '--pairing', 'round-robin', '--results', file('t.jsonl'),
             '--report', file('t.html'), '--replay-when', 'faults', '--replay', file('g.json'),
             '--html', file('g.html'), simple, random, '--name', hostile, `${bot} illegal`]),
};
// Named from the folder they are in, as a user in it names them.
runs.merge = { ...runs.tournament, page: 'm.html', text: run(['merge', '--report', 'm.html', 't.jsonl']) };
// Two programs in a folder of their own, their files beside the stream.
runs.match = {
  page: 't7/s.html', programs: 2,
  settings: { seed: '33', size: 11, rounds: 30, turnTime: 1, maxFaults: 3, pairing: 'all' },
  text: run(['--seed', '33', '--size', '11', '--rounds', '30', '--turn-time', '1', '--max-faults', '3',
             '--games', '200', '--jobs', '4', '--results', 's.jsonl', '--report', 's.html',
             '--replay-when', 'lost:morvak simple', '--html', 'r/s.html', '--replay', 'r/s.json',
             simple, random], file('t7')),
};
// Merged from elsewhere: its links lead from the page's folder to the stream's.
runs.mergedElsewhere = { ...runs.match, page: 'a/out/m.html',
                         text: run(['merge', '--report', '../out/m.html', '../../t7/s.jsonl'], file('a/b')) };
// The same stream with names that lead out of its folder or are no file.
{
  const lines = fs.readFileSync(file('t7/s.jsonl'), 'utf8').trim().split('\n');
  const forged = ['../../../etc/passwd', '/etc/passwd', 'r/../../x.html', 'javascript:alert(1)',
                  'r/"><script>alert(1)</script>.html'];
  const out = lines.map((line, at) => {
    if (at === 0 || at > forged.length) return line;
    const game = JSON.parse(line);
    game.replay = forged[at - 1];
    game.page = forged[(at) % forged.length];
    return JSON.stringify(game);
  });
  fs.writeFileSync(file('t7/forged.jsonl'), out.join('\n') + '\n');
  runs.forged = { ...runs.match, page: 'a/out/f.html',
                  forgedGames: out.slice(1, forged.length + 1).map(line => JSON.parse(line).game),
                  text: run(['merge', '--report', '../out/f.html', '../../t7/forged.jsonl'], file('a/b')) };
}
runs.sprt = {
  page: 's.html', programs: 2,
  settings: { seed: '32', size: 11, rounds: 30, turnTime: 1, maxFaults: 3, pairing: 'all' },
  text: run(['--seed', '32', '--size', '11', '--rounds', '30', '--turn-time', '1', '--max-faults', '3',
             '--games', '2000', '--jobs', '4', '--sprt', 'elo0=0', 'elo1=60', '--report', file('s.html'),
             simple, random]),
};
// Every pair won by one side: an Elo of +inf.
runs.whole = {
  page: 'w.html', programs: 2,
  settings: { seed: '34', size: 9, rounds: 10, turnTime: 1, maxFaults: 1, pairing: 'all' },
  text: run(['--seed', '34', '--size', '9', '--rounds', '10', '--turn-time', '1', '--max-faults', '1',
             '--games', '4', '--jobs', '2', '--report', file('w.html'), simple, `${bot} illegal`]),
};

const browser = await chromium.launch({
  executablePath: browserPath,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});

// What the page shows, read from the document.
async function open(name, width) {
  const page = await browser.newPage({ viewport: { width: width || 1100, height: 900 } });
  const errors = [], dialogs = [];
  page.on('pageerror', error => errors.push(error.message));
  page.on('console', message => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('dialog', dialog => { dialogs.push(dialog.message()); dialog.dismiss(); });
  // Nothing may be fetched: the page is one file.
  const requests = [];
  page.on('request', request => { if (!request.url().startsWith('file:')) requests.push(request.url()); });
  await page.goto(`file://${path.resolve(file(name))}`);
  const shown = await page.evaluate(() => {
    const cells = selector => [...document.querySelectorAll(selector)].map(
      tr => [...tr.querySelectorAll('td')].map(td => td.textContent.trim()));
    const section = id => document.getElementById(id);
    // A chart's points read back through its own tick labels: pixels to values.
    const charts = [...document.querySelectorAll('svg')].map(svg => {
      const tickValues = kind => [...svg.querySelectorAll(`text.${kind}`)].map(
        t => ({ at: Number(t.dataset.at), text: t.textContent }));
      const lines = [...svg.querySelectorAll('polyline')].map(line => ({
        className: line.getAttribute('class') || '',
        program: line.getAttribute('data-program'),
        dashed: line.hasAttribute('stroke-dasharray'),
        points: line.getAttribute('points').split(' ').map(p => p.split(',').map(Number)),
      }));
      return { section: svg.closest('section').id, xticks: tickValues('xtick'), yticks: tickValues('ytick'),
               lines, texts: [...svg.querySelectorAll('text')].map(t => t.textContent),
               infinite: [...svg.querySelectorAll('text.infinite')].map(t => t.textContent),
               values: [...svg.querySelectorAll('text.value')].map(t => t.textContent),
               arrows: svg.querySelectorAll('polygon.infinite').length };
    });
    return {
      sections: ['match', 'programs', 'cross', 'ratings', 'series', 'sprt', 'faults', 'slowest', 'replays']
        .map(id => ({ id, there: !!section(id), text: section(id) ? section(id).innerText.length : 0,
                      charts: section(id) ? section(id).querySelectorAll('svg').length : 0 })),
      ending: section('ending').textContent,
      settings: Object.fromEntries([...document.querySelectorAll('#settings [data-setting]')]
        .map(span => [span.dataset.setting, span.textContent])),
      match: Object.fromEntries([...document.querySelectorAll('#match tbody tr[data-key]')]
        .map(tr => [tr.dataset.key, tr.querySelectorAll('td')[1].textContent])),
      matrixHead: [...document.querySelectorAll('#match thead th')].map(th => th.textContent),
      matrix: cells('#match tbody tr'),
      programs: cells('#programs tbody tr'),
      crossHead: [...document.querySelectorAll('#cross-table thead th')].map(th => th.textContent),
      cross: [...document.querySelectorAll('#cross-table tbody tr')].map(tr => [...tr.querySelectorAll('td')].map(
        td => td.querySelector('.score') ? [td.querySelector('.score').textContent,
                                            td.querySelector('.counts')?.textContent || ''] : td.textContent)),
      pairs: cells('#pair-table tbody tr'),
      ratings: cells('#ratings tbody tr'),
      faults: cells('#faults tbody tr'),
      charts,
      sprtLine: section('sprt').querySelector('.line').textContent,
      bounds: section('sprt').querySelectorAll('line.bound').length,
      links: [...document.querySelectorAll('#replays a')].map(a => a.getAttribute('href')),
      linkGames: [...document.querySelectorAll('#replays li')].map(li => li.textContent),
      images: document.querySelectorAll('img, script:not(:first-of-type)').length,
      injected: window.injected === true,
    };
  });
  expect(errors.length === 0, `${name}: script errors: ${errors.join('; ')}`);
  expect(dialogs.length === 0, `${name}: a script of a name ran: ${dialogs.join('; ')}`);
  expect(requests.length === 0, `${name}: fetched ${requests.join(', ')}`);
  expect(shown.images === 0, `${name}: a name became an element`);
  return { page, shown };
}

// A value on a chart's axis, from the pixel `at`, by two of its tick labels.
function valueAt(ticks, at) {
  if (ticks.length < 2) return NaN;
  const [a, b] = [ticks[0], ticks[ticks.length - 1]];
  const value = t => Number(t.text.replace('\u2212', '-'));
  return value(a) + (at - a.at) * (value(b) - value(a)) / (b.at - a.at);
}

// Ticks of 1, 2 or 5 times a power of ten, evenly stepped, each a multiple of the step.
function checkTicks(name, chart) {
  for (const kind of ['xticks', 'yticks']) {
    const values = chart[kind].map(t => Number(t.text.replace('\u2212', '-')));
    if (values.length === 0) continue;
    expect(values.every(Number.isFinite), `${name}: ${chart.section} ${kind} are numbers: ${values}`);
    expect(values.length >= 2, `${name}: ${chart.section} ${kind}: at least two`);
    const step = values[1] - values[0];
    const power = Math.pow(10, Math.floor(Math.log10(step) + 1e-9));
    const mantissa = Math.round(step / power * 1e6) / 1e6;
    expect([1, 2, 5].includes(mantissa), `${name}: ${chart.section} ${kind} step ${step} (${values})`);
    values.forEach((v, i) => {
      expect(Math.abs(v / step - Math.round(v / step)) < 1e-6, `${name}: ${chart.section} tick ${v} of step ${step}`);
      if (i > 0) expect(Math.abs(v - values[i - 1] - step) < step * 1e-6, `${name}: ${chart.section} ticks evenly stepped (${values})`);
    });
  }
}

// The page's tables, settings and charts against the text summary's.
function checkNumbers(name, shown, runOf) {
  const text = runOf.text, programs = runOf.programs;
  for (const section of shown.sections) {
    expect(section.there && section.text > 20, `${name}: section ${section.id} is there and shows something`);
  }
  for (const id of ['ratings', 'series', 'faults']) {
    expect(shown.sections.find(s => s.id === id).charts > 0, `${name}: ${id} has its chart`);
  }
  for (const chart of shown.charts) checkTicks(name, chart);

  // The settings as given, the version as the host tells it.
  const settings = runOf.settings;
  const planned = Number((text.match(/\((\d+) planned\)/) || [])[1] || text.match(/^(\d+) games? in /)[1]);
  same(shown.settings, { seed: `seed ${settings.seed}`, size: `size ${settings.size}`,
                         rounds: `rounds ${settings.rounds}`, turnTime: `turn time ${settings.turnTime} s`,
                         maxFaults: `max faults ${settings.maxFaults}`, pairing: `pairing ${settings.pairing}`,
                         planned: `${planned} games planned`, version }, `${name}: the settings`);

  // Rows from the highest rated down, ties in the summary's order.
  const table = textTable(text, 'program ', 14);
  same(table.length, programs, `${name}: programs in the summary`);
  let byRating;
  if (programs > 2) {
    const ratings = intervalTable(text, 'rating ', 2);
    same(ratings.length, programs, `${name}: ratings in the summary`);
    byRating = ratings.map((r, i) => ({ label: r.label, elo: eloNumber(r.values[0]), i }))
      .sort((a, b) => b.elo - a.elo || a.i - b.i).map(r => r.label);
    const shownRatings = Object.fromEntries(shown.ratings.map(r => [r[0], r.slice(1)]));
    ratings.forEach(row => same(shownRatings[row.label], row.values, `${name}: rating ${row.label}`));
    same(shown.ratings.map(r => r[0]), byRating, `${name}: ratings by rating`);
  } else {
    const elo = text.match(/ Elo (\S+), 95% interval (\S+ to \S+) /);
    expect(!!elo, `${name}: the summary has the Elo of the pairs`);
    byRating = eloNumber(elo[1]) < 0 ? [table[1].label, table[0].label] : table.map(r => r.label);
    if (elo) same(shown.ratings[0].slice(1), [elo[1], elo[2]], `${name}: the Elo of the pairs`);
  }
  same(shown.programs.map(r => r[0]), byRating, `${name}: programs by rating`);
  const rowOf = Object.fromEntries(table.map(row => [row.label, row.values]));
  shown.programs.forEach((shownRow, i) => {
    const [games, wins, draws, losses, score, interval, cells, rank, crash, time, output, illegal,
           turnMs, maxMs] = rowOf[shownRow[0]];
    same(shownRow.slice(1), [games, wins, draws, losses, score, interval, cells, rank, turnMs, maxMs],
         `${name}: program ${shownRow[0]}`);
    same(shown.faults[i], [shownRow[0], crash, time, output, illegal], `${name}: faults of ${shownRow[0]}`);
  });

  if (programs > 2) {
    // Each cell: the score the summary's cross table gives, the games and
    // W-L-D its pair table gives, from the row's side.
    const cross = Object.fromEntries(textTable(text, 'score against', programs).map(r => [r.label, r.values]));
    const order = table.map(r => r.label);
    const pairs = intervalTable(text, 'pair ', 7);
    expect(pairs.length > 0, `${name}: the summary has pairs`);
    const counts = {};
    for (const row of pairs) {
      const [a, b] = row.label.split(' - ');
      const [games, wins, draws, losses] = row.values.map(Number);
      counts[`${a}|${b}`] = { games, wins, losses, draws };
      counts[`${b}|${a}`] = { games, wins: losses, losses: wins, draws };
    }
    same(shown.crossHead.slice(1), byRating, `${name}: cross table columns by rating`);
    shown.cross.forEach((cells, r) => {
      const label = cells[0];
      same(label, byRating[r], `${name}: cross table row ${r} by rating`);
      cells.slice(1).forEach((cell, c) => {
        const column = byRating[c];
        const expected = cross[label][order.indexOf(column)];
        const pair = counts[`${label}|${column}`];
        same(cell, [expected, pair ? `${pair.wins}-${pair.losses}-${pair.draws} of ${pair.games}` : ''],
             `${name}: cross cell ${label} against ${column}`);
      });
    });
    pairs.forEach((row, i) => same(shown.pairs[i], [row.label, ...row.values], `${name}: pair ${row.label}`));
    // The likelihoods, row over column, from the pairs' wins and losses.
    same(shown.matrixHead.slice(1), byRating, `${name}: likelihood columns by rating`);
    shown.matrix.forEach((cells, r) => {
      same(cells[0], byRating[r], `${name}: likelihood row ${r} by rating`);
      cells.slice(1).forEach((cell, c) => {
        const pair = counts[`${byRating[r]}|${byRating[c]}`];
        same(cell, pair ? `${(100 * los(pair.wins, pair.losses)).toFixed(2)}%` : '-',
             `${name}: likelihood ${byRating[r]} over ${byRating[c]}`);
      });
    });
  } else {
    // The match as the summary's lines give it.
    const wld = text.match(/ wins (\d+), draws (\d+), losses (\d+)\n/);
    const penta = text.match(/by points \(0, 1\/2, 1, 3\/2, 2\): ([\d ]+)\n/);
    const elo = text.match(/ Elo (\S+), 95% interval (\S+ to \S+) \(score (\S+), (\S+), from (\d+) pairs\)/);
    const superiority = text.match(/likelihood of superiority (\S+%) \(from the pairs\)/);
    expect(wld && penta && elo && superiority, `${name}: the summary has the match's lines`);
    same(shown.match, { wld: `W ${wld[1]} L ${wld[3]} D ${wld[2]}`, pentanomial: penta[1], pairs: elo[5],
                        score: `${elo[3]}, 95% interval ${elo[4]}`, elo: `${elo[1]}, 95% interval ${elo[2]}`,
                        los: superiority[1] }, `${name}: the match`);
  }

  // Each program's score and Elo drawn, the lines ending at the last game.
  const games = Number(text.match(/^(\d+) games? in /)[1]);
  for (const chart of shown.charts.filter(c => c.section === 'series')) {
    const series = chart.lines.filter(line => line.className === 'series');
    same(new Set(series.map(line => line.program)).size, programs, `${name}: a line a program in the series`);
    const lastX = Math.max(...series.flatMap(line => line.points.map(([x]) => x)));
    const lastGame = valueAt(chart.xticks, lastX);
    expect(Math.abs(lastGame - games) < 0.5, `${name}: the series ends at game ${games} (${lastGame})`);
  }
  // The ratings drawn are the summary's, an infinite one as such, not a number.
  const drawn = shown.charts.find(c => c.section === 'ratings').values;
  same(drawn, shown.ratings.map(r => r[1].replace(/^\+inf$/, '+\u221e').replace(/^-inf$/, '\u2212\u221e')),
       `${name}: the ratings drawn`);
}

try {
  const pages = {};
  for (const [name, runOf] of Object.entries(runs)) {
    pages[name] = await open(runOf.page, name === 'tournament' ? 1200 : 1100);
    if (name !== 'forged') checkNumbers(name, pages[name].shown, runOf);
  }

  // How each run ended: the SPRT's stop, or nothing to say.
  for (const name of ['tournament', 'merge', 'match', 'mergedElsewhere', 'whole']) {
    same(pages[name].shown.ending, '', `${name}: ended with every game planned`);
  }
  const sprt = pages.sprt.shown;
  const verdict = runs.sprt.text.split('\n').find(line => line.startsWith('SPRT '));
  same(sprt.sprtLine, verdict, 'sprt: the verdict line');
  const decided = verdict.match(/: (H[01]) accepted/);
  const sprtGames = runs.sprt.text.match(/^(\d+) games in .*\((\d+) planned\)/);
  expect(decided && sprtGames && sprtGames[2] === '2000', 'sprt: the SPRT stopped the run before its 2000 games');
  if (decided && sprtGames) {
    same(sprt.ending, `stopped by the SPRT (${decided[1]}) after ${sprtGames[1]} of 2000 planned`, 'sprt: how it ended');
  }
  // The LLR's path ends at the pair that decided.
  const pairs = Number(verdict.match(/after (\d+) pairs/)[1]);
  const llrChart = sprt.charts.find(c => c.section === 'sprt');
  const llr = llrChart.lines.find(line => line.className === 'llr');
  expect(llr.points.length >= Math.min(pairs, 2) + 1, `sprt: the LLR path has its points (${llr.points.length})`);
  const lastPair = valueAt(llrChart.xticks, llr.points[llr.points.length - 1][0]);
  expect(Math.abs(lastPair - pairs) < 0.5, `sprt: the LLR path ends at pair ${pairs} (${lastPair})`);
  const lastLlr = valueAt(llrChart.yticks, llr.points[llr.points.length - 1][1]);
  const textLlr = Number(verdict.match(/LLR (\S+),/)[1]);
  expect(Math.abs(lastLlr - textLlr) < 0.01, `sprt: the LLR path ends at ${textLlr} (${lastLlr})`);
  same(sprt.bounds, 2, 'sprt: both bounds drawn');
  await pages.sprt.page.screenshot({ path: file('report-sprt.png'), fullPage: true });

  // A side that lost every pair: an infinite Elo, an arrow and "+∞", not a number.
  const whole = pages.whole.shown;
  expect(/ Elo [+-]inf, /.test(runs.whole.text), 'whole: the summary gives an infinite Elo');
  const ratingChart = whole.charts.find(c => c.section === 'ratings');
  expect(ratingChart.arrows > 0 && ratingChart.texts.some(t => /^[+\u2212]\u221e$/.test(t)),
         `whole: the rating's infinite Elo is an arrow and \u221e (${ratingChart.texts})`);
  const eloChart = whole.charts.filter(c => c.section === 'series')[1];
  expect(eloChart.infinite.includes('+\u221e') && eloChart.infinite.includes('\u2212\u221e'),
         `whole: both infinite Elo lines marked (${eloChart.infinite})`);
  const edge = eloChart.lines.filter(line => line.dashed);
  expect(edge.length >= 2, 'whole: infinite Elo lines drawn along the edge, dashed');
  // The bot's label, hostile, is shown as text and nowhere run.
  const tournament = pages.tournament.shown;
  expect(tournament.programs.some(row => row[0] === hostile), 'tournament: the hostile name is shown as text');

  // Exactly the games in which a seat faulted have links, and each leads to its file.
  const streamGames = fs.readFileSync(file('t.jsonl'), 'utf8').trim().split('\n').slice(1)
    .map(line => JSON.parse(line));
  const faulted = streamGames.filter(game => game.seats.some(
    seat => Object.values(seat.faults).some(count => count > 0)));
  expect(faulted.length > 0 && faulted.length < streamGames.length, 'tournament: some games faulted, some not');
  same(tournament.links.length, 2 * faulted.length, 'tournament: a viewer and a replay link a faulted game');
  for (const href of tournament.links) {
    expect(fs.existsSync(path.join(outDir, href)), `tournament: the link ${href} leads to a file`);
  }
  same(pages.merge.shown.links, tournament.links, 'merge: the same links');
  await pages.tournament.page.screenshot({ path: file('report.png'), fullPage: true });

  // Merged from another folder: the links lead from the page's folder to the
  // files beside the stream, each of a game the stream names them in.
  const matchGames = fs.readFileSync(file('t7/s.jsonl'), 'utf8').trim().split('\n').slice(1)
    .map(line => JSON.parse(line)).filter(game => game.page);
  expect(matchGames.length > 0, 'match: some games have pages');
  const expectedLinks = matchGames.sort((a, b) => a.game - b.game).flatMap(
    game => [game.page, game.replay].map(name => path.relative(file('a/out'), path.join(file('t7'), name))));
  same(pages.mergedElsewhere.shown.links, expectedLinks, 'mergedElsewhere: links from the page to the stream\'s folder');
  expect(expectedLinks[0].startsWith('../../t7/r/'), `mergedElsewhere: a link leads up and over (${expectedLinks[0]})`);
  for (const href of pages.mergedElsewhere.shown.links) {
    expect(fs.existsSync(path.join(file('a/out'), href)), `mergedElsewhere: the link ${href} leads to a file`);
  }
  same(pages.match.shown.links, expectedLinks.map(link => path.relative(file('t7'), path.join(file('a/out'), link))),
       'match: the host\'s own page links the same files');

  // Forged names: none outside the stream's folder, none that is not a plain file name.
  const forged = pages.forged.shown;
  for (const href of forged.links) {
    const target = path.resolve(file('a/out'), href);
    expect(target.startsWith(file('t7') + path.sep), `forged: the link ${href} stays in the stream's folder`);
    expect(/^[A-Za-z0-9._\-/+]+$/.test(href), `forged: the link ${href} is a plain name`);
  }
  const forgedGames = runs.forged.forgedGames;
  same(forged.linkGames.filter(text => forgedGames.includes(Number(text.match(/^game (\d+):/)[1]))), [],
       'forged: no link for a forged game');
  same(forged.links.length, 2 * matchGames.filter(game => !forgedGames.includes(game.game)).length,
       'forged: the other games keep their links');
} finally {
  await browser.close();
}

if (failures() > 0) {
  console.error(`${failures()} checks failed`);
  process.exit(1);
}
console.log(`report: every check held; screenshot ${file('report.png')}`);
