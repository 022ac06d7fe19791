#!/usr/bin/env python3
"""How far `vortane -d` agrees with the DLLs' own import libraries.

Debian's libwine-dev ships Wine's import libraries (lib<name>.a), made from
the same definitions as Wine's DLLs: there an x86 stdcall function is
_f@N, a cdecl one _f, and a data export has only __imp_... . This runs
`vortane -d -x` once over every Wine DLL of one machine that has such a
library (a stand-in LINK: only the .def matters here), and compares, export
by export:

  - stdcall sizes (x86): exports the library gives as _f@N, whose .def
    entry says the same N (for N = 0: the name and name@0 == name);
  - cdecl functions (x86): exports the library gives as _f, which must not
    get an @N > 0;
  - DATA marks: the .def's DATA against the library's "only __imp_";
  - decorated or mangled names (@ anywhere, a leading ?, _Z...), which must
    never get an @N.

Prints the figures and every disagreement with its reason; exits 1 when a
goal is missed (98% of stdcall sizes, 99.5% of DATA marks, no decorated
name decorated), 2 when it could not run.

usage: describe_agreement.py VORTANE_BIN i386|x86_64 [--list FILE] [--quiet]
                             [--goal-stdcall PERCENT]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

DIRS = {
    "i386": "/usr/lib/i386-linux-gnu/wine/i386-windows",
    "x86_64": "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
}
GOAL_STDCALL = 98.0
GOAL_DATA = 99.5


def decorated(name):
    return "@" in name or name.startswith("?") or name.startswith("_Z")


def library_symbols(path):
    """Defined symbols of an import library: {symbol: 'T' or 'I'}."""
    out = subprocess.run(["llvm-nm", "--defined-only", path], capture_output=True, text=True)
    symbols = {}
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols.setdefault(parts[2], set()).add(parts[1])
    return symbols


def library_claims(symbols, x86):
    """What the library says of each export name it offers:
    ('stdcall', N), ('cdecl', None), ('code', None) (x64) or ('data', None)."""
    claims = {}
    prefix = "_" if x86 else ""
    imp = "__imp_" + prefix
    for sym in symbols:
        if x86 and (sym.startswith("__imp_?") or sym.startswith("__imp_@")):
            rest = sym[len("__imp_"):]  # its own symbol: no '_' in front
            claims[rest] = ("cdecl", None) if rest in symbols else ("data", None)
            continue
        if not sym.startswith(imp):
            continue
        rest = sym[len(imp):]
        code = (prefix + rest) in symbols
        m = re.fullmatch(r"(.+)@(\d+)", rest) if x86 else None
        if x86 and m and not decorated(m.group(1)):
            # _f@N: f is the exported name (unless the DLL exports f@N itself,
            # which the caller sees by its own name below).
            claims.setdefault(m.group(1), ("stdcall", int(m.group(2))) if code else ("data", None))
        claims[rest] = claims.get(rest) or (("cdecl" if x86 else "code", None) if code else ("data", None))
    return claims


def def_claims(path):
    """What our .def says of each export name: ('data'|'stdcall'|'noargs'|'plain', N),
    and the x86 symbols of the form _f@N that it offers (from any entry)."""
    claims = {}
    offered = set()
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").split("\r\n")
    in_exports = False
    for line in lines:
        if line == "EXPORTS":
            in_exports = True
            continue
        if not in_exports or not line.startswith("    "):
            continue
        entry = line[4:]
        m = re.fullmatch(r"(\S+)@(\d+) == (\S+)", entry)
        if m:
            name, n = m.group(3), int(m.group(2))
            offered.add("_" + name + "@" + str(n))
            if n == 0 and claims.get(name) == ("plain", None):
                claims[name] = ("noargs", 0)
            else:
                claims[name] = ("stdcall", n)
            continue
        if entry.endswith(" DATA"):
            claims[entry[:-5]] = ("data", None)
        else:
            claims.setdefault(entry, ("plain", None))
            if "@" in entry and entry[0] not in "?@":  # f@4 or _f@4: symbol _f@4
                offered.add(entry if entry.startswith("_") else "_" + entry)
    return claims, offered


def main():
    args = sys.argv[1:]
    if len(args) < 2 or args[1] not in DIRS:
        print(__doc__)
        return 2
    vortane, arch = os.path.abspath(args[0]), args[1]
    list_file = args[args.index("--list") + 1] if "--list" in args else None
    quiet = "--quiet" in args
    goal_stdcall = float(args[args.index("--goal-stdcall") + 1]) if "--goal-stdcall" in args else GOAL_STDCALL
    x86 = arch == "i386"
    wine_dir = DIRS[arch]
    if not os.path.isdir(wine_dir) or shutil.which("llvm-nm") is None:
        print(f"needs {wine_dir} (wine) and llvm-nm")
        return 2

    pairs = []
    for lib in sorted(os.listdir(wine_dir)):
        m = re.fullmatch(r"lib(.+)\.a", lib)
        if m and os.path.exists(os.path.join(wine_dir, m.group(1) + ".dll")):
            pairs.append((m.group(1), os.path.join(wine_dir, lib)))
    if not pairs:
        print(f"no import libraries in {wine_dir}: install libwine-dev" + (":i386" if x86 else ""))
        return 2

    work = tempfile.mkdtemp(prefix="vortane-agreement-")
    try:
        tools = os.path.join(work, "tools")
        os.mkdir(tools)
        shutil.copy(vortane, os.path.join(tools, "vortane"))
        with open(os.path.join(tools, "LINK"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(tools, "LINK"), 0o755)
        # vortane pauses a second after each library: the DLLs are shared
        # out among runs side by side, each in a directory of its own.
        runs = 16
        out_dirs = [os.path.join(work, "out%d" % k) for k in range(runs)]
        out_dir_of = {}
        procs = []
        for k, out_dir in enumerate(out_dirs):
            os.mkdir(out_dir)
            share = pairs[k::runs]
            for stem, _ in share:
                out_dir_of[stem] = out_dir
            if share:
                specs = [os.path.join(wine_dir, stem + ".dll") for stem, _ in share]
                procs.append(subprocess.Popen([os.path.join(tools, "vortane"), "-d", "-x", "-p"] + specs, cwd=out_dir,
                                              stdout=subprocess.PIPE, text=True, errors="replace"))
        stdout = ""
        status = 0
        for p in procs:
            stdout += p.communicate()[0]
            status = max(status, p.returncode)
        # Trace lines, by DLL: "Plain entry for NAME: why".
        why = {}
        current = None
        for line in stdout.splitlines():
            m = re.match(r"   Processing:     (.*)$", line)
            if m:
                current = os.path.basename(m.group(1))[:-4]
                continue
            m = re.match(r"Plain entry for (\S+): (.*)$", line)
            if m and current:
                why[(current, m.group(1))] = m.group(2)

        stdcall_total = stdcall_agree = 0
        stdcall_no_return = 0  # disagreements where the code shows no return at all
        cdecl_total = cdecl_agree = 0
        data_total = data_agree = 0
        data_exports = data_marked = 0
        data_elsewhere = []  # DATA marks on exports the library does not offer
        decorated_total = decorated_bad = 0
        dlls = 0
        faults = []
        for stem, lib in pairs:
            def_path = os.path.join(out_dir_of[stem], stem + ".def")
            if not os.path.exists(def_path):
                faults.append(f"{stem}: no .def made")
                continue
            dlls += 1
            ours, offered = def_claims(def_path)
            theirs = library_claims(library_symbols(lib), x86)
            for name, (kind, n) in sorted(ours.items()):
                lib_claim = theirs.get(name)
                if lib_claim is None:
                    # Not offered by the library (stubs, private exports; Wine's
                    # libraries leave out every data export).
                    if kind == "data":
                        data_elsewhere.append(f"{stem}.{name}")
                    continue
                lkind, ln = lib_claim
                reason = why.get((stem, name), "")
                if decorated(name):
                    decorated_total += 1
                    if kind in ("stdcall", "noargs"):
                        decorated_bad += 1
                        faults.append(f"{stem}.{name}: decorated name given @{n}")
                data_total += 1
                data_exports += lkind == "data"
                data_marked += kind == "data"
                if (kind == "data") == (lkind == "data"):
                    data_agree += 1
                else:
                    faults.append(f"{stem}.{name}: DATA {'written' if kind == 'data' else 'missing'}"
                                  f" (library: {lkind}){' - ' + reason if reason else ''}")
                if not x86 or decorated(name):
                    continue
                if lkind == "stdcall":
                    stdcall_total += 1
                    # Offered by another entry: a DLL that also exports f@N.
                    ok = ((kind == "stdcall" and n == ln) or (ln == 0 and kind == "noargs")
                          or f"_{name}@{ln}" in offered)
                    stdcall_agree += ok
                    stdcall_no_return += not ok and reason == "no return found"
                    if not ok:
                        said = {"stdcall": f"@{n}", "noargs": "@0 and plain",
                                "data": "DATA", "plain": "plain"}[kind]
                        faults.append(f"{stem}.{name}: library @{ln}, ours {said}"
                                      f"{' - ' + reason if reason else ''}")
                elif lkind == "cdecl":
                    cdecl_total += 1
                    ok = kind in ("plain", "noargs")
                    cdecl_agree += ok
                    if not ok:
                        faults.append(f"{stem}.{name}: library cdecl, ours "
                                      f"{'@' + str(n) if kind == 'stdcall' else kind}")

        def pct(a, b):
            return 100.0 * a / b if b else 100.0

        print(f"{arch}: {dlls} DLLs with an import library, vortane -d status {status}")
        if x86:
            print(f"stdcall sizes agree: {stdcall_agree}/{stdcall_total} = {pct(stdcall_agree, stdcall_total):.2f}%")
            shown = stdcall_total - stdcall_no_return
            print(f"  where the code shows a return: {stdcall_agree}/{shown} = {pct(stdcall_agree, shown):.2f}%"
                  f" ({stdcall_no_return} never return: unimplemented stubs, ExitProcess and the like)")
            print(f"cdecl functions left without @N>0: {cdecl_agree}/{cdecl_total} = {pct(cdecl_agree, cdecl_total):.2f}%")
        print(f"DATA marks agree: {data_agree}/{data_total} = {pct(data_agree, data_total):.2f}%"
              f" (library data exports {data_exports}, ours {data_marked})")
        print(f"DATA marks on exports the libraries leave out: {len(data_elsewhere)}"
              f" (e.g. {', '.join(data_elsewhere[:6])})")
        print(f"decorated or mangled names given @N: {decorated_bad} of {decorated_total}")
        print(f"disagreements: {len(faults)}")
        if list_file:
            with open(list_file, "w") as f:
                f.write("\n".join(faults) + "\n")
        elif not quiet:
            for fault in faults:
                print("  " + fault)
        ok = (pct(stdcall_agree, stdcall_total) >= goal_stdcall and pct(data_agree, data_total) >= GOAL_DATA
              and decorated_bad == 0 and dlls == len(pairs))
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
