#!/usr/bin/env python3
"""Says what a test run could not run, and why: which containment modes ran,
and every skipped test with its reason, from ctest's JUnit file.

    test_report.py RESULTS.xml [MODE...]

Each MODE named (default, user-namespace, subreaper, sandbox) must have run,
none of its tests skipped for want of the mode ("MODE mode skipped: why"),
or the exit status is 1: CI names the modes its machine gives.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

# A containment test's mode, from its name: the parameter of the tests run in
# every mode, or the sandbox's own suite.
MODES = {"Default": "default", "UserNamespace": "user-namespace",
         "Subreaper": "subreaper", "Sandbox": "sandbox"}


def ModeOf(name):
    if name.startswith("HostSandbox."):
        return "sandbox"
    found = re.search(r"/(\w+)(\s+#.*)?$", name)
    return MODES.get(found.group(1)) if found else None


def Reason(output):
    """The line saying why: GoogleTest's message after "Skipped", else a
    script's line that says "skipped", else its last line."""
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    for at, line in enumerate(lines):
        if line.endswith(": Skipped") and at + 1 < len(lines):
            return lines[at + 1]
    for line in lines:
        if "skipped" in line.lower() and not line.startswith("[  SKIPPED ]"):
            return line
    return lines[-1] if lines else "no reason given"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip())
    required = sys.argv[2:]
    unknown = [mode for mode in required if mode not in MODES.values()]
    if unknown:
        sys.exit("test_report: no such containment mode: " + " ".join(unknown))
    try:
        cases = ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        sys.exit(f"test_report: cannot read {sys.argv[1]}: {error}")
    ran = {mode: 0 for mode in MODES.values()}
    failed = {mode: 0 for mode in MODES.values()}
    skipped = {mode: [] for mode in MODES.values()}
    others = []
    for case in cases:
        name = case.get("name", "").split("  # GetParam()")[0]
        mode = ModeOf(name)
        if case.get("status") == "notrun":
            reason = Reason(case.findtext("system-out") or "")
            # The machine cannot give the mode; any other skip is the test's own.
            given = re.match(r"([a-z-]+) mode skipped: (.*)", reason)
            if given and given.group(1) in skipped:
                skipped[given.group(1)].append(given.group(2))
            else:
                others.append(f"{name}: {reason}")
        elif mode:
            ran[mode] += 1
            failed[mode] += case.get("status") == "fail"

    parts = []
    for mode in MODES.values():
        if skipped[mode]:
            reasons = sorted(set(skipped[mode]))
            count = len(skipped[mode])
            parts.append(f"{mode} skipped ({count} test{'s' * (count != 1)}: {'; '.join(reasons)})")
        elif failed[mode]:
            parts.append(f"{mode} ran ({failed[mode]} of {ran[mode]} failed)")
        elif ran[mode]:
            parts.append(f"{mode} ran")
    print("containment modes: " + (", ".join(parts) if parts else "no containment tests ran"))
    for line in others:
        print("skipped " + line)

    missing = [mode for mode in required if skipped[mode] or not ran[mode]]
    if missing:
        print("test_report: these modes must run here: " + " ".join(missing))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
