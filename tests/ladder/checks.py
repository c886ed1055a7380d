"""What the ladder's test scripts share: checks that are counted, not
raised, so that one run reports every failure; and the ladder's commands
run in a folder of the script's."""
import os
import sqlite3
import subprocess
import sys

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print('FAIL:', what)


def runner(host, work):
    """`run(*words, expect=0)`: `host ladder WORDS` in `work`, its exit checked."""
    def run(*words, expect=0):
        result = subprocess.run([host, 'ladder', *words], capture_output=True, text=True,
                                cwd=work)
        if expect is not None and result.returncode != expect:
            print(result.stdout, result.stderr)
            check(False, f'ladder {" ".join(words)}: exit {result.returncode}, not {expect}')
        return result
    return run


def connector(work):
    """`connect(path)`: Python's own sqlite3 on a file of `work`."""
    return lambda path: sqlite3.connect(os.path.join(work, path))


def finish(name):
    """Exits 1 when a check failed, else says every one passed."""
    if failures:
        print(f'{len(failures)} checks failed')
        sys.exit(1)
    print(f'{name}: every check passed')
