#!/usr/bin/env python3
"""The ladder end to end: its database read with Python's own sqlite3, its
standings against the records in it and against merge of its export, and
every refusal one line, a non-zero exit and the file unchanged.

  ladder_test.py MORVAK_HOST PLAYER_SIMPLE PLAYER_RANDOM WORK_DIR
"""
import hashlib
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

from checks import check, connector, finish, runner

HOST, SIMPLE, RANDOM, WORK = sys.argv[1:5]


run = runner(HOST, WORK)
connect = connector(WORK)


def records(db):
    with connect(db) as c:
        return [(row[0], row[1], row[2], row[3], row[4], row[5], json.loads(row[6]))
                for row in c.execute('SELECT id, low, high, pairSet, rotation, seed, record '
                                     'FROM games ORDER BY id')]


def totals(db):
    """Each version's games, wins, losses from the records alone (a win: the better rank)."""
    with connect(db) as c:
        labels = {i: (n if v == 1 else f'{n}#{v}')
                  for i, n, v in c.execute('SELECT id, name, version FROM bots')}
    count = {label: [0, 0, 0, 0] for label in labels.values()}
    for *_, record in records(db):
        a, b = record['seats']
        for me, other in ((a, b), (b, a)):
            row = count[labels[me['program']]]
            row[0] += 1
            row[1] += me['rank'] < other['rank']
            row[2] += me['rank'] > other['rank']
            row[3] += me['rank'] == other['rank']
    return count


def standings(db):
    """The standings' rows: label -> (elo, games, wins, losses, draws)."""
    rows = {}
    for line in run('standings', db).stdout.splitlines()[2:]:
        words = line.split()
        w, l, d = map(int, words[5].split('-'))
        rows[words[1]] = (float(words[2]), int(words[4]), w, l, d)
    return rows


def digest(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def contents(path):
    """What a database holds (its schema version and every row), or a plain file's bytes."""
    try:
        with sqlite3.connect(path) as c:
            dump = '\n'.join(c.iterdump())
            return dump + str(c.execute('PRAGMA user_version').fetchone())
    except sqlite3.DatabaseError:
        return digest(path)


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)

# A ladder of three bots, a new version of one, and games between them.
run('init', 'l.db')
run('add', 'l.db', 'simple', SIMPLE)
run('add', 'l.db', 'random', RANDOM)
run('add', 'l.db', 'also', f'{RANDOM} --spare')
run('play', 'l.db', '--games', '12', '--no-sandbox')
with connect('l.db') as c:
    check(c.execute('PRAGMA journal_mode').fetchone()[0] == 'wal', 'WAL mode')
    check(c.execute('PRAGMA user_version').fetchone()[0] == 3, 'schema version 3')
    seed = int(c.execute("SELECT value FROM settings WHERE key = 'seed'").fetchone()[0])
    check(c.execute('SELECT digest FROM bots WHERE name = ?', ('simple',)).fetchone()[0]
          == digest(SIMPLE), 'digest of the program file')
games = records('l.db')
check(len(games) == 12, f'12 games, {len(games)} played')
for _, low, high, pair_set, rotation, game_seed, record in games:
    seats = [s['program'] for s in record['seats']]
    check(seats == ([low, high] if rotation == 0 else [high, low]), 'seats as the slot says')
    check(game_seed == seed + pair_set == record['seed'], 'seed of the pair set')
# Twelve games between three bots: each set whole, each bot in 8, each pair in 4.
slots = {(low, high, s): 0 for _, low, high, s, *_ in games}
for _, low, high, s, *_ in games:
    slots[(low, high, s)] += 1
check(all(n == 2 for n in slots.values()), 'every set both seats')
# Each set starts with a bot of the fewest games so far.
played = {}
for _, low, high, _, rotation, _, _ in games:
    if rotation == 0:
        fewest = min(played.get(bot, 0) for bot in (1, 2, 3))
        check(min(played.get(low, 0), played.get(high, 0)) == fewest,
              f'set of {low} and {high} with {played}')
    for bot in (low, high):
        played[bot] = played.get(bot, 0) + 1
check(len(played) == 3, 'every bot played')
count = totals('l.db')

table = standings('l.db')
for label, (games_, wins, losses, draws) in count.items():
    check(table[label][1:] == (games_, wins, losses, draws), f'standings of {label}')

# The sandbox by default: programs are other people's.
result = run('play', 'l.db', '--games', '2', expect=None)
check(result.returncode == 0 or 'sandbox' in result.stderr, 'sandboxed play: ' + result.stderr)
if result.returncode != 0:
    print('the sandbox is not to be had here:', result.stderr.strip())
    run('play', 'l.db', '--games', '2', '--no-sandbox')

# A second version: the first retired, its games kept, only the new one plays.
first = totals('l.db')['simple'][0]
run('add', 'l.db', 'simple', SIMPLE)
run('play', 'l.db', '--games', '4', '--no-sandbox')
with connect('l.db') as c:
    check(c.execute("SELECT retired FROM bots WHERE name = 'simple' ORDER BY version")
          .fetchall() == [(1,), (0,)], 'the old version retired')
count = totals('l.db')
# The new version has the fewest games: it plays every one of the next.
check(count['simple'][0] == first and count['simple#2'][0] == 4, f'games after a version {count}')

# The export merges to the same ratings and games as the standings.
run('export', 'l.db', 'r.jsonl')
merged = subprocess.run([HOST, 'merge', '--partial', os.path.join(WORK, 'r.jsonl')],
                        capture_output=True, text=True)
check(merged.returncode == 0, 'merge reads the export: ' + merged.stderr)
table = standings('l.db')
ratings = {}
for line in merged.stdout.split('rating')[-1].splitlines()[1:]:
    words = line.split()
    if len(words) >= 2:
        ratings[words[0]] = float(words[1])
check(ratings == {label: row[0] for label, row in table.items()},
      f'merge ratings {ratings} equal the standings {table}')
for line in merged.stdout.splitlines():
    words = line.split()
    if words and words[0] in table and len(words) > 4 and words[1].isdigit():
        check(int(words[1]) == table[words[0]][1], f'merge games of {words[0]}')

# Several processes: every game once, no claim left.
run('play', 'l.db', '--games', '9', '--jobs', '3', '--no-sandbox')
with connect('l.db') as c:
    check(c.execute('SELECT count(*) FROM games').fetchone()[0] == 27, '27 games after --jobs')
    check(c.execute('SELECT count(*) FROM claims').fetchone()[0] == 0, 'no claims left')

# Killed in the middle of a game: nothing half-written, and that game played next.
play = subprocess.Popen([HOST, 'ladder', 'play', 'l.db', '--until', 'TERM', '--no-sandbox'],
                        cwd=WORK, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
claim = None
with connect('l.db') as c:
    while claim is None and play.poll() is None:
        claim = c.execute('SELECT low, high, pairSet, rotation FROM claims '
                          'WHERE pid = ?', (play.pid,)).fetchone()
        if claim is None:
            time.sleep(0.01)
play.send_signal(signal.SIGKILL)
play.wait()
check(claim is not None, 'a game claimed while it is played')
before = len(records('l.db'))
with connect('l.db') as c:
    check(c.execute('PRAGMA integrity_check').fetchone()[0] == 'ok', 'integrity after kill -9')
    left = c.execute('SELECT low, high, pairSet, rotation FROM claims').fetchall()
run('play', 'l.db', '--games', str(len(left)), '--no-sandbox')
with connect('l.db') as c:
    for slot in left:
        check(c.execute('SELECT count(*) FROM games WHERE low = ? AND high = ? AND pairSet = ? '
                        'AND rotation = ?', slot).fetchone()[0] == 1, f'{slot} played again')
    check(c.execute('SELECT count(*) FROM claims').fetchone()[0] == 0, 'no claims after')
check(len(records('l.db')) == before + len(left), 'the killed games played once')

# --until TERM: the signal it waits for ends it with 0, its game in play dropped.
games_before = len(records('l.db'))
play = subprocess.Popen([HOST, 'ladder', 'play', 'l.db', '--until', 'TERM', '--no-sandbox'],
                        cwd=WORK, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
play.stdout.readline()  # its first game, written
play.send_signal(signal.SIGTERM)
check(play.wait() == 0, '--until TERM ends with 0 on TERM')
with connect('l.db') as c:
    check(c.execute('SELECT count(*) FROM claims').fetchone()[0] == 0, 'no claim after TERM')
check(len(records('l.db')) > games_before, 'its games kept')

# An older schema is brought up to date.
run('init', 'old.db')
with connect('old.db') as c:
    c.execute('DROP TABLE claims')
    c.execute('DROP INDEX IF EXISTS games_played')
    c.execute('ALTER TABLE games DROP COLUMN members')
    c.execute('PRAGMA user_version = 1')
run('add', 'old.db', 'simple', SIMPLE)
with connect('old.db') as c:
    check(c.execute('PRAGMA user_version').fetchone()[0] == 3, 'migrated to 3')

# Refusals: one line, a non-zero exit, the file as it was.
run('init', 'new.db')
with connect('new.db') as c:
    c.execute('PRAGMA user_version = 99')
os.symlink('l.db', os.path.join(WORK, 'link.db'))
os.mkfifo(os.path.join(WORK, 'fifo.db'))
with open(os.path.join(WORK, 'text.db'), 'w') as f:
    f.write('not a database at all, but long enough to be read as one' * 20)
with sqlite3.connect(os.path.join(WORK, 'other.db')) as c:
    c.execute('CREATE TABLE t(x)')
cases = [
    (['standings', 'link.db'], 'symbolic link'),
    (['play', 'fifo.db', '--games', '1'], 'FIFO'),
    (['add', 'new.db', 'x', SIMPLE], 'newer'),
    (['standings', 'text.db'], 'not a ladder'),
    (['standings', 'other.db'], 'not a ladder'),
    (['standings', 'missing.db'], 'No such file'),
    (['init', 'l.db'], 'exists already'),
    (['add', 'l.db', 'a#b', SIMPLE], 'NAME'),
    (['add', 'l.db', 'x', 'no-such-program-here'], 'no-such-program'),
    (['retire', 'l.db', 'nobody'], 'nobody'),
    (['play', 'l.db', '--games', '0'], '--games'),
]
for words, said in cases:
    target = os.path.join(WORK, words[1])
    kept = contents(target) if os.path.isfile(target) and not os.path.islink(target) else None
    result = run(*words, expect=None)
    lines = result.stderr.splitlines()
    check(result.returncode != 0 and len(lines) == 1 and said in lines[0],
          f'{words}: exit {result.returncode}, {lines}')
    if kept:
        check(contents(target) == kept, f'{words}: the file unchanged')

# Locked by a writer: the command waits a little, then says so.
holder = sqlite3.connect(os.path.join(WORK, 'l.db'), isolation_level=None)
holder.execute('BEGIN EXCLUSIVE')
result = run('add', 'l.db', 'late', SIMPLE, expect=None)
holder.execute('ROLLBACK')
lines = result.stderr.splitlines()
check(result.returncode != 0 and len(lines) == 1 and 'locked' in lines[0],
      f'locked: {result.returncode} {lines} {result.stdout}')
with connect('l.db') as c:
    check(c.execute("SELECT count(*) FROM bots WHERE name = 'late'").fetchone()[0] == 0,
          'nothing added while locked')

# A full disk: as root, on a small file system of the test's own.
full = os.path.join(WORK, 'full')
os.mkdir(full)
if os.geteuid() == 0 and subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=256k,mode=755', 'tmpfs', full],
                                        capture_output=True).returncode == 0:
    try:
        run('init', 'full/l.db')
        run('add', 'full/l.db', 'simple', SIMPLE)
        run('add', 'full/l.db', 'random', RANDOM)
        # The replays fill it: the game that finds it full is not written.
        result = run('play', 'full/l.db', '--games', '50', '--no-sandbox', expect=1)
        lines = result.stderr.splitlines()
        check(len(lines) == 1 and ('full' in lines[0] or 'No space' in lines[0]), f'full: {lines}')
        kept = contents(os.path.join(full, 'l.db'))
        with open(os.path.join(full, 'fill'), 'wb') as f:
            try:
                f.write(b'\0' * (1 << 20))
            except OSError:
                pass
        result = run('add', 'full/l.db', 'late', SIMPLE, expect=None)
        lines = result.stderr.splitlines()
        check(result.returncode != 0 and len(lines) == 1 and 'full' in lines[0],
              f'add on a full disk: {lines}')
        os.remove(os.path.join(full, 'fill'))
        check(contents(os.path.join(full, 'l.db')) == kept, 'nothing changed on a full disk')
        c = connect('full/l.db')
        check(c.execute('PRAGMA integrity_check').fetchone()[0] == 'ok', 'whole after full')
        check(c.execute('SELECT count(*) FROM claims').fetchone()[0] == 0, 'no claim left')
        c.close()
    finally:
        subprocess.run(['umount', '--lazy', full])
else:
    print('no full disk to try: not root, or no tmpfs to mount')

# Too few bots to play.
run('init', 'one.db')
run('add', 'one.db', 'simple', SIMPLE)
result = run('play', 'one.db', '--games', '1', expect=None)
check(result.returncode != 0 and 'fewer than two' in result.stderr, 'one bot refused')

finish('ladder')
