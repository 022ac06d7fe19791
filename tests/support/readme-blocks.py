#!/usr/bin/env python3
"""The README's examples as one shell script, so that a test runs them as
they stand and they cannot drift from what the programs do.

Usage: readme-blocks.py README.md SECTION

A fenced block takes part when the line before its fence is a mark:

    <!-- test: SECTIONS ACTION [PATH] -->

SECTIONS is a comma-separated list of the sections the block belongs to
(quick-start, cmake); ACTION is
    run       the block's commands, as they stand;
    run-x86   the same, where the host runs 32-bit Windows programs: the
              script calls `readme_runs_x86` (which the test defines) first
              and leaves the block out when it fails;
    file      the block is the text of the file PATH, written before what
              follows is run.
Prints the script, the blocks of SECTION in the README's order, each after a
comment naming its line. Ends with status 2, saying why, on a mark it cannot
read, a mark without a block after it, or a section with no block to run.
"""
import re
import shlex
import sys

MARK = re.compile(r"^<!-- test: (?P<sections>[a-z0-9,-]+) (?P<action>run|run-x86|file)(?: (?P<path>\S+))? -->$")


def fail(why):
    sys.stderr.write(f"readme-blocks.py: {why}\n")
    sys.exit(2)


def blocks(lines, readme):
    """(line number, sections, action, path, text) of every marked block."""
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("<!-- test:"):
            mark = MARK.match(line)
            if not mark:
                fail(f"{readme}:{i + 1}: a mark this script does not read: {line}")
            action, path = mark["action"], mark["path"]
            if (action == "file") != (path is not None):
                fail(f"{readme}:{i + 1}: `file` takes a path, and only `file` does: {line}")
            if i + 1 >= len(lines) or not lines[i + 1].startswith("```"):
                fail(f"{readme}:{i + 1}: no fenced block right after the mark")
            end = i + 2
            while end < len(lines) and lines[end] != "```":
                end += 1
            if end >= len(lines):
                fail(f"{readme}:{i + 2}: the block is never closed")
            yield i + 2, mark["sections"].split(","), action, path, "\n".join(lines[i + 2:end])
            i = end
        i += 1


def main():
    if len(sys.argv) != 3:
        fail("usage: readme-blocks.py README.md SECTION")
    readme, section = sys.argv[1], sys.argv[2]
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = []
    runs = 0
    for number, sections, action, path, text in blocks(lines, readme):
        if section not in sections:
            continue
        out.append(f"# {readme}, line {number}")
        if action == "file":
            if "README_BLOCK_END" in text:
                fail(f"{readme}:{number}: the block holds this script's own end mark")
            out.append(f"mkdir -p \"$(dirname {shlex.quote(path)})\"")
            out.append(f"cat >{shlex.quote(path)} <<'README_BLOCK_END'\n{text}\nREADME_BLOCK_END")
        elif action == "run-x86":
            out.append(f"if readme_runs_x86; then\n{text}\nfi")
            runs += 1
        else:
            out.append(text)
            runs += 1
    if runs == 0:
        fail(f"{readme}: no block to run in the section {section}")
    print("\n".join(out))


main()
