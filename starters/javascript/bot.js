#!/usr/bin/env node
// A morvak bot: reads one turn on standard input, prints its moves, exits.
// Empty input is the handshake: the bot prints its name. Debug text goes to
// standard error; standard output carries only the name or the moves.
'use strict';

const readline = require('readline');

const NAME = 'javascript starter';
const POINTS = 5; // to spend each turn
const MAX_SIZE = 101; // the largest board side

// Blanks, line ends and a Ctrl-Z (which ends the input for some hosts).
const isBlank = (line) => /^[\x00-\x20]*$/.test(line);

// The turn as the host wrote it: who we are, the board and the bases.
// board[y][x] is a cell as written: "." for empty, else a kind letter and the
// owner's digit: N plain, V fortified (both connected to their base), n and v
// the same but cut off. bases maps a seat to its base [x, y].
class Turn {
  constructor(me, size, board, bases) {
    this.me = me;
    this.size = size;
    this.board = board;
    this.bases = bases;
    this.connected = [`N${me}`, `V${me}`]; // our cells that count
  }

  owner(x, y) {
    const cell = this.board[y][x];
    return cell === '.' ? -1 : Number(cell[1]);
  }

  isOpponent(x, y) {
    const owner = this.owner(x, y);
    return owner !== -1 && owner !== this.me;
  }

  // Points to take the cell: 1 empty, 2 an opponent's plain, 3 fortified.
  cost(x, y) {
    const cell = this.board[y][x];
    if (cell === '.') return 1;
    return 'Vv'.includes(cell[0]) ? 3 : 2;
  }

  neighbours(x, y) {
    return [[x - 1, y], [x + 1, y], [x, y - 1], [x, y + 1]].filter(
      ([nx, ny]) => nx >= 0 && nx < this.size && ny >= 0 && ny < this.size);
  }

  // Whether the cell is next to an opponent's upper-case cell: one it could
  // take back on its next turn.
  exposed(x, y) {
    return this.neighbours(x, y).some(
      ([nx, ny]) => 'NV'.includes(this.board[ny][nx][0]) && this.isOpponent(nx, ny));
  }

  // Whether we may take the cell now: not ours, affordable, and next to one
  // of our connected (upper-case) cells.
  allowed(x, y, points) {
    if (this.owner(x, y) === this.me || this.cost(x, y) > points) return false;
    return this.neighbours(x, y).some(([nx, ny]) => this.connected.includes(this.board[ny][nx]));
  }

  // Our cell from now on, and connected: later moves may build on it.
  take(x, y) {
    const kind = this.board[y][x] === '.' ? 'N' : 'V';
    this.board[y][x] = `${kind}${this.me}`;
  }
}

// The turn on standard input, or null for the handshake (nothing but blanks).
// Reads no further than the last row: a host may keep the input open.
async function readTurn() {
  const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  const lines = [];
  let size = 0;
  for await (const line of input) {
    if (lines.length === 0 && isBlank(line)) continue;
    lines.push(line);
    if (lines.length === 2) size = parseInt(line, 10);
    if (lines.length >= 4 && lines.length >= 4 + size) break;
  }
  input.close(); // else a host that keeps the input open keeps the bot waiting
  if (lines.length === 0) return null;
  const me = parseInt(lines[0], 10);
  if (!(me >= 0 && me <= 9 && size >= 0 && size <= MAX_SIZE)) {
    throw new Error(`not a turn: ${JSON.stringify(lines.slice(0, 2))}`);
  }
  if (lines.length < 4 + size) {
    throw new Error(`the input ended after ${Math.max(lines.length - 4, 0)} of ${size} rows`);
  }
  // lines[2] is "round R of T game G", lines[3] "players P bases X,Y ..."
  // ("-" for a seat without a base).
  const bases = new Map();
  const words = lines[3].split(/[\x00-\x20]+/).filter((word) => word !== '');
  if (words.includes('bases')) {
    words.slice(words.indexOf('bases') + 1).forEach((word, seat) => {
      const where = /^([0-9]+),([0-9]+)$/.exec(word);
      if (where) bases.set(seat, [Number(where[1]), Number(where[2])]);
    });
  }
  const board = lines.slice(4).map((line, y) => {
    const row = line.split(/[\x00-\x20]+/).filter((cell) => cell !== '');
    if (row.length !== size || row.some((cell) => cell !== '.' && !/^.[0-9]$/.test(cell))) {
      throw new Error(`row ${y} is not ${size} cells: "${row.join(' ')}"`);
    }
    return row;
  });
  return new Turn(me, size, board, bases);
}

// What a cell costs on the way to a base: its points, and 3 more where an
// opponent could take it back at once.
function price(turn, x, y) {
  return turn.cost(x, y) + (turn.exposed(x, y) ? 3 : 0);
}

// For every cell, the least it costs to go on from it to an opponent's base,
// the base's own price included: our cells cost nothing on the way, every
// other cell its price (Dijkstra from the bases, with a list of cells for
// each cost so far).
function wayToBases(turn) {
  const left = turn.board.map((row) => row.map(() => Infinity));
  const byCost = [[]];
  for (const [seat, [x, y]] of turn.bases) {
    if (seat !== turn.me && x < turn.size && y < turn.size && turn.owner(x, y) === seat) {
      left[y][x] = 0;
      byCost[0].push([x, y]);
    }
  }
  for (let steps = 0; steps < byCost.length; steps++) {
    for (const [x, y] of byCost[steps] || []) {
      if (steps > left[y][x]) continue;
      const here = turn.owner(x, y) === turn.me ? 0 : price(turn, x, y);
      for (const [nx, ny] of turn.neighbours(x, y)) {
        if (steps + here < left[ny][nx]) {
          left[ny][nx] = steps + here;
          (byCost[steps + here] = byCost[steps + here] || []).push([nx, ny]);
        }
      }
    }
  }
  return left;
}

// The strategy, until the points run out:
// 1. an opponent's base, whenever one can be taken: that seat is out;
// 2. else the cell that starts the cheapest way on to an opponent's base, a
//    cell an opponent could take back at once costing 3 more (so the way goes
//    around its cells, not along them); of equals, the one nearer the base,
//    then the first in reading order.
function chooseMoves(turn) {
  const left = wayToBases(turn);
  const moves = [];
  let points = POINTS;
  while (points > 0) {
    let best = null;
    let bestValue = null;
    for (let y = 0; y < turn.size; y++) {
      for (let x = 0; x < turn.size; x++) {
        if (!turn.allowed(x, y, points)) continue;
        const isBase = [...turn.bases].some(
          ([seat, [bx, by]]) => seat !== turn.me && bx === x && by === y);
        const value = [isBase ? 0 : 1, left[y][x] + price(turn, x, y), left[y][x]];
        if (bestValue === null || less(value, bestValue)) {
          best = [x, y];
          bestValue = value;
        }
      }
    }
    if (best === null) break;
    const [x, y] = best;
    const cost = turn.cost(x, y);
    turn.take(x, y);
    points -= cost;
    moves.push([x, y, cost]);
  }
  return moves;
}

// Whether the list of numbers a comes before b, the first that differs deciding.
function less(a, b) {
  const at = a.findIndex((value, i) => value !== b[i]);
  return at >= 0 && a[at] < b[at];
}

async function main() {
  const turn = await readTurn();
  if (turn === null) {
    process.stdout.write(`${NAME}\r\n`);
    return;
  }
  const moves = chooseMoves(turn);
  process.stdout.write(moves.map((move) => `${move.join(' ')}\r\n`).join(''));
  const spent = moves.reduce((sum, move) => sum + move[2], 0);
  console.error(`${NAME}: player ${turn.me}, side ${turn.size}: ${moves.length} moves, ${spent} points`);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
