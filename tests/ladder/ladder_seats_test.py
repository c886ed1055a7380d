#!/usr/bin/env python3
"""The ladder's groups of more than two seats: each set one start of one group
from every rotation of its seats, read back with Python's own sqlite3; the
standings against the records, merge of the export against the standings;
and a damaged record refused by play as by standings, the file unchanged.

  ladder_seats_test.py MORVAK_HOST PLAYER_SIMPLE PLAYER_RANDOM WORK_DIR
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys

from checks import check, connector, finish, runner

HOST, SIMPLE, RANDOM, WORK = sys.argv[1:5]


run = runner(HOST, WORK)
connect = connector(WORK)


def games(db):
    """Each game: its group in ascending ids, set key, rotation, seed, record."""
    with connect(db) as c:
        rows = c.execute('SELECT low, high, members, pairSet, rotation, seed, record '
                         'FROM games ORDER BY id').fetchall()
    out = []
    for low, high, members, pair_set, rotation, seed, record in rows:
        middle = [int(m) for m in members.split(',')] if members else []
        out.append(([low, *middle, high], (low, high, pair_set), rotation, seed,
                    json.loads(record)))
    return out


def labels(db):
    with connect(db) as c:
        return {i: (n if v == 1 else f'{n}#{v}')
                for i, n, v in c.execute('SELECT id, name, version FROM bots')}


def totals(db):
    """Each version's games, wins, losses, draws from the records alone: a win
    is the best rank alone, a draw the best rank shared."""
    named = labels(db)
    count = {label: [0, 0, 0, 0] for label in named.values()}
    for *_, record in games(db):
        ranks = [s['rank'] for s in record['seats']]
        best = ranks.count(1)
        for seat in record['seats']:
            row = count[named[seat['program']]]
            row[0] += 1
            if seat['rank'] == 1 and best == 1:
                row[1] += 1
            elif seat['rank'] == 1:
                row[3] += 1
            else:
                row[2] += 1
    return count


def standings(db):
    """The standings' rows: label -> (elo, games, wins, losses, draws)."""
    rows = {}
    for line in run('standings', db).stdout.splitlines()[2:]:
        words = line.split()
        w, l, d = map(int, words[5].split('-'))
        rows[words[1]] = (float(words[2]), int(words[4]), w, l, d)
    return rows


def merged_against_standings(db, what):
    """merge of the export has the standings' ratings and games."""
    run('export', db, 'r.jsonl')
    merged = subprocess.run([HOST, 'merge', os.path.join(WORK, 'r.jsonl')],
                            capture_output=True, text=True)
    check(merged.returncode == 0, f'{what}: merge reads the export: {merged.stderr}')
    table = standings(db)
    ratings = {}
    for line in merged.stdout.split('rating')[-1].splitlines()[1:]:
        words = line.split()
        if len(words) >= 2:
            ratings[words[0]] = float(words[1])
    check(ratings == {label: row[0] for label, row in table.items()},
          f'{what}: merge ratings {ratings} equal the standings {table}')
    played = {}
    for line in merged.stdout.splitlines():
        words = line.split()
        if words and words[0] in table and len(words) > 4 and words[1].isdigit():
            played.setdefault(words[0], int(words[1]))
    check(played == {label: row[1] for label, row in table.items()},
          f'{what}: merge games {played} equal the standings')
    return merged.stdout


def copy_db(source, target):
    """A copy made by SQLite itself, with what is still in the source's log."""
    for suffix in ('', '-wal', '-shm'):
        if os.path.exists(os.path.join(WORK, target + suffix)):
            os.remove(os.path.join(WORK, target + suffix))
    with connect(source) as a, connect(target) as b:
        a.backup(b)
    b.close()
    a.close()


def contents(path):
    with sqlite3.connect(path) as c:
        return '\n'.join(c.iterdump()) + str(c.execute('PRAGMA user_version').fetchone())


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)

run('init', 'g.db')
run('add', 'g.db', 'simple', SIMPLE)
run('add', 'g.db', 'random', RANDOM)
run('add', 'g.db', 'also', f'{RANDOM} --spare')
run('add', 'g.db', 'more', f'{RANDOM} --more')
run('play', 'g.db', '--seats', '3', '--games', '12', '--no-sandbox')
run('play', 'g.db', '--seats', '3', '--games', '6', '--jobs', '2', '--no-sandbox')
with connect('g.db') as c:
    seed = int(c.execute("SELECT value FROM settings WHERE key = 'seed'").fetchone()[0])
    check(c.execute('SELECT count(*) FROM claims').fetchone()[0] == 0, 'no claims left')

played = games('g.db')
check(len(played) == 18, f'18 games, {len(played)} played')
sets = {}
for group, key, rotation, game_seed, record in played:
    seats = [s['program'] for s in record['seats']]
    check(len(group) == 3 and group == sorted(set(group)), f'a group of three: {group}')
    check(seats == group[rotation:] + group[:rotation], f'seats {seats} as rotation {rotation}')
    check(game_seed == seed + key[2] == record['seed'], 'seed of the set')
    sets.setdefault(key, []).append((tuple(group), rotation))
for key, entries in sets.items():
    check(len({group for group, _ in entries}) == 1, f'set {key}: one group')
    check(sorted(rotation for _, rotation in entries) == [0, 1, 2], f'set {key}: every rotation')
# Each set starts with a version of the fewest games so far: in the games of
# the one process alone, as two playing at once write a set's rotations in
# any order.
counts = {}
for group, _, rotation, _, _ in played[:12]:
    if rotation == 0:
        fewest = min(counts.get(bot, 0) for bot in (1, 2, 3, 4))
        check(min(counts.get(bot, 0) for bot in group) == fewest, f'group {group} with {counts}')
    for bot in group:
        counts[bot] = counts.get(bot, 0) + 1
check(len(counts) == 4, 'every version played')

table = standings('g.db')
for label, row in totals('g.db').items():
    check(table[label][1:] == tuple(row), f'standings of {label}: {table[label]} for {row}')
summary = merged_against_standings('g.db', 'groups of three')
check('18 games in 6 sets' in summary, 'every set whole: ' + summary.splitlines()[0])

# Pairs beside the groups: one stream still, the same ratings.
run('play', 'g.db', '--seats', '2', '--games', '4', '--no-sandbox')
check(len(games('g.db')) == 22, '22 games with pairs')
merged_against_standings('g.db', 'groups and pairs')

# The sandbox by default, as for pairs.
result = run('play', 'g.db', '--seats', '4', '--games', '4', expect=None)
check(result.returncode == 0 or 'sandbox' in result.stderr, 'sandboxed play: ' + result.stderr)
if result.returncode == 0:
    check(all(len(group) == 4 for group, *_ in games('g.db')[-4:]), 'groups of four')

# Refused: one line, a non-zero exit, the file as it was.
copy_db('g.db', 'bad.db')
with connect('bad.db') as c:
    first = c.execute('SELECT min(id) FROM games').fetchone()[0]
    other = c.execute("SELECT id, record FROM games WHERE members != '' ORDER BY id DESC"
                      ).fetchone()
record = json.loads(other[1])
record['seats'][0]['program'], record['seats'][1]['program'] = (
    record['seats'][1]['program'], record['seats'][0]['program'])
damages = [
    ('UPDATE games SET record = ? WHERE id = ?', ('{"game": 1}', first), f'game {first} '),
    ('UPDATE games SET record = ? WHERE id = ?', (json.dumps(record), other[0]),
     f'game {other[0]} of the ladder: its seats are not its bots'),
]
for sql, values, said in damages:
    copy_db('g.db', 'bad.db')
    with connect('bad.db') as c:
        c.execute(sql, values)
    c.close()
    for words in (['play', 'bad.db', '--games', '2', '--seats', '3', '--no-sandbox'],
                  ['play', 'bad.db', '--games', '2', '--jobs', '2', '--no-sandbox'],
                  ['standings', 'bad.db']):
        kept = contents(os.path.join(WORK, 'bad.db'))
        result = run(*words, expect=None)
        lines = result.stderr.splitlines()
        check(result.returncode != 0 and len(lines) == 1 and said in lines[0],
              f'{words}: exit {result.returncode}, {lines}')
        check(contents(os.path.join(WORK, 'bad.db')) == kept, f'{words}: the file unchanged')
for words, said in [
    (['play', 'g.db', '--seats', '1'], '--seats 1: out of range (2 to 10)'),
    (['play', 'g.db', '--seats', '11'], '--seats 11'),
    (['play', 'g.db', '--seats', '5', '--games', '1', '--no-sandbox'],
     'fewer than 5 bots that are not retired'),
]:
    kept = contents(os.path.join(WORK, 'g.db'))
    result = run(*words, expect=None)
    lines = result.stderr.splitlines()
    check(result.returncode != 0 and len(lines) == 1 and said in lines[0],
          f'{words}: exit {result.returncode}, {lines}')
    check(contents(os.path.join(WORK, 'g.db')) == kept, f'{words}: the file unchanged')

finish('ladder seats')
