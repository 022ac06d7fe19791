#!/usr/bin/env python3
"""vortane -c over every DLL of Wine's, for each machine Wine and mingw-w64
are installed for, every line of standard output read by Python's JSON
parser:

- against Wine's own lib*.a beside its DLLs: every library found is read;
- against mingw-w64's lib*.a: every library that is refused holds no import
  at all, as llvm-nm sees it (no __imp_ symbol);
- against the libraries vortane -d and LINK make of the same DLLs: every
  library holds, with no finding of any kind.

    python3 tests/check_corpus.py build/bin/vortane
Exit 0 when all hold, 1 on a fault, 77 when nothing could be checked.
"""
import json
import os
import subprocess
import sys
import tempfile

MACHINES = [
    ("x86", "/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/i686-w64-mingw32/lib"),
    ("x64", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/x86_64-w64-mingw32/lib"),
]
NM = "/usr/bin/llvm-nm"


def checked(vortane, args, cwd=None):
    """The JSON objects of one run, by file."""
    r = subprocess.run([vortane, "-j"] + args, capture_output=True, check=False, cwd=cwd)
    objects = {}
    for line in r.stdout.split(b"\n"):
        if line:
            o = json.loads(line.decode("utf-8", "surrogateescape"))
            objects[o["file"]] = o
    return objects


def findings(check):
    return {k: v for k, v in check.items() if isinstance(v, list) and v}


def has_imports(library):
    r = subprocess.run([NM, library], capture_output=True, check=False)
    return b"__imp_" in r.stdout


def main():
    vortane = os.path.abspath(sys.argv[1])
    faults = []
    ran = False
    for machine, wine, mingw in MACHINES:
        if not os.path.isdir(wine):
            print(f"{machine}: {wine} is absent (Wine's DLLs for it are not installed)")
            continue
        ran = True
        dlls = os.path.join(wine, "*.dll")

        own = checked(vortane, ["-d", "-c:" + wine, dlls])
        for path, o in own.items():
            c = o.get("check", {})
            if "why" in c:
                faults.append(f"{machine}: Wine's {c['library']} not read: {c['why']}")
        print(f"{machine}: {sum(1 for o in own.values() if o.get('check', {}).get('library'))} of Wine's own libraries read")

        if os.path.isdir(mingw) and os.path.exists(NM):
            theirs = checked(vortane, ["-c:" + mingw, dlls])
            read = 0
            for path, o in theirs.items():
                c = o.get("check", {})
                if "why" in c and has_imports(c["library"]):
                    faults.append(f"{machine}: mingw-w64's {c['library']} holds imports, yet: {c['why']}")
                elif c.get("library") and "why" not in c:
                    read += 1
            print(f"{machine}: {read} of mingw-w64's libraries read")
        else:
            print(f"{machine}: {mingw} or {NM} is absent: mingw-w64's libraries not checked")

        with tempfile.TemporaryDirectory() as work:
            env_path = os.path.dirname(vortane) + os.pathsep + os.environ.get("PATH", "")
            subprocess.run([vortane, "-d", "-p", "-l", dlls], cwd=work, capture_output=True, check=False,
                           env=dict(os.environ, PATH=env_path))
            made = checked(vortane, ["-d", "-c:.", dlls], cwd=work)
            held = 0
            for path, o in made.items():
                c = o.get("check")
                if c is None:
                    continue  # no export table: nothing made, nothing checked
                if c.get("library") is None or "why" in c or findings(c):
                    faults.append(f"{machine}: our library of {path}: {json.dumps(c)[:300]}")
                else:
                    held += 1
            print(f"{machine}: {held} of our own libraries hold")
    for f in faults:
        print(f)
    if not ran:
        return 77
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
