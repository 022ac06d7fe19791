// The command line: switches, help, version, the default mode, the linker
// presence check and the exit status.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox.h"

using blackbox::Result;
using blackbox::TempDir;

namespace {

const char kUsage[] =
    "\n"
    "  Usage is: VORTANE [-sw -sw] filespec [filespec...]\n"
    "\n"
    "  Switches are:\n"
    "    m    Make an import library [default unless -e is used]\n"
    "    e    List exports from DLL\n"
    "    f    Use DLL real filename instead of exported file name\n"
    "    d    Describe data exports and x86 stdcall sizes in the .def\n"
    "    c    Check an import library against the DLL, as -c:PATH\n"
    "    y    Make the library a delay-load library (GNU ld)\n"
    "    r    Show DLL export header information\n"
    "    j    Print JSON lines only: one object per file\n"
    "    o    Put the outputs under a folder, as -o:DIR, laid out like the inputs\n"
    "    l    Toggle logging of operations (normally on)\n"
    "    p    Toggle the pause after each library (on by default)\n"
    "    k    Only search in current directory for file\n"
    "    s    Iterate over subdirectories\n"
    "    i    Go on with the next file spec after one fails\n"
    "    v    Display program version information\n"
    "    ?    Display this help message\n"
    "\n"
    "  One switch per argument: -e -p, not -ep. A letter toggles its switch.\n"
    "\n"
    "  Long forms set their switch (--no-log and --no-pause clear theirs):\n"
    "    m  --make                 e  --exports\n"
    "    f  --file-name            d  --describe\n"
    "    r  --header               j  --json\n"
    "    o  --output-dir=DIR       i  --keep-going\n"
    "    c  --check=PATH           y  --delay-load\n"
    "    l  --no-log, --log        p  --no-pause, --pause\n"
    "    k  --local-only           s  --subdirs\n"
    "    x  --trace                v  --version\n"
    "    ?  --help\n";

// The banner line, whose build date and time are fixed when vortane is built.
const std::regex kBanner(
    "\n  VORTANE - Version: V2\\.03   Built: "
    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-9][0-9] [0-9]{4}  "
    "[0-9]{2}:[0-9]{2}:[0-9]{2}\n");

// A copy of vortane in a directory of its own, run in an empty working
// directory with a PATH that holds no LINK (but coreutils' `link`).
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    blackbox::make_dir(root_ / "bin");
    blackbox::make_dir(root_ / "work");
  }
  void with_linker() { blackbox::write_script(root_ / "bin/LINK", "exit 0\n"); }
  Result run(const std::vector<std::string>& args) {
    if (!blackbox::file_exists(root_ / "bin/vortane")) blackbox::install_vortane(root_ / "bin", "");
    return blackbox::run(root_ / "bin/vortane", args, root_ / "work",
                         {{"PATH", "/usr/bin:/bin"}, {"LIB", ""}});
  }
  TempDir root_;
};

bool is_banner_then(const std::string& out, const std::string& rest) {
  std::smatch m;
  return std::regex_search(out, m, kBanner, std::regex_constants::match_continuous) &&
         out.substr(static_cast<size_t>(m.length(0))) == rest;
}

TEST_F(CommandLine, HelpSwitchesPrintBannerAndUsage) {
  for (const char* sw : {"-?", "-h", "-H", "-help", "-hx", "--help"}) {
    Result r = run({sw, "nosuch.dll"});
    EXPECT_EQ(r.status, 0) << sw;
    EXPECT_TRUE(is_banner_then(r.out, kUsage)) << sw << ":\n" << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CommandLine, VersionSwitchPrintsBannerOnly) {
  for (const char* sw : {"-v", "-V", "--version"}) {
    Result r = run({sw});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(is_banner_then(r.out, "")) << r.out;
  }
}

TEST_F(CommandLine, InvalidSwitches) {
  struct Case {
    std::vector<std::string> args;
    std::string shown;  // the switch character as the message shows it
  } cases[] = {
      {{"-q"}, "q"},
      {{"-Q"}, "q"},            // folded before it is reported
      {{"-"}, std::string(1, '\0')},  // a bare prefix: the NUL itself
      {{"--"}, "-"},            // two hyphens alone name no long option
      {{"-q", "-?"}, "q"},      // the first switch that ends the walk decides
      {{"-e", "-\xe9"}, "\xe9"},  // bytes above 127 are not folded
      {{"-o"}, "o"},            // -o takes its folder behind a colon
      {{"-o:"}, "o"},
      {{"-oout"}, "o"},
      {{"-c"}, "c"},            // -c takes its library behind a colon
      {{"-c:"}, "c"},
      {{"-clib"}, "c"},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, "\n?Invalid switch '" + c.shown + "' - Use ? for help\n") << c.args[0];
  }
}

// Every letter, valid or not, does in upper case what it does in lower case:
// the same output, the same files, the same status.
TEST_F(CommandLine, EveryLetterActsTheSameInEitherCase) {
  with_linker();
  blackbox::copy_file(blackbox::sample_dll(), root_ / "work/s.dll");
  for (char lower = 'a'; lower <= 'z'; ++lower) {
    const char upper = static_cast<char>(lower - 'a' + 'A');
    // -e: a listing, so that every switch shows; -p: no pause after a library.
    Result l = run({"-e", "-p", std::string("-") + lower, "s.dll"});
    Result u = run({"-e", "-p", std::string("-") + upper, "s.dll"});
    EXPECT_EQ(u.out, l.out) << "-" << upper << " against -" << lower;
    EXPECT_EQ(u.status, l.status) << "-" << upper;
  }
}

// Each -l flips the logging: an even number of them leaves it on.
TEST_F(CommandLine, LoggingSwitchIsAToggle) {
  with_linker();
  blackbox::copy_file(blackbox::sample_dll(), root_ / "work/s.dll");
  struct Case {
    std::vector<std::string> args;
    bool logged;
  } cases[] = {
      {{"-p", "s.dll"}, true},
      {{"-p", "-l", "s.dll"}, false},
      {{"-p", "-l", "-l", "s.dll"}, true},
      {{"-p", "-l", "s.dll", "-L", "-l"}, false},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    const std::string what = ::testing::PrintToString(c.args) + ":\n" + r.out;
    EXPECT_EQ(r.out.find("   Processing:     ") != std::string::npos, c.logged) << what;
    EXPECT_EQ(r.out.find("   Creating file:  s.def\n") != std::string::npos, c.logged) << what;
    EXPECT_EQ(r.status, 0) << what;
  }
}

TEST_F(CommandLine, HelpBeforeAnInvalidSwitchWins) {
  Result r = run({"-?", "-q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(is_banner_then(r.out, kUsage));
}

TEST_F(CommandLine, NoFileSpec) {
  const std::string no_names = "\n?No file name(s) specified - Use ? for help\n";
  const std::string no_linker = "\n?Required image (LINK) not in PATH\n";
  struct Case {
    std::vector<std::string> args;
    bool linker_present;
    std::string out;
  } cases[] = {
      {{}, true, no_names},
      {{}, false, no_linker},          // coreutils' `link` along PATH is no linker
      {{"-e"}, false, no_names},       // listing only: no linker check
      {{"-e", "-e"}, false, no_linker},  // cancelled: the default mode again
      {{"-m", "-m"}, false, no_linker},  // cleared, then set by the default mode
      {{"-e", "-m"}, false, no_linker},
      {{"-l", "-x"}, true, no_names},
      {{"-c:x.lib"}, false, no_names},        // a check makes nothing: no linker check
      {{"-c:x.lib", "-m"}, false, no_names},  // not even with -m
  };
  for (const auto& c : cases) {
    TempDir root;
    blackbox::install_vortane(root.path(), c.linker_present ? "exit 0\n" : "");
    Result r = blackbox::run(root / "vortane", c.args, root.path(), {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
  }
}

TEST_F(CommandLine, LinkerIsFoundAlongPathToo) {
  TempDir tools;
  blackbox::write_script(tools / "LINK", "exit 0\n");
  blackbox::install_vortane(root_ / "bin", "");
  Result r = blackbox::run(root_ / "bin/vortane", {}, root_ / "work",
                           {{"PATH", tools.path() + ":/usr/bin:/bin"}});
  EXPECT_EQ(r.out, "\n?No file name(s) specified - Use ? for help\n");
}

TEST_F(CommandLine, ALinkerInTheCurrentDirectoryIsNeverStarted) {
  // Planted where the DLLs are, reachable only through relative PATH
  // entries: a missing linker, and the probe never runs.
  const std::string probe = "touch \"$(dirname \"$0\")/probe-ran\"\nexit 0\n";
  blackbox::write_script(root_ / "work/LINK", probe);
  blackbox::make_dir(root_ / "work/tools");
  blackbox::write_script(root_ / "work/tools/LINK", probe);
  blackbox::copy_file(blackbox::sample_dll(), root_ / "work/s.dll");
  blackbox::install_vortane(root_ / "bin", "");
  for (const char* path : {".:/usr/bin:/bin", "tools:/usr/bin:/bin", ":/usr/bin:/bin"}) {
    Result r = blackbox::run(root_ / "bin/vortane", {"s.dll"}, root_ / "work", {{"PATH", path}});
    EXPECT_EQ(r.status, 2) << path;
    EXPECT_EQ(r.out, "\n?Required image (LINK) not in PATH\n") << path;
  }
  EXPECT_FALSE(blackbox::file_exists(root_ / "work/probe-ran"));
  EXPECT_FALSE(blackbox::file_exists(root_ / "work/tools/probe-ran"));
}

TEST_F(CommandLine, AFailedSpecEndsTheLoopAndTheRunWithStatus2) {
  blackbox::copy_file(blackbox::sample_dll(), root_ / "work/good.dll");
  Result r = run({"-e", "-l", "missing", "good.dll"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "\n?Can't find file: missing\n");  // good.dll is not taken up
}

TEST_F(CommandLine, AnEmptyArgumentIsAFileSpec) {
  Result r = run({"-e", ""});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "\n?Can't find file: \n");
}

TEST_F(CommandLine, AnAbsolutePathIsAFileSpecNotASwitch) {
  blackbox::copy_file(blackbox::sample_dll(), root_ / "work/s.dll");
  // A leading slash begins a path: /srv... must not toggle -s, /t... is no
  // invalid switch.
  Result r = run({"-e", "-x", root_ / "work/s.dll"});
  EXPECT_NE(r.out.find("Processing:     " + (root_ / "work/s.dll") + "\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Invalid switch"), std::string::npos);
}

TEST_F(CommandLine, SwitchesAfterTheLastSpecStillApply) {
  Result r = run({"missing", "-l"});  // -l turns logging off... and the linker is missing
  EXPECT_EQ(r.out, "\n?Required image (LINK) not in PATH\n");
  with_linker();
  r = run({"-e", "missing", "-x"});
  EXPECT_EQ(r.out, "Doing spec: missing\n\n?Can't find file: missing\n");
}

// Each long form does what its letter does from the default state; given
// twice it does the same again, where the letter given twice cancels
// itself.
TEST_F(CommandLine, LongFormsSetWhatTheirLettersToggle) {
  with_linker();
  blackbox::copy_file(blackbox::sample_dll(), root_ / "work/s.dll");
  struct Case {
    std::vector<std::string> letter;  // from the default state, as the letter does it
    std::string long_form;
  } cases[] = {
      {{"-m"}, "--make"},        {{"-e"}, "--exports"},     {{"-f"}, "--file-name"},
      {{"-d"}, "--describe"},    {{"-r"}, "--header"},      {{"-j"}, "--json"},
      {{"-l"}, "--no-log"},      {{"-k"}, "--local-only"},  {{"-s"}, "--subdirs"},
      {{"-x"}, "--trace"},       {{"-i"}, "--keep-going"},  {{}, "--log"},
      {{"-o:out"}, "--output-dir=out"}, {{"-y"}, "--delay-load"},  {{"-c:libs"}, "--check=libs"},
  };
  // -e and -m: a listing and a .def, so that every switch shows; the
  // pattern shows -s (a DLL below) and -k (refused), the spec that fails -i.
  auto outcome = [&](std::vector<std::string> args) {
    TempDir work;
    blackbox::copy_file(blackbox::sample_dll(), work / "s.dll");
    blackbox::make_dir(work / "sub");
    blackbox::copy_file(blackbox::sample_dll(), work / "sub/s2.dll");
    for (const char* a : {"-e", "-m", "-p", "s.dll", "s*.dll", "missing.dll", "s.dll"}) args.push_back(a);
    Result r = blackbox::run(root_ / "bin/vortane", args, work.path(),
                             {{"PATH", "/usr/bin:/bin"}, {"LIB", ""}});
    std::string files;
    for (const std::string& f : blackbox::list_dir(work.path())) files += f + " ";
    if (blackbox::file_exists(work / "out")) {
      files += "out/:";
      for (const std::string& f : blackbox::list_dir(work / "out")) files += " " + f;
    }
    // The working directory's own name, which differs from run to run.
    for (std::string* text : {&r.out, &r.err}) {
      for (size_t at; (at = text->find(work.path())) != std::string::npos;)
        text->replace(at, work.path().size(), "@");
    }
    return std::to_string(r.status) + "\n" + r.out + "\nerr:\n" + r.err + "\nfiles: " + files;
  };
  run({"-v"});  // installs the copy
  const std::string by_default = outcome({});
  for (const Case& c : cases) {
    const std::string by_letter = outcome(c.letter);
    // Each letter shows in what the run prints or makes.
    if (!c.letter.empty()) EXPECT_NE(by_letter, by_default) << c.letter[0];
    EXPECT_EQ(outcome({c.long_form}), by_letter) << c.long_form;
    EXPECT_EQ(outcome({c.long_form, c.long_form}), by_letter) << c.long_form << " twice";
    if (c.letter.size() == 1 && c.letter[0].size() == 2) {
      // The letter once more after the long form cancels it, as after a letter.
      std::vector<std::string> twice = {c.long_form, c.letter[0]};
      EXPECT_EQ(outcome(twice), by_default) << c.long_form << " " << c.letter[0];
    }
  }
  // The two that are on by default are cleared by --no- and set again by the
  // plain name, whatever stood before.
  EXPECT_EQ(outcome({"-l", "--log"}), by_default);
  EXPECT_EQ(outcome({"--no-log", "--log"}), by_default);
  EXPECT_EQ(outcome({"--log", "--no-log"}), outcome({"-l"}));
}

TEST_F(CommandLine, InvalidLongForms) {
  const std::string use_help = "Use --help for the switches\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;  // after "\n?Invalid switch '"
  } cases[] = {
      {{"--bogus"}, "--bogus' - " + use_help},
      {{"--bogus=1"}, "--bogus=1' - " + use_help},
      {{"--Help"}, "--Help' - " + use_help},             // long forms are taken as written
      {{"--no-exports"}, "--no-exports' - " + use_help},  // only log and pause have a --no- form
      {{"--exp"}, "--exp' - " + use_help},               // no abbreviations
      {{"---help"}, "---help' - " + use_help},
      {{"--exports=yes"}, "--exports=yes' - --exports takes no value\n"},
      {{"--help=me"}, "--help=me' - --help takes no value\n"},
      {{"--output-dir"}, "--output-dir' - Give the folder as --output-dir=DIR\n"},
      {{"--output-dir="}, "--output-dir=' - Give the folder as --output-dir=DIR\n"},
      {{"--check"}, "--check' - Give the library or its folder as --check=PATH\n"},
      {{"--check="}, "--check=' - Give the library or its folder as --check=PATH\n"},
      {{"--delay-load=yes"}, "--delay-load=yes' - --delay-load takes no value\n"},
      {{"--describe", "--bogus", "--help"}, "--bogus' - " + use_help},  // the first to end the walk decides
      {{"--bogus", "-q"}, "--bogus' - " + use_help},
      {{"-q", "--bogus"}, "q' - Use ? for help\n"},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.out, "\n?Invalid switch '" + c.message) << what;
    EXPECT_EQ(r.err, "") << what;
  }
  // Help before a fault wins, as with the letters.
  Result r = run({"--help", "--bogus"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(is_banner_then(r.out, kUsage)) << r.out;
}

// -i: every spec is taken up, each failure prints what it prints without
// -i, and the status says that one failed. -i -i is no -i.
TEST_F(CommandLine, KeepGoingTakesUpEverySpecAndEndsWithStatus2) {
  with_linker();
  blackbox::copy_file(blackbox::sample_dll(), root_ / "work/good.dll");
  blackbox::write_file(root_ / "work/x.dll", "a text file\n");
  blackbox::make_dir(root_ / "work/y.dll");
  const std::string x = "\n?Unrecognized file format in file: " + (root_ / "work/x.dll") + "\n";
  const std::string missing = "\n?Can't find file: missing.dll\n";
  const std::string nothing = "\n?No files found matching: nothing*.dll\n";
  Result good_alone = run({"-e", "-p", "-l", "good.dll"});
  ASSERT_EQ(good_alone.status, 0);
  ASSERT_NE(good_alone.out.find("Close"), std::string::npos) << good_alone.out;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-i", "-e", "-p", "-l", "x.dll", "missing.dll", "good.dll"}, x + missing + good_alone.out},
      {{"--keep-going", "-e", "-p", "-l", "nothing*.dll", "good.dll", "missing.dll"},
       nothing + good_alone.out + missing},
      {{"-e", "-p", "-l", "x.dll", "missing.dll", "good.dll"}, x},  // without -i: the first ends it
      {{"-i", "-I", "-e", "-p", "-l", "missing.dll", "good.dll"}, missing},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.out, c.out) << what;
  }
  // A directory at a DLL's name, then a library made from the spec after it.
  Result r = run({"-i", "-p", "-l", "y.dll", "good.dll"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_TRUE(blackbox::file_exists(root_ / "work/good.def")) << r.out;
  // Every spec taken up and none failed: status 0.
  EXPECT_EQ(run({"-i", "-e", "-p", "good.dll", "good.dll"}).status, 0);
}

// -j -i: one object for every spec, in order, and nothing else.
TEST_F(CommandLine, KeepGoingWithJsonGivesEverySpecItsObject) {
  blackbox::copy_file(blackbox::sample_dll(), root_ / "work/good.dll");
  blackbox::write_file(root_ / "work/x.dll", "a text file\n");
  Result r = run({"--keep-going", "--json", "--exports", "--no-pause", "x.dll", "nothing*.dll", "good.dll"});
  EXPECT_EQ(r.status, 2);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(r.out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "{\"file\": \"" + (root_ / "work/x.dll") +
                          "\", \"error\": \"Unrecognized file format in file: " +
                          (root_ / "work/x.dll") + "\"}");
  EXPECT_EQ(lines[1], "{\"spec\": \"nothing*.dll\", \"error\": \"No files found matching: nothing*.dll\"}");
  EXPECT_EQ(lines[2].rfind("{\"file\": \"" + (root_ / "work/good.dll") + "\", \"dll\": \"sample.dll\"", 0), 0u)
      << lines[2];
  EXPECT_EQ(lines[2].find("error"), std::string::npos) << lines[2];
  EXPECT_EQ(r.out.size(), lines[0].size() + lines[1].size() + lines[2].size() + 3);
  // Without -i the run ends after the first object.
  Result stopped = run({"--json", "--exports", "--no-pause", "x.dll", "nothing*.dll", "good.dll"});
  EXPECT_EQ(stopped.status, 2);
  EXPECT_EQ(stopped.out, lines[0] + "\n");
}

// Under -j a fault of the command line is an object on standard output and
// its text on standard error; the status is what it is without -j.
TEST_F(CommandLine, UnderJsonACommandLineFaultIsAnObject) {
  const std::string no_names = "No file name(s) specified - Use ? for help";
  struct Case {
    std::vector<std::string> args;
    bool linker_present;
    std::string text;  // without the '?' and the line end
  } cases[] = {
      {{"-j", "-e", "-q", "x.dll"}, false, "Invalid switch 'q' - Use ? for help"},
      {{"-q", "-j", "x.dll"}, false, "Invalid switch 'q' - Use ? for help"},  // -j after the fault
      {{"--json", "--bogus"}, false, "Invalid switch '--bogus' - Use --help for the switches"},
      {{"-j", "-e", "-"}, false, std::string("Invalid switch '\0' - Use ? for help", 35)},
      {{"-j", "-e"}, false, no_names},
      {{"-j"}, true, no_names},
      {{"--json", "--exports"}, false, no_names},
  };
  for (const auto& c : cases) {
    if (c.linker_present) with_linker();
    Result r = run(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    std::string json_text;  // the text as a JSON string holds it
    for (char ch : c.text) json_text += ch == '\0' ? std::string("\\u0000") : std::string(1, ch);
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.out, "{\"error\": \"" + json_text + "\"}\n") << what;
    EXPECT_EQ(r.err, "\n?" + c.text + "\n") << what;
  }
  // -j given twice is no -j: the text on standard output as ever.
  Result r = run({"-j", "-J", "-q"});
  EXPECT_EQ(r.out, "\n?Invalid switch 'q' - Use ? for help\n");
  EXPECT_EQ(r.err, "");
  // Help and version are no faults: their text as ever.
  r = run({"-j", "-?"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(is_banner_then(r.out, kUsage)) << r.out;
}

TEST_F(CommandLine, NothingGoesToStandardError) {
  for (std::vector<std::string> args : {std::vector<std::string>{"-q"}, {"-?"}, {}, {"-e", "x"}}) {
    EXPECT_EQ(run(args).err, "");
  }
}

}  // namespace
