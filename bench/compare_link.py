#!/usr/bin/env python3
"""LINK's outputs from two builds, byte for byte, over bench-sized .def files.

Usage: compare_link.py BEFORE_BIN AFTER_BIN

Each .def (bench/report.py's, at 30,000 and 60,000 exports, and one of the
same size whose entries also name internal symbols, some of them shared,
forwarders and import names) is made into a library and an export file for
x86, x64, arm64, arm64x (with a native .def beside it) and, for x86 and x64,
a delay-load library, by both builds; every .lib and .exp must be the same
bytes. Prints one line per difference and exits 1 when there is any.
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report import make_def  # noqa: E402


def make_aliased_def(n, path):
    """`n` exports, mixing internal names (every seventh shared), forwarders
    and import names with plain ones."""
    lines = ["", f'LIBRARY "alias{n}.dll"', "", "EXPORTS"]
    for i in range(n):
        k = i % 6
        if k == 0:
            lines.append(f"    Alias{i}=Impl{i // 7}")
        elif k == 1:
            lines.append(f"    Fwd{i}=other.Target{i}")
        elif k == 2:
            lines.append(f"    _Named{i}@4 == Named{i}")
        elif k == 3:
            lines.append(f"    Data{i}=Store{i} DATA")
        else:
            lines.append(f"    Plain_{i}")
    with open(path, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def runs(defs):
    for d in defs:
        for machine in ("x86", "x64", "arm64"):
            yield f"{os.path.basename(d)} {machine}", [f"-machine:{machine}", f"-def:{d}"]
        for machine in ("x86", "x64"):
            yield f"{os.path.basename(d)} {machine} -delaylib", [f"-machine:{machine}", "-delaylib", f"-def:{d}"]
    yield "arm64x", ["-machine:arm64x", f"-def:{defs[0]}", f"-defArm64Native:{defs[1]}"]


def main():
    before, after = (os.path.abspath(a) for a in sys.argv[1:3])
    work = tempfile.mkdtemp(prefix="vortane-compare-link-")
    try:
        return compare(before, after, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def compare(before, after, work):
    defs = []
    for n in (30000, 60000):
        defs.append(os.path.join(work, f"e{n}.def"))
        make_def(n, defs[-1])
        defs.append(os.path.join(work, f"a{n}.def"))
        make_aliased_def(n, defs[-1])
    differ = 0
    count = 0
    for name, args in runs(defs):
        outs = []
        for side, bin_dir in (("before", before), ("after", after)):
            lib = os.path.join(work, f"{side}.lib")
            subprocess.run([os.path.join(bin_dir, "LINK"), "-lib", "-nologo", f"-out:{lib}"] + args,
                           check=True, stdout=subprocess.DEVNULL)
            outs.append((lib, lib[:-4] + ".exp"))
        for a, b in zip(outs[0], outs[1]):
            count += 1
            if not filecmp.cmp(a, b, shallow=False):
                differ += 1
                print(f"differs: {name} {os.path.splitext(a)[1]}")
    print(f"{count} files compared, {differ} differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
