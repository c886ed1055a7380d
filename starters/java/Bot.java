import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.List;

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

  /** The turn as the host wrote it: who we are and the board, board[y][x], changed by take. */
  record Turn(int me, int size, Cell[][] board) {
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
    in.readLine(); // round R of T
    in.readLine(); // players P
    Cell[][] board = new Cell[size][size];
    for (int y = 0; y < size; y++) {
      line = in.readLine();
      String[] cells = line == null ? new String[0] : line.trim().split("\\s+");
      if (cells.length != size) {
        throw new IllegalArgumentException("row " + y + " is not " + size + " cells: " + line);
      }
      for (int x = 0; x < size; x++) board[y][x] = Cell.parse(cells[x]);
    }
    return new Turn(me, size, board);
  }

  /** Steps from every cell to the nearest opponent's cell. */
  static int[][] distances(Turn turn) {
    int[][] steps = new int[turn.size()][turn.size()];
    ArrayDeque<int[]> queue = new ArrayDeque<>();
    for (int y = 0; y < turn.size(); y++) {
      for (int x = 0; x < turn.size(); x++) {
        steps[y][x] = turn.isOpponent(x, y) ? 0 : 2 * turn.size();
        if (steps[y][x] == 0) queue.add(new int[] {x, y});
      }
    }
    while (!queue.isEmpty()) {
      int[] at = queue.poll();
      for (int[] next : turn.neighbours(at[0], at[1])) {
        if (steps[next[1]][next[0]] > steps[at[1]][at[0]] + 1) {
          steps[next[1]][next[0]] = steps[at[1]][at[0]] + 1;
          queue.add(next);
        }
      }
    }
    return steps;
  }

  /**
   * The strategy: an opponent's cell when one is in reach, else the empty cell nearest an
   * opponent, until the points run out. Taking a seat's base puts it out of the game; its
   * upper-case cells lead there.
   */
  static List<Move> chooseMoves(Turn turn) {
    int[][] steps = distances(turn);
    List<Move> moves = new ArrayList<>();
    int points = POINTS;
    while (points > 0) {
      Move best = null;
      int bestValue = Integer.MIN_VALUE;
      for (int y = 0; y < turn.size(); y++) {
        for (int x = 0; x < turn.size(); x++) {
          if (!turn.allowed(x, y, points)) continue;
          int value = (turn.isOpponent(x, y) ? 10000 : 0) - steps[y][x];
          if (value > bestValue) {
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
