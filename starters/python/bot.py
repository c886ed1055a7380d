#!/usr/bin/env python3
"""A morvak bot: reads one turn on standard input, prints its moves, exits.

Empty input is the handshake: the bot prints its name. Debug text goes to
standard error; standard output carries only the name or the moves.
"""
import heapq
import sys

NAME = "python starter"
POINTS = 5  # to spend each turn
MAX_SIZE = 101  # the largest board side


def is_blank(line):
    # Blanks, line ends and a Ctrl-Z (which ends the input for some hosts).
    return all(c <= " " for c in line)


class Turn:
    """The turn as the host wrote it: who we are, the board and the bases.

    board[y][x] is a cell as written: "." for empty, else a kind letter and
    the owner's digit: N plain, V fortified (both connected to their base),
    n and v the same but cut off. bases maps a seat to its base (x, y).
    """

    def __init__(self, me, size, board, bases):
        self.me = me
        self.size = size
        self.board = board
        self.bases = bases
        self.connected = (f"N{me}", f"V{me}")  # our cells that count

    def owner(self, x, y):
        cell = self.board[y][x]
        return -1 if cell == "." else int(cell[1])

    def is_opponent(self, x, y):
        return self.owner(x, y) not in (-1, self.me)

    def cost(self, x, y):
        """Points to take the cell: 1 empty, 2 an opponent's plain, 3 fortified."""
        cell = self.board[y][x]
        if cell == ".":
            return 1
        return 3 if cell[0] in "Vv" else 2

    def neighbours(self, x, y):
        for nx, ny in ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)):
            if 0 <= nx < self.size and 0 <= ny < self.size:
                yield nx, ny

    def exposed(self, x, y):
        """Whether the cell is next to an opponent's upper-case cell: one it
        could take back on its next turn."""
        return any(self.board[ny][nx][0] in "NV" and self.is_opponent(nx, ny)
                   for nx, ny in self.neighbours(x, y))

    def allowed(self, x, y, points):
        """Whether we may take the cell now: not ours, affordable, and next to
        one of our connected (upper-case) cells."""
        if self.owner(x, y) == self.me or self.cost(x, y) > points:
            return False
        return any(self.board[ny][nx] in self.connected for nx, ny in self.neighbours(x, y))

    def take(self, x, y):
        """Our cell from now on, and connected: later moves may build on it."""
        kind = "N" if self.board[y][x] == "." else "V"
        self.board[y][x] = f"{kind}{self.me}"


def read_turn(stream):
    """The turn on `stream`, or None for the handshake (nothing but blanks).
    Reads no further than the last row: a host may keep the input open."""
    line = stream.readline()
    while line and is_blank(line):
        line = stream.readline()
    if not line:
        return None
    me = int(line.split()[0])
    size = int(stream.readline().split()[0])
    if not 0 <= me <= 9 or not 0 <= size <= MAX_SIZE:
        raise ValueError(f"not a turn: player {me}, side {size}")
    stream.readline()  # round R of T game G
    words = stream.readline().split()  # players P bases X,Y ... ("-": no base)
    bases = {}
    if "bases" in words:
        for seat, word in enumerate(words[words.index("bases") + 1:]):
            x, _, y = word.partition(",")
            if x.isdigit() and y.isdigit():
                bases[seat] = (int(x), int(y))
    board = []
    for y in range(size):
        row = stream.readline().split()
        if len(row) != size or any(c != "." and (len(c) != 2 or not c[1].isdigit())
                                   for c in row):
            raise ValueError(f"row {y} is not {size} cells: {' '.join(row)!r}")
        board.append(row)
    return Turn(me, size, board, bases)


def price(turn, x, y):
    """What a cell costs on the way to a base: its points, and 3 more where
    an opponent could take it back at once."""
    return turn.cost(x, y) + (3 if turn.exposed(x, y) else 0)


def way_to_bases(turn):
    """For every cell, the least it costs to go on from it to an opponent's
    base, the base's own price included: our cells cost nothing on the way,
    every other cell its price (Dijkstra from the bases)."""
    far = 10**9
    left = [[far] * turn.size for _ in range(turn.size)]
    heap = []
    for seat, (x, y) in turn.bases.items():
        if seat != turn.me and x < turn.size and y < turn.size and turn.owner(x, y) == seat:
            left[y][x] = 0
            heap.append((0, x, y))
    heapq.heapify(heap)
    while heap:
        steps, x, y = heapq.heappop(heap)
        if steps > left[y][x]:
            continue
        here = 0 if turn.owner(x, y) == turn.me else price(turn, x, y)
        for nx, ny in turn.neighbours(x, y):
            if steps + here < left[ny][nx]:
                left[ny][nx] = steps + here
                heapq.heappush(heap, (steps + here, nx, ny))
    return left


def choose_moves(turn):
    """The strategy, until the points run out:
    1. an opponent's base, whenever one can be taken: that seat is out;
    2. else the cell that starts the cheapest way on to an opponent's base,
       a cell an opponent could take back at once costing 3 more (so the way
       goes around its cells, not along them); of equals, the one nearer the
       base, then the first in reading order."""
    left = way_to_bases(turn)
    points = POINTS
    moves = []
    while points > 0:
        best, best_value = None, None
        for y in range(turn.size):
            for x in range(turn.size):
                if not turn.allowed(x, y, points):
                    continue
                is_base = any(seat != turn.me and where == (x, y)
                              for seat, where in turn.bases.items())
                value = (not is_base, left[y][x] + price(turn, x, y), left[y][x])
                if best is None or value < best_value:
                    best, best_value = (x, y), value
        if best is None:
            break
        x, y = best
        cost = turn.cost(x, y)
        turn.take(x, y)
        points -= cost
        moves.append((x, y, cost))
    return moves


def main():
    turn = read_turn(sys.stdin)
    if turn is None:
        sys.stdout.write(NAME + "\r\n")
        return
    moves = choose_moves(turn)
    sys.stdout.write("".join(f"{x} {y} {cost}\r\n" for x, y, cost in moves))
    spent = sum(cost for _, _, cost in moves)
    print(f"{NAME}: player {turn.me}, side {turn.size}: {len(moves)} moves, {spent} points",
          file=sys.stderr)


if __name__ == "__main__":
    main()
