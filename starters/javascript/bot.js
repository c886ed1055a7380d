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

// The turn as the host wrote it: who we are and the board. board[y][x] is a
// cell as written: "." for empty, else a kind letter and the owner's digit:
// N plain, V fortified (both connected to their base), n and v the same but
// cut off.
class Turn {
  constructor(me, size, board) {
    this.me = me;
    this.size = size;
    this.board = board;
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
  // lines[2] is "round R of T", lines[3] "players P".
  const board = lines.slice(4).map((line, y) => {
    const row = line.split(/[\x00-\x20]+/).filter((cell) => cell !== '');
    if (row.length !== size || row.some((cell) => cell !== '.' && !/^.[0-9]$/.test(cell))) {
      throw new Error(`row ${y} is not ${size} cells: "${row.join(' ')}"`);
    }
    return row;
  });
  return new Turn(me, size, board);
}

// Steps from every cell to the nearest opponent's cell.
function distances(turn) {
  const steps = turn.board.map((row) => row.map(() => 2 * turn.size));
  const queue = [];
  for (let y = 0; y < turn.size; y++) {
    for (let x = 0; x < turn.size; x++) {
      if (turn.isOpponent(x, y)) {
        steps[y][x] = 0;
        queue.push([x, y]);
      }
    }
  }
  for (let at = 0; at < queue.length; at++) {
    const [x, y] = queue[at];
    for (const [nx, ny] of turn.neighbours(x, y)) {
      if (steps[ny][nx] > steps[y][x] + 1) {
        steps[ny][nx] = steps[y][x] + 1;
        queue.push([nx, ny]);
      }
    }
  }
  return steps;
}

// The strategy: an opponent's cell when one is in reach, else the empty cell
// nearest an opponent, until the points run out. Taking a seat's base puts it
// out of the game; its upper-case cells lead there.
function chooseMoves(turn) {
  const steps = distances(turn);
  const moves = [];
  let points = POINTS;
  while (points > 0) {
    let best = null;
    let bestValue = -Infinity;
    for (let y = 0; y < turn.size; y++) {
      for (let x = 0; x < turn.size; x++) {
        if (!turn.allowed(x, y, points)) continue;
        const value = (turn.isOpponent(x, y) ? 10000 : 0) - steps[y][x];
        if (value > bestValue) {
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
