import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.PriorityQueue;

/**
 * A morvak bot: reads one turn on standard input, prints its moves, exits. Empty input is the
 * handshake: the bot prints its name. Debug text goes to standard error; standard output carries
 * only the name or the moves.
 */
public final class Bot {
  static final String NAME = "java starter";
  static final int POINTS = 5; // to spend each turn
  static final int MAX_SIZE = 101; // the largest board side

  /** A cell as the host writes it: '.' for empty, else a kind letter and the owner's digit. */
  record Cell(char kind, int owner) {
    static final Cell EMPTY = new Cell('.', -1);

    static Cell parse(String text) {
      if (text.equals(".")) return EMPTY;
      if (text.length() != 2 || !Character.isDigit(text.charAt(1))) {
        throw new IllegalArgumentException("not a cell: \"" + text + "\"");
      }
      return new Cell(text.charAt(0), text.charAt(1) - '0');
    }

    boolean isEmpty() {
      return owner < 0;
    }

    /** N and V are joined to their owner's base; n and v are cut off. */
    boolean isConnected() {
      return kind == 'N' || kind == 'V';
    }

    /** Points to take the cell: 1 empty, 2 an opponent's plain (N, n), 3 fortified (V, v). */
    int cost() {
      if (isEmpty()) return 1;
      return kind == 'V' || kind == 'v' ? 3 : 2;
    }
  }

  record Move(int x, int y, int cost) {}

  /**
   * The turn as the host wrote it: who we are, the board, board[y][x], changed by take, and the
   * bases, bases[seat] = {x, y} or null for a seat without one.
   */
  record Turn(int me, int size, Cell[][] board, int[][] bases) {
    boolean isOpponent(int x, int y) {
      Cell cell = board[y][x];
      return !cell.isEmpty() && cell.owner() != me;
    }

    List<int[]> neighbours(int x, int y) {
      List<int[]> next = new ArrayList<>(4);
      for (int[] at : new int[][] {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}) {
        if (at[0] >= 0 && at[0] < size && at[1] >= 0 && at[1] < size) next.add(at);
      }
      return next;
    }

    /** Whether the cell is next to an opponent's upper-case cell: one it could take back next. */
    boolean exposed(int x, int y) {
      for (int[] at : neighbours(x, y)) {
        if (isOpponent(at[0], at[1]) && board[at[1]][at[0]].isConnected()) return true;
      }
      return false;
    }

    /** Whether (x, y) is an opponent's base. */
    boolean isOpponentBase(int x, int y) {
      for (int seat = 0; seat < bases.length; seat++) {
        if (seat != me && bases[seat] != null && bases[seat][0] == x && bases[seat][1] == y) {
          return true;
        }
      }
      return false;
    }

    /** Whether we may take the cell now: not ours, affordable, next to a connected cell of ours. */
    boolean allowed(int x, int y, int points) {
      Cell cell = board[y][x];
      if (cell.owner() == me || cell.cost() > points) return false;
      for (int[] at : neighbours(x, y)) {
        Cell next = board[at[1]][at[0]];
        if (next.owner() == me && next.isConnected()) return true;
      }
      return false;
    }

    /** Ours from now on, and connected: later moves may build on it. */
    void take(int x, int y) {
      board[y][x] = new Cell(board[y][x].isEmpty() ? 'N' : 'V', me);
    }
  }

  /** Blanks, line ends and a Ctrl-Z (which ends the input for some hosts): trim() drops them. */
  static boolean isBlank(String line) {
    return line.trim().isEmpty();
  }

  static int firstNumber(String line) {
    if (line == null) throw new IllegalArgumentException("the input ended inside the header");
    return Integer.parseInt(line.trim().split("\\s+")[0]);
  }

  /**
   * The turn on standard input, or null for the handshake (nothing but blanks). Reads no further
   * than the last row: a host may keep the input open.
   */
  static Turn readTurn(BufferedReader in) throws IOException {
    String line = in.readLine();
    while (line != null && isBlank(line)) line = in.readLine();
    if (line == null) return null;
    int me = firstNumber(line);
    int size = firstNumber(in.readLine());
    if (me < 0 || me > 9 || size < 0 || size > MAX_SIZE) {
      throw new IllegalArgumentException("not a turn: player " + me + ", side " + size);
    }
    in.readLine(); // round R of T game G
    // players P bases X,Y ... ("-" for a seat without a base)
    line = in.readLine();
    List<String> words = Arrays.asList(line == null ? new String[0] : line.trim().split("\\s+"));
    int[][] bases = new int[10][];
    int first = words.indexOf("bases") + 1;
    for (int seat = 0; first > 0 && seat < 10 && first + seat < words.size(); seat++) {
      String[] where = words.get(first + seat).split(",");
      if (where.length == 2 && where[0].matches("[0-9]{1,3}") && where[1].matches("[0-9]{1,3}")) {
        bases[seat] = new int[] {Integer.parseInt(where[0]), Integer.parseInt(where[1])};
      }
    }
    Cell[][] board = new Cell[size][size];
    for (int y = 0; y < size; y++) {
      line = in.readLine();
      String[] cells = line == null ? new String[0] : line.trim().split("\\s+");
      if (cells.length != size) {
        throw new IllegalArgumentException("row " + y + " is not " + size + " cells: " + line);
      }
      for (int x = 0; x < size; x++) board[y][x] = Cell.parse(cells[x]);
    }
    return new Turn(me, size, board, bases);
  }

  /**
   * What a cell costs on the way to a base: its points, and 3 more where an opponent could take it
   * back at once.
   */
  static int price(Turn turn, int x, int y) {
    return turn.board()[y][x].cost() + (turn.exposed(x, y) ? 3 : 0);
  }

  /**
   * For every cell, the least it costs to go on from it to an opponent's base, the base's own price
   * included: our cells cost nothing on the way, every other cell its price (Dijkstra from the
   * bases).
   */
  static int[][] wayToBases(Turn turn) {
    int[][] left = new int[turn.size()][turn.size()];
    for (int[] row : left) Arrays.fill(row, Integer.MAX_VALUE);
    PriorityQueue<int[]> queue = new PriorityQueue<>((a, b) -> Integer.compare(a[0], b[0]));
    for (int seat = 0; seat < turn.bases().length; seat++) {
      int[] base = turn.bases()[seat];
      if (seat == turn.me() || base == null || base[0] >= turn.size() || base[1] >= turn.size()) {
        continue;
      }
      if (turn.board()[base[1]][base[0]].owner() != seat) continue;
      left[base[1]][base[0]] = 0;
      queue.add(new int[] {0, base[0], base[1]});
    }
    while (!queue.isEmpty()) {
      int[] at = queue.poll();
      int steps = at[0], x = at[1], y = at[2];
      if (steps > left[y][x]) continue;
      int here = turn.board()[y][x].owner() == turn.me() ? 0 : price(turn, x, y);
      for (int[] next : turn.neighbours(x, y)) {
        if (steps + here < left[next[1]][next[0]]) {
          left[next[1]][next[0]] = steps + here;
          queue.add(new int[] {steps + here, next[0], next[1]});
        }
      }
    }
    return left;
  }

  /**
   * The strategy, until the points run out:
   *
   * <ol>
   *   <li>an opponent's base, whenever one can be taken: that seat is out;
   *   <li>else the cell that starts the cheapest way on to an opponent's base, a cell an opponent
   *       could take back at once costing 3 more (so the way goes around its cells, not along
   *       them); of equals, the one nearer the base, then the first in reading order.
   * </ol>
   */
  static List<Move> chooseMoves(Turn turn) {
    int[][] left = wayToBases(turn);
    List<Move> moves = new ArrayList<>();
    int points = POINTS;
    while (points > 0) {
      Move best = null;
      long[] bestValue = null;
      for (int y = 0; y < turn.size(); y++) {
        for (int x = 0; x < turn.size(); x++) {
          if (!turn.allowed(x, y, points)) continue;
          long[] value = {
            turn.isOpponentBase(x, y) ? 0 : 1, (long) left[y][x] + price(turn, x, y), left[y][x]
          };
          if (bestValue == null || Arrays.compare(value, bestValue) < 0) {
            best = new Move(x, y, turn.board()[y][x].cost());
            bestValue = value;
          }
        }
      }
      if (best == null) break;
      turn.take(best.x(), best.y());
      points -= best.cost();
      moves.add(best);
    }
    return moves;
  }

  public static void main(String[] args) throws IOException {
    BufferedReader in =
        new BufferedReader(new InputStreamReader(System.in, StandardCharsets.ISO_8859_1));
    Turn turn = readTurn(in);
    StringBuilder out = new StringBuilder();
    if (turn == null) {
      out.append(NAME).append("\r\n");
    } else {
      List<Move> moves = chooseMoves(turn);
      int spent = 0;
      for (Move move : moves) {
        out.append(move.x()).append(' ').append(move.y()).append(' ').append(move.cost());
        out.append("\r\n");
        spent += move.cost();
      }
      System.err.printf(
          "%s: player %d, side %d: %d moves, %d points%n",
          NAME, turn.me(), turn.size(), moves.size(), spent);
    }
    System.out.print(out);
    System.out.flush();
  }
}
