#!/usr/bin/env python3
"""A morvak bot: reads one turn on standard input, prints its moves, exits.

Empty input is the handshake: the bot prints its name. Debug text goes to
standard error; standard output carries only the name or the moves.
"""
import sys
from collections import deque

NAME = "python starter"
POINTS = 5  # to spend each turn
MAX_SIZE = 101  # the largest board side


def is_blank(line):
    # Blanks, line ends and a Ctrl-Z (which ends the input for some hosts).
    return all(c <= " " for c in line)


class Turn:
    """The turn as the host wrote it: who we are and the board.

    board[y][x] is a cell as written: "." for empty, else a kind letter and
    the owner's digit: N plain, V fortified (both connected to their base),
    n and v the same but cut off.
    """

    def __init__(self, me, size, board):
        self.me = me
        self.size = size
        self.board = board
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
    stream.readline()  # round R of T
    stream.readline()  # players P
    board = []
    for y in range(size):
        row = stream.readline().split()
        if len(row) != size or any(c != "." and (len(c) != 2 or not c[1].isdigit())
                                   for c in row):
            raise ValueError(f"row {y} is not {size} cells: {' '.join(row)!r}")
        board.append(row)
    return Turn(me, size, board)


def distances(turn):
    """Steps from every cell to the nearest opponent's cell."""
    far = 2 * turn.size
    steps = [[far] * turn.size for _ in range(turn.size)]
    queue = deque()
    for y in range(turn.size):
        for x in range(turn.size):
            if turn.is_opponent(x, y):
                steps[y][x] = 0
                queue.append((x, y))
    while queue:
        x, y = queue.popleft()
        for nx, ny in turn.neighbours(x, y):
            if steps[ny][nx] > steps[y][x] + 1:
                steps[ny][nx] = steps[y][x] + 1
                queue.append((nx, ny))
    return steps


def choose_moves(turn):
    """The strategy: an opponent's cell when one is in reach, else the empty
    cell nearest an opponent, until the points run out. Taking a seat's base
    puts it out of the game; its upper-case cells lead there."""
    steps = distances(turn)
    points = POINTS
    moves = []
    while points > 0:
        best, best_value = None, None
        for y in range(turn.size):
            for x in range(turn.size):
                if turn.allowed(x, y, points):
                    value = (turn.is_opponent(x, y), -steps[y][x])
                    if best is None or value > best_value:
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
