#!/usr/bin/env python3
"""Compiles every source of a build tree configured without unity batches on its own,
syntax only, and fails on any error or warning: a source that uses a name without
including what declares it compiles in a batch after a file that does, so the batched
build CI makes cannot see it.

    scripts/check-sources-alone.py BUILD [--built-by TARGET...] [--jobs N]

BUILD is the tree (its compile_commands.json). Sources the tree's TARGETs compile (ninja
builds them before this runs) have been compiled alone already and are left out. The
compiler runs through ccache when there is one, which keeps syntax-only results too, so a
run after a small change checks little more than what changed. It compiles as many
sources at once as it may use cores, or N.
"""
import argparse
import concurrent.futures
import json
import os
import pathlib
import shlex
import shutil
import subprocess
import sys
import time


def output_of(arguments):
    return arguments[arguments.index("-o") + 1] if "-o" in arguments else None


def compiled_by(build, targets):
    """The objects ninja's commands for the targets write."""
    if not targets:
        return set()
    listing = subprocess.run(["ninja", "-C", build, "-t", "commands", *targets],
                             check=True, capture_output=True, text=True).stdout
    return {output_of(shlex.split(line)) for line in listing.splitlines() if " -c " in line}


def syntax_only(entry, launcher):
    arguments = shlex.split(entry["command"])
    at = arguments.index("-o")
    del arguments[at:at + 2]
    arguments = launcher + [a for a in arguments if a != "-c"] + ["-fsyntax-only", "-Werror"]
    result = subprocess.run(arguments, cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], result.returncode, result.stdout + result.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--built-by", nargs="*", default=[])
    parser.add_argument("--jobs", type=int)
    args = parser.parse_args()

    began = time.monotonic()
    build = pathlib.Path(args.build).resolve()
    done = compiled_by(str(build), args.built_by)
    entries = [entry for entry in json.loads((build / "compile_commands.json").read_text())
               # Generated sources (Qt's meta-object code) are no one's to fix.
               if not pathlib.Path(entry["file"]).resolve().is_relative_to(build)
               and output_of(shlex.split(entry["command"])) not in done]
    launcher = [shutil.which("ccache")] if shutil.which("ccache") else []
    jobs = args.jobs or len(os.sched_getaffinity(0))
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for source, status, output in pool.map(lambda e: syntax_only(e, launcher), entries):
            if status != 0:
                failed += 1
                print(f"== {source} does not compile on its own:\n{output}", flush=True)
    built = f" ({len(done)} more were built by {' '.join(args.built_by)})" if done else ""
    print(f"{len(entries) - failed} of {len(entries)} sources compile on their own{built},"
          f" checked in {time.monotonic() - began:.0f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
