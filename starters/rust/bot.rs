//! A morvak bot: reads one turn on standard input, prints its moves, exits.
//! Empty input is the handshake: the bot prints its name. Debug text goes to
//! standard error; standard output carries only the name or the moves.
use std::cmp::Reverse;
use std::collections::BinaryHeap;
use std::error::Error;
use std::io::{self, BufRead, Write};

const NAME: &str = "rust starter";
const POINTS: u32 = 5; // to spend each turn
const MAX_SIZE: usize = 101; // the largest board side

/// A cell as the host writes it: "." for empty, else a kind letter and the
/// owner's digit: N plain, V fortified (both connected to their base), n and
/// v the same but cut off.
#[derive(Clone, Copy, PartialEq)]
enum Cell {
    Empty,
    Held {
        owner: u8,
        fortified: bool,
        connected: bool,
    },
}

impl Cell {
    fn parse(text: &str) -> Result<Cell, String> {
        match text.as_bytes() {
            b"." => Ok(Cell::Empty),
            &[kind, digit @ b'0'..=b'9'] => Ok(Cell::Held {
                owner: digit - b'0',
                fortified: kind == b'V' || kind == b'v',
                connected: kind == b'N' || kind == b'V',
            }),
            _ => Err(format!("not a cell: {text:?}")),
        }
    }

    /// Points to take the cell: 1 empty, 2 an opponent's plain, 3 fortified.
    fn cost(self) -> u32 {
        match self {
            Cell::Empty => 1,
            Cell::Held {
                fortified: true, ..
            } => 3,
            Cell::Held { .. } => 2,
        }
    }
}

struct Move {
    x: usize,
    y: usize,
    cost: u32,
}

/// The turn as the host wrote it: who we are, the board, board[y][x], and
/// the bases, bases[seat] = Some((x, y)) or None for a seat without one.
struct Turn {
    me: u8,
    size: usize,
    board: Vec<Vec<Cell>>,
    bases: Vec<Option<(usize, usize)>>,
}

impl Turn {
    fn is_opponent(&self, x: usize, y: usize) -> bool {
        matches!(self.board[y][x], Cell::Held { owner, .. } if owner != self.me)
    }

    fn neighbours(&self, x: usize, y: usize) -> impl Iterator<Item = (usize, usize)> {
        let size = self.size;
        // Off the board to the left or top wraps to a huge number, and is dropped.
        [
            (x.wrapping_sub(1), y),
            (x + 1, y),
            (x, y.wrapping_sub(1)),
            (x, y + 1),
        ]
        .into_iter()
        .filter(move |&(nx, ny)| nx < size && ny < size)
    }

    /// Whether the cell is next to an opponent's upper-case cell: one it
    /// could take back on its next turn.
    fn exposed(&self, x: usize, y: usize) -> bool {
        self.neighbours(x, y).any(|(nx, ny)| {
            self.is_opponent(nx, ny)
                && matches!(
                    self.board[ny][nx],
                    Cell::Held {
                        connected: true,
                        ..
                    }
                )
        })
    }

    /// Whether (x, y) is an opponent's base.
    fn is_opponent_base(&self, x: usize, y: usize) -> bool {
        self.bases
            .iter()
            .enumerate()
            .any(|(seat, &base)| seat != self.me as usize && base == Some((x, y)))
    }

    /// Whether we may take the cell now: not ours, affordable, and next to
    /// one of our connected (upper-case) cells.
    fn allowed(&self, x: usize, y: usize, points: u32) -> bool {
        let cell = self.board[y][x];
        let ours = |cell: Cell| matches!(cell, Cell::Held { owner, .. } if owner == self.me);
        if ours(cell) || cell.cost() > points {
            return false;
        }
        self.neighbours(x, y).any(|(nx, ny)| {
            let next = self.board[ny][nx];
            ours(next)
                && matches!(
                    next,
                    Cell::Held {
                        connected: true,
                        ..
                    }
                )
        })
    }

    /// Ours from now on, and connected: later moves may build on it.
    fn take(&mut self, x: usize, y: usize) {
        let fortified = self.board[y][x] != Cell::Empty;
        self.board[y][x] = Cell::Held {
            owner: self.me,
            fortified,
            connected: true,
        };
    }
}

/// Blanks, line ends and a Ctrl-Z (which ends the input for some hosts).
fn is_blank(line: &str) -> bool {
    line.bytes().all(|b| b <= b' ')
}

fn first_number<T: std::str::FromStr>(line: &str) -> Result<T, String> {
    line.split_whitespace()
        .next()
        .and_then(|word| word.parse().ok())
        .ok_or_else(|| format!("not a number: {:?}", line.trim_end()))
}

/// The turn on `input`, or None for the handshake (nothing but blanks).
/// Reads no further than the last row: a host may keep the input open.
fn read_turn(input: &mut impl BufRead) -> Result<Option<Turn>, Box<dyn Error>> {
    let mut line = String::new();
    let mut next_line = |line: &mut String| -> io::Result<usize> {
        line.clear();
        input.read_line(line)
    };
    while next_line(&mut line)? > 0 && is_blank(&line) {}
    if line.is_empty() {
        return Ok(None);
    }
    let me = first_number(&line)?;
    next_line(&mut line)?;
    let size = first_number(&line)?;
    if me > 9 || size > MAX_SIZE {
        return Err(format!("not a turn: player {me}, side {size}").into());
    }
    next_line(&mut line)?; // round R of T game G
    next_line(&mut line)?; // players P bases X,Y ... ("-" for a seat without a base)
    let bases = line
        .split_whitespace()
        .skip_while(|&word| word != "bases")
        .skip(1)
        .take(10)
        .map(|word| {
            let (x, y) = word.split_once(',')?;
            Some((x.parse().ok()?, y.parse().ok()?))
        })
        .collect();
    let mut board = Vec::new();
    for y in 0..size {
        next_line(&mut line)?;
        let row = line
            .split_whitespace()
            .map(Cell::parse)
            .collect::<Result<Vec<_>, _>>()?;
        if row.len() != size {
            return Err(format!("row {y} is not {size} cells: {:?}", line.trim_end()).into());
        }
        board.push(row);
    }
    Ok(Some(Turn {
        me,
        size,
        board,
        bases,
    }))
}

/// What a cell costs on the way to a base: its points, and 3 more where an
/// opponent could take it back at once.
fn price(turn: &Turn, x: usize, y: usize) -> u32 {
    turn.board[y][x].cost() + if turn.exposed(x, y) { 3 } else { 0 }
}

/// For every cell, the least it costs to go on from it to an opponent's
/// base, the base's own price included: our cells cost nothing on the way,
/// every other cell its price (Dijkstra from the bases).
fn way_to_bases(turn: &Turn) -> Vec<Vec<u32>> {
    let mut left = vec![vec![u32::MAX; turn.size]; turn.size];
    let mut queue = BinaryHeap::new();
    for (seat, &base) in turn.bases.iter().enumerate() {
        if let Some((x, y)) = base {
            let theirs = seat != turn.me as usize
                && x < turn.size
                && y < turn.size
                && matches!(turn.board[y][x], Cell::Held { owner, .. } if owner as usize == seat);
            if theirs {
                left[y][x] = 0;
                queue.push(Reverse((0, x, y)));
            }
        }
    }
    while let Some(Reverse((steps, x, y))) = queue.pop() {
        if steps > left[y][x] {
            continue;
        }
        let ours = matches!(turn.board[y][x], Cell::Held { owner, .. } if owner == turn.me);
        let here = if ours { 0 } else { price(turn, x, y) };
        for (nx, ny) in turn.neighbours(x, y) {
            if steps + here < left[ny][nx] {
                left[ny][nx] = steps + here;
                queue.push(Reverse((steps + here, nx, ny)));
            }
        }
    }
    left
}

/// The strategy, until the points run out:
/// 1. an opponent's base, whenever one can be taken: that seat is out;
/// 2. else the cell that starts the cheapest way on to an opponent's base, a
///    cell an opponent could take back at once costing 3 more (so the way
///    goes around its cells, not along them); of equals, the one nearer the
///    base, then the first in reading order.
fn choose_moves(turn: &mut Turn) -> Vec<Move> {
    let left = way_to_bases(turn);
    let mut moves = Vec::new();
    let mut points = POINTS;
    while points > 0 {
        let mut best: Option<((bool, u64, u32), usize, usize)> = None;
        for y in 0..turn.size {
            for x in 0..turn.size {
                if !turn.allowed(x, y, points) {
                    continue;
                }
                let total = u64::from(left[y][x]) + u64::from(price(turn, x, y));
                let value = (!turn.is_opponent_base(x, y), total, left[y][x]);
                if best.map_or(true, |(top, _, _)| value < top) {
                    best = Some((value, x, y));
                }
            }
        }
        let (_, x, y) = match best {
            Some(best) => best,
            None => break,
        };
        let cost = turn.board[y][x].cost();
        turn.take(x, y);
        points -= cost;
        moves.push(Move { x, y, cost });
    }
    moves
}

fn run() -> Result<(), Box<dyn Error>> {
    // Written out in one piece at the end: the host reads until the bot exits.
    let mut out = io::BufWriter::new(io::stdout().lock());
    match read_turn(&mut io::stdin().lock())? {
        None => write!(out, "{NAME}\r\n")?,
        Some(mut turn) => {
            let moves = choose_moves(&mut turn);
            for m in &moves {
                write!(out, "{} {} {}\r\n", m.x, m.y, m.cost)?;
            }
            let spent: u32 = moves.iter().map(|m| m.cost).sum();
            let (me, size, count) = (turn.me, turn.size, moves.len());
            eprintln!("{NAME}: player {me}, side {size}: {count} moves, {spent} points");
        }
    }
    out.flush()?;
    Ok(())
}

fn main() {
    if let Err(error) = run() {
        eprintln!("{NAME}: {error}");
        std::process::exit(1);
    }
}
