#!/usr/bin/env python3
"""Two ladder play workers against one PostgreSQL database: a cluster of the
test's own (a temporary folder, an ordinary user, a socket of its own), 200
games between them with no slot played twice, and a worker killed with
kill -9 in the middle of a game losing nothing: its game is taken over once
its lease runs out, and written once. Read back with psql. Skipped (77),
saying why, where no PostgreSQL server can start.

  ladder_pg_test.py MORVAK_HOST PLAYER_SIMPLE PLAYER_RANDOM
"""
import glob
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from checks import check, finish, runner

HOST, SIMPLE, RANDOM = sys.argv[1:4]


def skip(why):
    print('PostgreSQL ladder test skipped:', why)
    sys.exit(77)


binaries = sorted(glob.glob('/usr/lib/postgresql/*/bin/initdb'))
initdb = binaries[-1] if binaries else shutil.which('initdb')
if not initdb:
    skip('no initdb (apt-get install postgresql)')
bin_dir = os.path.dirname(initdb)
psql_program = shutil.which('psql') or os.path.join(bin_dir, 'psql')

# The server refuses to run as root: as root it runs as nobody.
as_user = []
folder = tempfile.mkdtemp(prefix='morvak-pg-')
os.chmod(folder, 0o755)
data, sockets = os.path.join(folder, 'data'), os.path.join(folder, 'sockets')
for path in (data, sockets):
    os.mkdir(path, 0o700)
if os.geteuid() == 0:
    nobody = pwd.getpwnam('nobody')
    for path in (data, sockets):
        os.chown(path, nobody.pw_uid, nobody.pw_gid)
    as_user = ['setpriv', f'--reuid={nobody.pw_uid}', f'--regid={nobody.pw_gid}',
               '--clear-groups']
port = str(20000 + os.getpid() % 20000)


def server(*words):
    return subprocess.run(as_user + [os.path.join(bin_dir, 'pg_ctl'), '-D', data, *words],
                          capture_output=True, text=True, cwd='/')


made = subprocess.run(as_user + [initdb, '-D', data, '-U', 'ladder', '--auth=trust'],
                      capture_output=True, text=True, cwd='/')
if made.returncode != 0:
    shutil.rmtree(folder, ignore_errors=True)
    skip('initdb failed: ' + made.stderr.strip().splitlines()[-1])
started = server('-o', f"-p {port} -k {sockets} -c listen_addresses=''",
                 '-l', os.path.join(sockets, 'log'), '-w', 'start')
if started.returncode != 0:
    shutil.rmtree(folder, ignore_errors=True)
    skip('the server did not start: ' + (started.stderr.strip() or started.stdout.strip()))
URL = f'postgresql:///postgres?host={sockets}&port={port}&user=ladder'


ladder = runner(HOST, folder)


def psql(query):
    result = subprocess.run([psql_program, URL, '-Atc', query], capture_output=True, text=True)
    check(result.returncode == 0, f'psql {query}: {result.stderr}')
    return [line.split('|') for line in result.stdout.splitlines()]


def worker(*words):
    return subprocess.Popen([HOST, 'ladder', 'play', URL, '--no-sandbox', *words], cwd=folder,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


try:
    ladder('init', URL)
    check('holds a ladder' in ladder('init', URL, expect=2).stderr, 'a second init refused')
    ladder('add', URL, 'simple', SIMPLE)
    ladder('add', URL, 'random', RANDOM)
    ladder('add', URL, 'other', f'{RANDOM} --other')

    # Two workers, 100 games each: 200 games, each slot once, no claim left.
    workers = [worker('--games', '100') for _ in range(2)]
    for process in workers:
        check(process.wait() == 0, 'a worker ended with ' + process.stderr.read())
    check(psql('SELECT count(*), count(DISTINCT (low, high, pairSet, rotation)) FROM games')
          == [['200', '200']], '200 games, none twice')
    check(psql('SELECT count(*) FROM claims') == [['0']], 'no claims after the workers')
    check(psql('SELECT count(*) FROM games g WHERE NOT EXISTS '
               '(SELECT 1 FROM replays r WHERE r.name = g.replay)') == [['0']],
          'every game has its replay')

    # A worker killed in the middle of a game: its claim is taken over after its lease.
    # The claim it held when it died is read after the kill: a game can end,
    # and the next be claimed, between a read and the kill. A worker killed
    # between two games holds none, and is tried again.
    claim = []
    for attempt in range(5):
        killed = worker('--until', 'TERM', '--lease', '2')
        held = []
        while not held and killed.poll() is None:
            held = psql(f"SELECT 1 FROM claims WHERE worker LIKE '%:{killed.pid}'")
            if not held:
                time.sleep(0.02)
        killed.send_signal(signal.SIGKILL)
        killed.wait()
        claim = psql(f"SELECT low, high, pairSet, rotation FROM claims "
                     f"WHERE worker LIKE '%:{killed.pid}'")
        if claim:
            break
    check(len(claim) == 1, 'the killed worker held a claim')
    if claim:
        low, high, pair_set, rotation = claim[0]
        where = (f'low = {low} AND high = {high} AND pairSet = {pair_set} '
                 f'AND rotation = {rotation}')
        check(psql(f'SELECT count(*) FROM games WHERE {where}') == [['0']],
              'nothing of the killed game written')
        other = worker('--until', 'TERM')
        while psql(f'SELECT count(*) FROM games WHERE {where}') == [['0']]:
            if other.poll() is not None:
                check(False, f'the other worker ended: {other.returncode} ' + other.stderr.read())
                break
            time.sleep(0.05)
        other.send_signal(signal.SIGTERM)
        check(other.wait() == 0, '--until TERM ends with 0')
        check(psql(f'SELECT count(*) FROM games WHERE {where}') == [['1']],
              'the killed game played again, once')
    check(psql('SELECT count(*), count(DISTINCT (low, high, pairSet, rotation)) FROM games')[0][0]
          == psql('SELECT count(DISTINCT (low, high, pairSet, rotation)) FROM games')[0][0],
          'no game twice after the kill')
    check(psql('SELECT count(*) FROM claims') == [['0']], 'no claims at the end')

    # Groups of three from two workers: each set one group, each rotation once.
    # A pair's set the kill left half played is finished first, so the twelve
    # games are counted over the whole table.
    before = int(psql('SELECT count(*) FROM games')[0][0])
    ladder('add', URL, 'more', f'{RANDOM} --more')
    workers = [worker('--games', '6', '--seats', '3') for _ in range(2)]
    for process in workers:
        check(process.wait() == 0, 'a groups worker ended with ' + process.stderr.read())
    played = int(psql('SELECT count(*) FROM games')[0][0]) - before
    sets = psql("SELECT count(DISTINCT members), count(*), count(DISTINCT rotation) FROM games "
                "WHERE members != '' GROUP BY low, high, pairSet")
    check(played == 12 and sum(int(n) for _, n, _ in sets) >= 10 and
          all(groups == '1' and n == rotations and int(n) <= 3 for groups, n, rotations in sets),
          f'12 games, those in groups each set one group from distinct seats: {played} {sets}')
    check(psql('SELECT count(*) FROM claims') == [['0']], 'no claims after the groups')

    # The export merges, every game in it.
    ladder('export', URL, os.path.join(folder, 'r.jsonl'))
    merged = subprocess.run([HOST, 'merge', '--partial', os.path.join(folder, 'r.jsonl')],
                            capture_output=True, text=True)
    games = psql('SELECT count(*) FROM games')[0][0]
    check(merged.returncode == 0 and merged.stdout.startswith(f'{games} games'),
          f'merge of the export: {merged.stdout[:80]} {merged.stderr}')
finally:
    server('-m', 'immediate', '-w', 'stop')
    shutil.rmtree(folder, ignore_errors=True)

finish('PostgreSQL ladder')
