// The pause after each library: one second by default, none with -p (or
// --no-pause), and back with -p -p (or -p --pause); what the run prints and
// makes is the same either way.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "pe_writer.h"

namespace {

struct Timed {
  blackbox::Result result;
  double seconds = 0;
  std::string defs;  // both .def files, one after the other
};

TEST(Pause, OnByDefaultOffWithPAndTheOutputsTheSame) {
  blackbox::TempDir dir;
  blackbox::install_vortane(dir.path());
  for (const char* name : {"one", "two"}) {
    pe_fixture::ExportTable t;
    t.dll_name = std::string(name) + ".dll";
    t.add("Open", 0x1010).add("Close", 0x1020);
    blackbox::write_file(dir / (std::string(name) + ".dll"), pe_fixture::simple_dll(t).build());
  }
  auto run = [&](std::vector<std::string> args) {
    args.push_back("one.dll");
    args.push_back("two.dll");
    Timed t;
    auto start = std::chrono::steady_clock::now();
    t.result = blackbox::run(dir / "vortane", args, dir.path());
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.defs = blackbox::read_file(dir / "one.def") + blackbox::read_file(dir / "two.def");
    return t;
  };
  Timed paused = run({});
  Timed quick = run({"-p"});
  Timed toggled_back = run({"-p", "-P"});
  // The long forms set rather than toggle: --no-pause twice stays quick,
  // --pause after -p pauses again.
  Timed long_quick = run({"--no-pause", "--no-pause"});
  Timed long_back = run({"-p", "--pause"});
  ASSERT_EQ(paused.result.status, 0) << paused.result.out;
  // A second after each of the two libraries; far less without.
  EXPECT_GE(paused.seconds, 1.9);
  EXPECT_LT(quick.seconds, 1.0);
  EXPECT_GE(toggled_back.seconds, 1.9);
  EXPECT_LT(long_quick.seconds, 1.0);
  EXPECT_GE(long_back.seconds, 1.9);
  for (const Timed* t : {&quick, &toggled_back, &long_quick, &long_back}) {
    EXPECT_EQ(t->result.status, paused.result.status);
    EXPECT_EQ(t->result.out, paused.result.out);
    EXPECT_EQ(t->defs, paused.defs);
  }
}

}  // namespace
