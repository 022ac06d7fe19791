// Export names, forwarding texts and the stored DLL name are bytes from the
// file; shown raw on a terminal, an escape sequence among them would drive
// it (set the window title, clear the screen, recolour what follows). On a
// terminal every byte that could is printed as \xNN; to a pipe every byte
// passes unchanged, as scripts expect.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "pe_writer.h"

using blackbox::Result;
using blackbox::TempDir;

namespace {

// Runs its arguments with standard output on a new pseudo-terminal in raw
// mode (so "\n" stays "\n"), then prints what came out and ends with the
// program's status; 77 when the host gives no pseudo-terminal.
const char kOnTerminal[] = R"(import os, pty, subprocess, sys, tty
try:
    master, slave = pty.openpty()
except OSError as e:
    print(e)
    sys.exit(77)
tty.setraw(slave)
child = subprocess.Popen(sys.argv[1:], stdout=slave)
os.close(slave)
out = b""
while True:
    try:
        data = os.read(master, 65536)
    except OSError:  # EIO once the program's side is closed and drained
        break
    if not data:
        break
    out += data
status = child.wait()
sys.stdout.buffer.write(out)
sys.exit(status)
)";

// What the file holds, and how a terminal is shown it.
struct Text {
  std::string raw, shown;
  const std::string& as(bool terminal) const { return terminal ? shown : raw; }
};

const Text kDllName = {"EVIL\x1b]0;owned\x07.dll", "EVIL\\x1b]0;owned\\x07.dll"};
// The DLL's own file name, shown with -f as the used DLL name.
const Text kFileName = {"x\x1b[1m.dll", "x\\x1b[1m.dll"};
const Text kNames[] = {
    {"Clear\x1b[2J", "Clear\\x1b[2J"},
    {"Del\x7f", "Del\\x7f"},
    {"Ctl\x01\x1f", "Ctl\\x01\\x1f"},
    // U+009B, the C1 form of ESC '[', as UTF-8 writes it.
    {"C1\xc2\x9b" "31m", "C1\\xc2\\x9b31m"},
    // Other UTF-8 is text, also where a byte lies in 0x80-0x9f.
    {"Stra\xc3\x9f" "e", "Stra\xc3\x9f" "e"},
};
const Text kForwarding = {"OTHER.\x1b[31mRead", "OTHER.\\x1b[31mRead"};

std::string listing(bool terminal) {
  std::string out = "   Original DLL Name:  " + kDllName.as(terminal) + "\n" +
                    "   Used DLL Name:  " + kFileName.as(terminal) + "\n\n" +
                    "   # of functions: 00000006 (6.)\n"
                    "   # of names:     00000006 (6.)\n"
                    "\n"
                    "   Entry Pt   Ord  Name\n";
  unsigned ordinal = 1;
  for (const Text& name : kNames) {
    char row[32];
    std::snprintf(row, sizeof row, "   %8.8x  %4u  ", 0x1000 + 0x10 * ordinal, ordinal);
    out += row + name.as(terminal) + "\n";
    ++ordinal;
  }
  out += "                6  Read  Fwd to: " + kForwarding.as(terminal) + "\n\n";
  return out;
}

TEST(Terminal, ControlBytesInNamesAreShownAsHexOnATerminalAndPassRawToAPipe) {
  if (!blackbox::have_tool("python3")) GTEST_SKIP() << "python3 is needed to make a pseudo-terminal";
  TempDir dir;
  blackbox::install_vortane(dir.path(), "");
  pe_fixture::ExportTable table;
  table.dll_name = kDllName.raw;
  uint32_t rva = 0x1010;
  for (const Text& name : kNames) {
    table.add(name.raw, rva);
    rva += 0x10;
  }
  table.add_forwarder("Read", kForwarding.raw);
  blackbox::write_file(dir / kFileName.raw, pe_fixture::simple_dll(table).build());
  blackbox::write_file(dir / "on_terminal.py", kOnTerminal);

  // Logging off: the lines that remain are the name block and the listing.
  const std::vector<std::string> args = {"-l", "-e", "-f", kFileName.raw};
  std::vector<std::string> on_terminal = {"-c", "exec python3 on_terminal.py \"$@\"", "sh",
                                          dir / "vortane"};
  on_terminal.insert(on_terminal.end(), args.begin(), args.end());
  Result shown = blackbox::run("/bin/sh", on_terminal, dir.path());
  if (shown.status == 77) GTEST_SKIP() << "no pseudo-terminal on this host: " << shown.out;
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, listing(true));

  Result piped = blackbox::run(dir / "vortane", args, dir.path());
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, listing(false));
}

}  // namespace
