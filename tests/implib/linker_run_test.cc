// The library build as vortane drives it, seen through a fake LINK that
// records its arguments, says something, leaves an export file behind and
// exits with the status it is told to (or is killed by the signal it is
// told to).
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "pe_writer.h"

using blackbox::Result;
using blackbox::TempDir;

namespace {

// One argument a line, a line "--" after each run.
const char kFakeLinker[] =
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> link-args.txt\n"
    "echo -- >> link-args.txt\n"
    "echo 'fake linker output'\n"
    "echo 'fake linker error' >&2\n"
    "for a in \"$@\"; do case \"$a\" in -out:*) out=\"${a#-out:}\";; esac; done\n"
    "[ -n \"$out\" ] && : > \"${out%.*}.exp\"\n"
    "[ -n \"$FAKE_LINK_SIGNAL\" ] && kill -s \"$FAKE_LINK_SIGNAL\" $$\n"
    "exit ${FAKE_LINK_STATUS:-0}\n";

pe_fixture::Bytes dll(uint16_t machine, bool pe32_plus = false) {
  pe_fixture::ExportTable table;
  table.add("Close", 0x1010).add("Open", 0x1020);
  pe_fixture::Image image = pe_fixture::simple_dll(table, pe32_plus);
  image.machine = machine;
  return image.build();
}

class LinkerRun : public ::testing::Test {
 protected:
  // Installs vortane and the fake LINK script into dir_. Each test gets a new fixture, so each
  // starts from its own empty directory.
  void SetUp() override { blackbox::install_vortane(dir_.path(), kFakeLinker); }
  // Runs vortane from dir_ with -p placed before the given arguments. It also sets
  // FAKE_LINK_STATUS, so the fake LINK exits with that code; the default "0" lets it succeed.
  Result run(const std::vector<std::string>& args, const std::string& status = "0") {
    // -p: the pause after each library only costs time here.
    std::vector<std::string> argv = {"-p"};
    argv.insert(argv.end(), args.begin(), args.end());
    return blackbox::run(dir_ / "vortane", argv, dir_.path(), {{"FAKE_LINK_STATUS", status}});
  }
  // Returns every argument the fake LINK received, one per line, with a "--" line closing each
  // run. The script appends with >>, so the file keeps growing over all runs in one test.
  std::string args() { return blackbox::read_file(dir_ / "link-args.txt"); }
  TempDir dir_;
};

TEST_F(LinkerRun, CommandLineForEachMachine) {
  struct Case {
    uint16_t machine;
    bool pe32_plus;
    std::string option;  // "" when there is none
  } cases[] = {
      {0x014c, false, " -machine:ix86"}, {0x8664, true, " -machine:x64"},
      {0xaa64, true, " -machine:arm64"}, {0x01c4, false, " -machine:arm"},
      {0x0184, false, " -machine:Alpha"}, {0x0200, true, " -machine:ia64"},
      {0x0284, true, " -machine:Alpha64"}, {0x0166, false, ""},
  };
  for (const auto& c : cases) {
    // Each case overwrites m.dll with a header carrying this case's machine value.
    blackbox::write_file(dir_ / "m.dll", dll(c.machine, c.pe32_plus));
    // Deleting the log before each run means args() holds only this run's arguments, not those of
    // the earlier cases.
    unlink((dir_ / "link-args.txt").c_str());
    Result r = run({"-x", "m.dll"});
    // The option carries its own leading blank, so single spaces remain when it is empty. For
    // 0x0166 the expected command is "LINK -lib -nologo -out:m.lib -def:m.def".
    std::string cmd = "LINK -lib -nologo" + c.option + " -out:m.lib -def:m.def";
    // Expects the echoed command, then LINK's standard output, then its error output, then the
    // removal of m.exp. The fake made m.exp by cutting the extension off "-out:m.lib" and adding
    // ".exp".
    EXPECT_NE(r.out.find("\nCmd: " + cmd + "\nfake linker output\nfake linker error\n"
                         "\n   Removing extra file: m.exp\n"),
              std::string::npos)
        << r.out;
    // substr(1) drops the option's leading blank, so " -machine:x64" is logged as the argument
    // line "-machine:x64".
    std::string expected = "-lib\n-nologo\n" +
                           (c.option.empty() ? "" : c.option.substr(1) + "\n") +
                           "-out:m.lib\n-def:m.def\n--\n";
    EXPECT_EQ(args(), expected) << c.machine;
    EXPECT_EQ(r.status, 0);
    // The fake left m.exp behind; vortane must have removed it.
    EXPECT_FALSE(blackbox::file_exists(dir_ / "m.exp"));
  }
}

TEST_F(LinkerRun, LoggingOffDiscardsTheLinkersOutput) {
  blackbox::write_file(dir_ / "m.dll", dll(0x014c));
  // With -l the command is shown ending in ">NUL". Nothing LINK prints reaches either stream, so
  // this is the whole of standard output.
  Result r = run({"-x", "-l", "m.dll"});
  EXPECT_EQ(r.out,
            "Doing spec: m.dll\n"
            "Dump of file: " + (dir_ / "m.dll") + "\n"
            "Cmd: LINK -lib -nologo -machine:ix86 -out:m.lib -def:m.def>NUL\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(blackbox::file_exists(dir_ / "m.exp"));  // deleted all the same
  EXPECT_TRUE(blackbox::file_exists(dir_ / "m.def"));
}

TEST_F(LinkerRun, AFailedLinkerIsReportedAndTheExportFileStillGoes) {
  blackbox::write_file(dir_ / "m.dll", dll(0x8664, true));
  blackbox::copy_file(blackbox::sample_dll(), dir_ / "next.dll");
  // LINK exits with 3 for both DLLs. The failure is shown in hex and decimal, m.exp is still
  // removed, and next.dll is still processed. The run as a whole ends with status 2.
  Result r = run({"m.dll", "next.dll"}, "3");
  EXPECT_NE(r.out.find("fake linker output\nfake linker error\n"
                       "\n?Import library not made: m.lib - Error: 0x3 (3.)\n"
                       "\n   Removing extra file: m.exp\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(blackbox::file_exists(dir_ / "m.exp"));
  EXPECT_NE(r.out.find("Processing:     " + (dir_ / "next.dll")), std::string::npos);  // goes on
  EXPECT_EQ(r.status, 2);

  // Logging off: the failure is still said.
  r = run({"-l", "m.dll"}, "1");
  // With status 1 the message reads "0x1 (1.)". Under -l it is the only text on standard output.
  EXPECT_EQ(r.out, "\n?Import library not made: m.lib - Error: 0x1 (1.)\n");
  EXPECT_EQ(r.status, 2);
}

// A linker killed by a signal fails with the status a shell gives it:
// 128 + the signal's number.
TEST_F(LinkerRun, ALinkerKilledByASignalIsReportedAsAShellReportsIt) {
  blackbox::write_file(dir_ / "m.dll", dll(0x014c));
  struct Case {
    const char* signal;
    const char* shown;
  } cases[] = {
      {"KILL", "0x89 (137.)"},
      {"TERM", "0x8f (143.)"},
  };
  // FAKE_LINK_STATUS stays unset, so the script would exit 0, but it first kills its own shell.
  // KILL is 9, giving 128 + 9 = 137 = 0x89; TERM is 15, giving 143 = 0x8f.
  for (const auto& c : cases) {
    // blackbox::run is called directly so that FAKE_LINK_SIGNAL is set in place of
    // FAKE_LINK_STATUS.
    Result r = blackbox::run(dir_ / "vortane", {"-l", "-p", "m.dll"}, dir_.path(),
                             {{"FAKE_LINK_SIGNAL", c.signal}});
    EXPECT_EQ(r.out, std::string("\n?Import library not made: m.lib - Error: ") + c.shown + "\n")
        << c.signal;
    EXPECT_EQ(r.status, 2) << c.signal;
    EXPECT_FALSE(blackbox::file_exists(dir_ / "m.exp")) << c.signal;
  }
}

TEST_F(LinkerRun, ALinkerThatCannotBeStarted) {
  // Replaces the installed fake LINK with bytes that chmod marks executable but that cannot be
  // started as a program.
  blackbox::write_file(dir_ / "LINK", std::string("\x7f" "ELF garbage", 12));  // not runnable
  chmod((dir_ / "LINK").c_str(), 0755);
  blackbox::write_file(dir_ / "m.dll", dll(0x014c));
  Result r = run({"-l", "m.dll"});
  // rfind at position 0 only tests that the output begins with the message. The code after "0x"
  // depends on how the start failed, so it is not compared.
  EXPECT_EQ(r.out.rfind("\n?Import library not made: m.lib - Error: 0x", 0), 0u) << r.out;
  EXPECT_EQ(r.status, 2);
}

// The shown_* fields are how the command echo prints a name. It is quoted when it holds a blank,
// ';', '$' or '"', with an inner quote written as \", and left bare for '&', '-' and '.'. The out
// and def fields are what LINK must receive: one unquoted argument each.
TEST_F(LinkerRun, FileNamesReachTheLinkerAsSingleArguments) {
  struct Case {
    std::string dll, shown_out, shown_def, out, def;
  } cases[] = {
      {"a b.dll", "\"a b.lib\"", "\"a b.def\"", "a b.lib", "a b.def"},
      {"a\tb.dll", "\"a\tb.lib\"", "\"a\tb.def\"", "a\tb.lib", "a\tb.def"},  // a tab splits too
      {"x;touch PWNED;.dll", "\"x;touch PWNED;.lib\"", "\"x;touch PWNED;.def\"",
       "x;touch PWNED;.lib", "x;touch PWNED;.def"},
      {"a&b.dll", "a&b.lib", "a&b.def", "a&b.lib", "a&b.def"},
      {"$(touch PWNED).dll", "\"$(touch PWNED).lib\"", "\"$(touch PWNED).def\"",
       "$(touch PWNED).lib", "$(touch PWNED).def"},
      {"q\"uote.dll", "\"q\\\"uote.lib\"", "\"q\\\"uote.def\"", "q\"uote.lib", "q\"uote.def"},
      {"libglib-2.0-0.dll", "libglib-2.0-0.lib", "libglib-2.0-0.def", "libglib-2.0-0.lib",
       "libglib-2.0-0.def"},
      {".dll", ".lib", ".def", ".lib", ".def"},  // a name that begins with its dot
  };
  for (const auto& c : cases) {
    blackbox::write_file(dir_ / c.dll, dll(0x014c));
    unlink((dir_ / "link-args.txt").c_str());
    Result r = run({"-x", c.dll});
    EXPECT_NE(r.out.find("Cmd: LINK -lib -nologo -machine:ix86 -out:" + c.shown_out + " -def:" +
                         c.shown_def + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(args(), "-lib\n-nologo\n-machine:ix86\n-out:" + c.out + "\n-def:" + c.def + "\n--\n");
    // The .def must exist under exactly the DLL's stem, blanks and punctuation included.
    EXPECT_TRUE(blackbox::file_exists(dir_ / c.def)) << c.def;
    // PWNED would appear only if part of a name had been run as a command.
    EXPECT_FALSE(blackbox::file_exists(dir_ / "PWNED"));
  }
}

TEST_F(LinkerRun, SeveralDotsAndAnUnknownMachine) {
  // Machine 0 gives no -machine option.
  blackbox::write_file(dir_ / "a.b.dll", dll(0x0000));
  // Only the extension after the last dot is replaced, so a.b.dll gives a.b.lib, a.b.def and
  // a.b.exp.
  Result r = run({"-x", "a.b.dll"});
  EXPECT_NE(r.out.find("Cmd: LINK -lib -nologo -out:a.b.lib -def:a.b.def\n"), std::string::npos);
  EXPECT_NE(r.out.find("   Removing extra file: a.b.exp\n"), std::string::npos);
}

TEST_F(LinkerRun, TheLinkerStartedIsTheOneTheCheckFound) {
  TempDir elsewhere;
  blackbox::write_script(elsewhere / "LINK", "touch WRONG-LINKER\n");
  blackbox::write_file(dir_ / "m.dll", dll(0x014c));
  // PATH puts another LINK ahead of the standard directories, and COMSPEC names /bin/false. The
  // run must still succeed with the LINK installed beside vortane, whose argument log is checked
  // below; the other LINK would leave WRONG-LINKER behind.
  Result r = blackbox::run(dir_ / "vortane", {"m.dll"}, dir_.path(),
                           {{"PATH", elsewhere.path() + ":/usr/bin:/bin"}, {"COMSPEC", "/bin/false"}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(blackbox::file_exists(dir_ / "WRONG-LINKER"));
  EXPECT_EQ(args(), "-lib\n-nologo\n-machine:ix86\n-out:m.lib\n-def:m.def\n--\n");
}

TEST_F(LinkerRun, ASecondDllOfTheSameNameInOneRunIsRefused) {
  blackbox::make_dir(dir_ / "x64");
  blackbox::make_dir(dir_ / "x86");
  blackbox::write_file(dir_ / "x64/FOO.dll", dll(0x8664, true));
  blackbox::write_file(dir_ / "x86/foo.dll", dll(0x014c));
  // -s with '*.dll' reaches both subdirectories. FOO.dll and foo.dll differ only in case, so the
  // second is refused. That refusal makes the status 2 even though the first library is built.
  Result r = run({"-s", "*.dll"});
  // x64 comes first in the scan; its .def and its library are kept.
  EXPECT_NE(r.out.find("   Creating file:  FOO.def\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   Processing:     x86/foo.dll\n\n\n?Already made in this run: foo.def\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Creating file:  foo.def"), std::string::npos);
  EXPECT_EQ(args(), "-lib\n-nologo\n-machine:x64\n-out:FOO.lib\n-def:FOO.def\n--\n");
  EXPECT_EQ(r.status, 2);
}

TEST_F(LinkerRun, ADefFileThatDoesNotReachTheDiskWholeMakesNoLibrary) {
  // The disk is full after 512 bytes: a file size limit on vortane, whose
  // signal is ignored, makes every write past it fail.
  pe_fixture::ExportTable table;
  for (int i = 0; i < 100; ++i) table.add("Export_Number_" + std::to_string(i), 0x1010);
  blackbox::write_file(dir_ / "m.dll", pe_fixture::simple_dll(table).build());
  blackbox::write_file(dir_ / "m.def", "an older .def");
  // ulimit -f 1 sets the limit to one 512-byte block. trap '' XFSZ ignores the signal, so a write
  // past the limit fails instead of killing the process. exec passes both settings on to vortane.
  // A hundred exports make the .def longer than the limit.
  Result r = blackbox::run("/bin/sh", {"-c", "ulimit -f 1 && trap '' XFSZ && exec ./vortane m.dll"},
                           dir_.path());
  EXPECT_NE(r.out.find("   Creating file:  m.def\n\n   Original DLL Name:  SAMPLE.dll\n\n"
                       "\n?Can't write file: m.def\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(blackbox::file_exists(dir_ / "link-args.txt"));  // the linker is not run
  // Nothing half-written: the older .def stays as it was, no temporary file.
  EXPECT_EQ(blackbox::read_file(dir_ / "m.def"), "an older .def");
  // The directory holds only what it held before the run, so no temporary file was left behind.
  EXPECT_EQ(blackbox::list_dir(dir_.path()), (std::vector<std::string>{"LINK", "m.def", "m.dll", "vortane"}));
  EXPECT_EQ(r.status, 2);
}

// Only a .def that went into place counts as made: the next DLL of that
// name may still have one.
TEST_F(LinkerRun, ADefThatCouldNotBeWrittenIsNotMade) {
  pe_fixture::ExportTable big;
  for (int i = 0; i < 100; ++i) big.add("Export_Number_" + std::to_string(i), 0x1010);
  blackbox::make_dir(dir_ / "a");
  blackbox::make_dir(dir_ / "b");
  blackbox::write_file(dir_ / "a/foo.dll", pe_fixture::simple_dll(big).build());  // too big to write
  blackbox::write_file(dir_ / "b/foo.dll", dll(0x014c));
  // a/foo.dll's .def is too long for the limit and is not written. b/foo.dll's short one fits, so
  // foo.def comes from it and no "Already made" message appears. The earlier failure still makes
  // the status 2.
  Result r = blackbox::run("/bin/sh", {"-c", "ulimit -f 1 && trap '' XFSZ && exec ./vortane -s '*.dll'"},
                           dir_.path());
  EXPECT_NE(r.out.find("\n?Can't write file: foo.def\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Already made"), std::string::npos) << r.out;
  // The .def in vortane's layout: CRLF line ends, a blank first line, a quoted DLL name and a
  // four-space indent for each export.
  EXPECT_EQ(blackbox::read_file(dir_ / "foo.def"),
            "\r\nLIBRARY \"SAMPLE.dll\"\r\n\r\nEXPORTS\r\n    Close\r\n    Open\r\n\r\n");
  EXPECT_EQ(args(), "-lib\n-nologo\n-machine:ix86\n-out:foo.lib\n-def:foo.def\n--\n");
  EXPECT_EQ(r.status, 2);
}

TEST_F(LinkerRun, ADllNamedLikeItsOwnOutputIsLeftAlone) {
  const pe_fixture::Bytes image = dll(0x014c);
  const std::string bytes(image.begin(), image.end());
  struct Case {
    std::string file, output;
  } cases[] = {{"x.def", "x.def"}, {"x.lib", "x.lib"}, {"x.exp", "x.exp"}, {"x.b.lib", "x.b.lib"}};
  for (const auto& c : cases) {
    blackbox::write_file(dir_ / c.file, bytes);
    // The refusal must come before any file is created and before LINK is started.
    Result r = run({"-e", "-m", c.file});
    EXPECT_NE(r.out.find("\n\n?Output would overwrite the DLL itself: " + c.output + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Creating file"), std::string::npos);
    EXPECT_EQ(blackbox::read_file(dir_ / c.file), bytes) << c.file;
    EXPECT_FALSE(blackbox::file_exists(dir_ / "link-args.txt"));
    EXPECT_EQ(r.status, 2);
    // Removes this case's file before the next case is set up.
    unlink((dir_ / c.file).c_str());
  }
  // The same file under another name: a link in the current directory.
  blackbox::make_dir(dir_ / "in");
  blackbox::write_file(dir_ / "in/m.dll", bytes);
  // m.def in dir_ is a symbolic link to in/m.dll. Writing the .def there would overwrite the DLL
  // through the link, even though the two names differ.
  ASSERT_EQ(symlink((dir_ / "in/m.dll").c_str(), (dir_ / "m.def").c_str()), 0);
  Result r = run({"in/m.dll"});
  EXPECT_NE(r.out.find("?Output would overwrite the DLL itself: m.def\n"), std::string::npos) << r.out;
  EXPECT_EQ(blackbox::read_file(dir_ / "in/m.dll"), bytes);
}

}  // namespace
