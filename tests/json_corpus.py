#!/usr/bin/env python3
"""vortane -e -j over every DLL of Wine's, each object read by Python's JSON
parser, against what llvm-readobj 19 says of the same files: the machine and
every named export with its ordinal and address or forwarding text.

    python3 tests/json_corpus.py build/bin/vortane
Exit 0 when all agree, 1 on a difference, 77 when nothing could be compared.
"""
import json
import os
import subprocess
import sys

DIRS = ["/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"]
READOBJ = "/usr/bin/llvm-readobj-19"
ARCH = {b"i386": "x86", b"x86_64": "x64"}


def raw(s):
    return s.encode("utf-8", "surrogateescape")


def images(directory):
    out = []
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        with open(path, "rb") as f:
            if f.read(2) == b"MZ":
                out.append(path)
    return out


def ours(vortane, paths):
    r = subprocess.run([vortane, "-e", "-j", "-l"] + paths, capture_output=True, check=False)
    objects = {}
    # Standard output is JSON lines and nothing else: every line is read.
    for line in r.stdout.split(b"\n"):
        if line:
            o = json.loads(line.decode("utf-8"))
            objects[o["file"]] = o
    return objects


def readobj(paths):
    """{path: (arch, {(ordinal, name): address or forwarding text})}. llvm-readobj
    stops at a file it cannot read (an empty name table at RVA 0): that one
    counts as exporting no name, and the run goes on after it."""
    result = {}
    start = 0
    while start < len(paths):
        r = subprocess.run([READOBJ, "--coff-exports"] + paths[start:], capture_output=True, check=False)
        path, arch, exports, current = None, None, None, {}
        for line in r.stdout.split(b"\n"):
            line = line.strip()
            if line.startswith(b"File: "):
                path, exports = line[6:].decode("utf-8", "surrogateescape"), {}
                result[path] = (None, exports)
            elif line.startswith(b"Arch: "):
                result[path] = (ARCH.get(line[6:], line[6:].decode()), exports)
            elif line == b"Export {":
                current = {}
            elif line.startswith(b"Ordinal: "):
                current["ordinal"] = int(line[9:])
            elif line.startswith(b"Name: "):
                current["name"] = line[6:]
            elif line.startswith(b"RVA: "):
                current["to"] = int(line[5:], 16)
            elif line.startswith(b"ForwardedTo: "):
                current["to"] = line[13:]
            elif line == b"}" and current.get("name"):
                exports[(current["ordinal"], current["name"])] = current.get("to")
        if r.returncode == 0:
            break
        bad = r.stderr.split(b"'")[1].decode("utf-8", "surrogateescape") if b"'" in r.stderr else None
        if bad not in paths[start:]:
            raise SystemExit("FAIL: llvm-readobj: " + r.stderr.decode(errors="replace"))
        result[bad] = (None, {})
        start = paths.index(bad, start) + 1
    return result


def main():
    vortane = sys.argv[1]
    if not os.path.exists(READOBJ):
        print("skipped: llvm-readobj-19 is not installed (Debian package llvm-19)")
        return 77
    compared = 0
    faults = []
    for directory in DIRS:
        if not os.path.isdir(directory):
            print("skipped: %s is absent (Debian package wine32 or wine64)" % directory)
            continue
        paths = images(directory)
        objects = ours(vortane, paths)
        peers = readobj(paths)
        names = 0
        for path in paths:
            arch, peer = peers.get(path, (None, {}))
            o = objects.get(path)
            if o is None:
                faults.append("%s: no object" % path)
                continue
            if "exports" not in o:
                # A file whose exports could not be listed says why.
                if peer or "error" not in o:
                    faults.append("%s: no exports (%s), llvm-readobj lists %d names"
                                  % (path, o.get("error"), len(peer)))
                continue
            mine = {}
            for e in o["exports"]:
                mine[(e["ordinal"], raw(e["name"]))] = raw(e["forward"]) if "forward" in e else e["rva"]
            if arch is not None and o["machine"] != arch:
                faults.append("%s: machine %s, llvm-readobj says %s" % (path, o["machine"], arch))
            if mine != peer:
                only_ours = sorted(set(mine.items()) - set(peer.items()))[:3]
                only_peer = sorted(set(peer.items()) - set(mine.items()))[:3]
                faults.append("%s: ours only %r, llvm-readobj only %r" % (path, only_ours, only_peer))
            names += len(mine)
        compared += len(paths)
        print("%s: %d files, %d objects, %d named exports compared" % (directory, len(paths), len(objects), names))
    for f in faults[:20]:
        print("FAIL: " + f)
    if faults:
        return 1
    if compared == 0:
        print("skipped: no Wine DLL directory to compare")
        return 77
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
