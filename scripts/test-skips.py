#!/usr/bin/env python3
"""Lists every test that skipped, by name and with its reason, from the GoogleTest XML
reports the test programs wrote (one a ctest test, in the folders given; one that does not
exist holds none), so a skip inside a suite that ctest counts as passed still shows.

    scripts/test-skips.py REPORTS... [--allowed FILE]

With --allowed, the run fails (status 1) on any skip the file does not name: one test a
line, its full name (Suite.Test) and then why it cannot run on a CI machine; '#' starts a
comment. An entry without its reason is an error too.
"""
import argparse
import pathlib
import sys
import xml.etree.ElementTree as ElementTree


def reason_of(skipped):
    """The message given to the skip, without the file:line and "Skipped" lines before it."""
    lines = (skipped.text or skipped.get("message") or "").splitlines()
    while lines and (lines[0] == "Skipped" or lines[0].rpartition(":")[2].isdigit()):
        lines = lines[1:]
    return " ".join(line.strip() for line in lines if line.strip()) or "(no reason given)"


def skips_in(folders):
    skips = {}
    reports = sorted(report for folder in folders for report in pathlib.Path(folder).glob("*.xml"))
    for report in reports:
        try:
            root = ElementTree.parse(report).getroot()
        except ElementTree.ParseError as error:
            # A program that died while writing leaves a cut report; its test failed.
            print(f"unreadable test report {report.name}: {error}", file=sys.stderr)
            continue
        for case in root.iter("testcase"):
            skipped = case.find("skipped")
            if case.get("result") == "skipped" or skipped is not None:
                name = f"{case.get('classname')}.{case.get('name')}"
                skips[name] = reason_of(skipped) if skipped is not None else "(no reason given)"
    return skips


def allowed_in(path):
    allowed, errors = {}, []
    for number, line in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name, _, reason = line.partition(" ")
        if not reason.strip():
            errors.append(f"{path}:{number}: {name} has no reason")
        allowed[name] = reason.strip()
    return allowed, errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reports", nargs="+")
    parser.add_argument("--allowed")
    args = parser.parse_args()

    skips = skips_in(args.reports)
    allowed, errors = allowed_in(args.allowed) if args.allowed else ({}, [])
    print(f"== skipped tests: {len(skips)}")
    for name, reason in sorted(skips.items()):
        print(f"  {name}: {reason}")
    if not args.allowed:
        return 0
    refused = sorted(name for name in skips if name not in allowed)
    for name in refused:
        errors.append(f"{name} skipped, and {args.allowed} does not allow it to")
    for error in errors:
        print(f"== {error}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
