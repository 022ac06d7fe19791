#!/usr/bin/env python3
"""The bench report: every comparison with a peer, run in one go.

Usage: report.py BUILD_DIR [ROUNDS] [--readme docs/DEVELOPING.md]

Each round runs every command once, one after the other, so that whatever
else the machine is doing falls on all of them alike; each figure is the
median over the rounds of the command's CPU time (user + system, from the
kernel's accounting of the finished child). Writes BUILD_DIR/bench/report.md
(the table of ratios) and BUILD_DIR/bench/scaling.png (time against the
number of exports for LINK and llvm-dlltool, and against the number of
files for the listing), and prints the table. With --readme the table also
replaces the one between the bench-table marks of that file (the
developers' notes, docs/DEVELOPING.md).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WINE_I386 = "/usr/lib/i386-linux-gnu/wine/i386-windows"
LINK_SIZES = [3750, 7500, 15000, 30000, 60000]
SCAN_DIRS, SCAN_FILES_PER_DIR, SCAN_DLLS_PER_DIR = 100, 100, 10  # 10,000 entries, 1,000 DLLs


def make_def(n, path):
    """A .def of `n` exports mixing the names real DLLs export."""
    lines = ["", f'LIBRARY "big{n}.dll"', "", "EXPORTS"]
    for i in range(n):
        k = i % 10
        if k == 0:
            lines.append(f"    ?Method{i}@Class@@QEAAHH@Z")
        elif k == 1:
            lines.append(f"    _Stdcall{i}@8")
        elif k == 2:
            lines.append(f"    Variable{i} DATA")
        elif k == 3:
            lines.append(f"    ByOrdinal{i} @{i + 1} NONAME")
        else:
            lines.append(f"    Function_{i}_WithALongerName")
    lines.append("")
    with open(path, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def run_once(argv, cwd, out_path):
    """CPU seconds of one run of `argv`."""
    with open(out_path, "wb") as out:
        p = subprocess.Popen(argv, cwd=cwd, stdout=out, stderr=subprocess.DEVNULL)
        _, _, ru = os.wait4(p.pid, 0)
    return ru.ru_utime + ru.ru_stime


def peak_kb(argv, cwd, out_path):
    """Peak resident kB of one run of `argv`, as /usr/bin/time measures it.
    What wait4 reports for a child of this script counts the Python image
    the child was forked from (about 26 MB) before it ran `argv`."""
    report = out_path + ".peak"
    with open(out_path, "wb") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, cwd=cwd, stdout=out,
                       stderr=subprocess.DEVNULL)
    with open(report) as f:
        return int(f.read().split()[-1])


def tool(*names):
    for n in names:
        found = shutil.which(n)
        if found:
            return found
    return None


def main():
    args = sys.argv[1:]
    readme = None
    if "--readme" in args:
        at = args.index("--readme")
        readme = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    build = os.path.abspath(args[0] if args else "build")
    rounds = int(args[1]) if len(args) > 1 else 11
    bin_dir = os.path.join(build, "bin")
    out_dir = os.path.join(build, "bench")
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vortane-bench-")
    try:
        report(bin_dir, out_dir, work, rounds, readme)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def report(bin_dir, out_dir, work, rounds, readme=None):
    vortane, link, floor, link_floor = (os.path.join(bin_dir, n)
                                        for n in ("vortane", "LINK", "export_floor", "link_floor"))
    readobj = tool("llvm-readobj-14", "llvm-readobj")
    dlltools = [(v, tool(f"llvm-dlltool-{v}")) for v in (14, 16, 19)]
    dlltools = [(v, p) for v, p in dlltools if p]
    commands = {}  # name -> (argv, cwd)
    notes = []

    # The listing over Wine's i386 DLLs, and over the first 1/8, 1/4, 1/2 of them.
    dlls = sorted(os.path.join(WINE_I386, f) for f in os.listdir(WINE_I386) if f.endswith(".dll")) \
        if os.path.isdir(WINE_I386) else []
    # llvm-readobj 14 stops at the first file it cannot read (a DLL whose name
    # tables are empty and at RVA 0): those few are left out for every command.
    readable = [f for f in dlls if subprocess.run([readobj, "--coff-exports", f], stdout=subprocess.DEVNULL,
                                                  stderr=subprocess.DEVNULL).returncode == 0] if readobj else []
    listing_sizes = []
    if readable:
        for part in (8, 4, 2, 1):
            files = readable[: len(readable) // part]
            n = len(files)
            listing_sizes.append(n)
            commands[f"vortane -e {n}"] = ([vortane, "-e"] + files, work)
            commands[f"readobj {n}"] = ([readobj, "--coff-exports"] + files, work)
            commands[f"floor {n}"] = ([floor] + files, work)
        commands["floor mmap"] = ([floor, "--mmap"] + readable, work)
        notes.append(f"{len(readable)} of Wine's {len(dlls)} i386 DLLs "
                     f"({len(dlls) - len(readable)} left out: llvm-readobj 14 cannot read them)")
    else:
        notes.append(f"listing rows skipped: no Wine i386 DLLs in {WINE_I386} or no llvm-readobj")

    # LINK against llvm-dlltool, x64 import libraries from the same .def files.
    for n in LINK_SIZES:
        d = os.path.join(work, f"e{n}.def")
        make_def(n, d)
        commands[f"LINK {n}"] = ([link, "-lib", "-nologo", "-machine:x64", f"-out:ours{n}.lib", f"-def:{d}"], work)
        for v, p in dlltools:
            commands[f"dlltool{v} {n}"] = ([p, "-m", "i386:x86-64", "-d", d, "-l", f"peer{v}-{n}.lib"], work)
    # LINK's delay-load library from the largest .def, beside the ordinary one.
    commands["LINK delaylib 60000"] = ([link, "-lib", "-nologo", "-machine:x64", "-delaylib",
                                        "-out:delay60000.lib", f"-def:{os.path.join(work, 'e60000.def')}"], work)
    # LINK's floor: the same .def read, and files of the sizes LINK's outputs
    # have written and renamed.
    for n in (30000, 60000):
        d = os.path.join(work, f"e{n}.def")
        subprocess.run(commands[f"LINK {n}"][0], cwd=work, stdout=subprocess.DEVNULL, check=True)
        lib_bytes = os.path.getsize(os.path.join(work, f"ours{n}.lib"))
        exp_bytes = os.path.getsize(os.path.join(work, f"ours{n}.exp"))
        commands[f"link floor {n}"] = ([link_floor, d, f"floor{n}.lib", str(lib_bytes), f"floor{n}.exp",
                                        str(exp_bytes)], work)

    # -d: the default run (a .def and a library per DLL, with this LINK) over
    # Wine's i386 DLLs, with -d and without; -p, so no pause is timed. The
    # outputs go to a folder of each command's own.
    if dlls:
        for name, extra in (("plain run", []), ("described run", ["-d"])):
            out = os.path.join(work, name.replace(" ", "-"))
            os.makedirs(out)
            shutil.copy(vortane, out)
            shutil.copy(link, out)
            commands[name] = ([os.path.join(out, "vortane"), "-p", "-l"] + extra + dlls, out)

    # The scan: a tree of 10,000 files, 1,000 of them DLL-named, walked with
    # -s for a pattern nothing matches, so that the enumeration stands alone.
    tree = os.path.join(work, "tree")
    for i in range(SCAN_DIRS):
        sub = os.path.join(tree, f"d{i:03d}")
        os.makedirs(sub)
        for k in range(SCAN_FILES_PER_DIR):
            name = f"lib{k}.dll" if k < SCAN_DLLS_PER_DIR else f"note{k}.txt"
            with open(os.path.join(sub, name), "wb") as f:
                f.write(b"junk")
    commands["scan vortane"] = ([vortane, "-e", "-s", os.path.join(tree, "*.nomatch")], work)
    commands["scan find"] = (["find", tree, "-iname", "*.nomatch"], work)

    others = subprocess.run(["sh", "-c", "uptime; ps -eo pcpu,comm --sort=-pcpu | head -6"],
                            capture_output=True, text=True).stdout.strip()
    times = {k: [] for k in commands}
    started = time.time()
    for r in range(rounds):
        for name, (argv, cwd) in commands.items():
            times[name].append(run_once(argv, cwd, os.path.join(work, "stdout")))
    elapsed = time.time() - started
    med = {k: statistics.median(v) for k, v in times.items()}
    # Peak memory, where the report shows it: one run more of each, not timed.
    peak = {k: peak_kb(*commands[k], os.path.join(work, "stdout"))
            for k in ["LINK 60000"] + [f"dlltool{v} 60000" for v, _ in dlltools] if k in commands}

    rows = []

    def row(work_text, ours_name, peer_text, peer_name, goal, better_low=True):
        if ours_name not in med or peer_name not in med:
            return
        ours, peer = med[ours_name], med[peer_name]
        ratio = ours / peer if peer > 0 else float("inf")
        ok = ratio <= goal if goal is not None else None
        rows.append((work_text, f"{ours:.3f} s", f"{peer_text} {peer:.3f} s", f"{ratio:.2f}",
                     "" if goal is None else f"≤ {goal}", "" if ok is None else ("yes" if ok else "**no**")))

    if listing_sizes:
        n = listing_sizes[-1]
        what = f"`-e` over Wine's {n} i386 DLLs, one run"
        row(what, f"vortane -e {n}", "llvm-readobj --coff-exports", f"readobj {n}", 0.20)
        row("same", f"vortane -e {n}", "`bench/export_floor` (pread)", f"floor {n}", 1.2)
        row("same", f"vortane -e {n}", "`bench/export_floor --mmap`", "floor mmap", None)
    if dlls:
        row(f"`-d` over Wine's {len(dlls)} i386 DLLs, `-p`, a .def and a library each", "described run",
            "the same run without `-d`", "plain run", 1.2)
    for n in (30000, 60000):
        row(f"LINK, {n:,} exports, x64", f"LINK {n}", "`bench/link_floor` (the same file work)",
            f"link floor {n}", 1.5)
        for v, _ in dlltools:
            row(f"LINK, {n:,} exports, x64", f"LINK {n}", f"llvm-dlltool {v}", f"dlltool{v} {n}", 0.20)
    row("LINK `-delaylib`, 60,000 exports, x64", "LINK delaylib 60000", "its ordinary import library",
        "LINK 60000", None)
    if "LINK 30000" in med:
        growth = med["LINK 60000"] / med["LINK 30000"]
        rows.append(("LINK, 30,000 → 60,000 exports: time grows", f"{growth:.2f}×", "", "", "≤ 2.2",
                     "yes" if growth <= 2.2 else "**no**"))
        mb = peak["LINK 60000"] / 1024
        peer_mb = " / ".join(f"llvm-dlltool {v} {peak[f'dlltool{v} 60000'] / 1024:.1f} MB" for v, _ in dlltools)
        rows.append(("LINK, 60,000 exports: peak memory", f"{mb:.1f} MB", peer_mb, "", "< 40 MB",
                     "yes" if mb < 40 else "**no**"))
    row("`-e -s` over 10,000 entries (1,000 DLLs): enumeration alone", "scan vortane", "`find`",
        "scan find", 1.2)

    lines = ["| work | vortane | peer | ratio | goal | met |", "|---|---|---|---|---|---|"]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    md = ["# Benchmarks against peers", "",
          f"CPU time (user + system), median of {rounds} interleaved rounds; "
          f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; run with `make bench` "
          f"(`python3 bench/report.py build`). The whole run took {elapsed:.0f} s.", ""]
    md += lines + [""] + [f"- {n}" for n in notes]
    md += ["", "What else the machine was running when the rounds began:", "", "```", others, "```", ""]
    with open(os.path.join(out_dir, "report.md"), "w") as f:
        f.write("\n".join(md))

    if readme:
        text = open(readme).read()
        start, end = "<!-- bench-table -->\n", "<!-- /bench-table -->"
        a, b = text.index(start) + len(start), text.index(end)
        text = text[:a] + "\n".join(md[2:]) + "\n" + text[b:]
        with open(readme, "w") as f:
            f.write(text)
    plot(out_dir, work, med, listing_sizes, dlltools)
    print("\n".join(lines))
    print(f"\nwritten: {os.path.join(out_dir, 'report.md')}, {os.path.join(out_dir, 'scaling.png')}")


def plot(out_dir, work, med, listing_sizes, dlltools):
    gnuplot = tool("gnuplot")
    png = os.path.join(out_dir, "scaling.png")
    if not gnuplot:
        print("no plot: gnuplot is not installed (Debian package gnuplot-nox)")
        return
    link_data = os.path.join(work, "link.dat")
    with open(link_data, "w") as f:
        for n in LINK_SIZES:
            cols = [str(n), f"{med[f'LINK {n}'] * 1000:.2f}"]
            cols += [f"{med[f'dlltool{v} {n}'] * 1000:.2f}" for v, _ in dlltools]
            f.write(" ".join(cols) + "\n")
    list_data = os.path.join(work, "list.dat")
    with open(list_data, "w") as f:
        for n in listing_sizes:
            f.write(f"{n} {med[f'vortane -e {n}'] * 1000:.2f} {med[f'readobj {n}'] * 1000:.2f} "
                    f"{med[f'floor {n}'] * 1000:.2f}\n")
    link_plots = [f"'{link_data}' using 1:2 with linespoints lw 2 title 'LINK'"]
    link_plots += [f"'{link_data}' using 1:{3 + i} with linespoints title 'llvm-dlltool {v}'"
                   for i, (v, _) in enumerate(dlltools)]
    script = f"""
set terminal pngcairo size 1200,500 font ',10'
set output '{png}'
set multiplot layout 1,2
set grid
set key top left
set xlabel 'exports in the .def'
set ylabel 'CPU time (ms)'
set title 'Import library (x64) from a .def'
plot {', '.join(link_plots)}
set xlabel 'DLLs listed in one run'
set title 'Export listing over Wine i386 DLLs'
"""
    if listing_sizes:
        script += (f"plot '{list_data}' using 1:2 with linespoints lw 2 title 'vortane -e', "
                   f"'{list_data}' using 1:3 with linespoints title 'llvm-readobj --coff-exports', "
                   f"'{list_data}' using 1:4 with linespoints title 'pread floor'\n")
    script += "unset multiplot\n"
    subprocess.run([gnuplot], input=script, text=True, check=True)


if __name__ == "__main__":
    main()
