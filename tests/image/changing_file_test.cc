// A DLL that another process shortens while vortane reads it. vortane maps
// the file; its listing is made to block on a full pipe half-way, a child
// process truncates the file, and the pipe is drained. The rest of the walk
// reads what is gone: vortane must survive it, report the file, keep
// nothing made from it, go on with the next file and end with status 2.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "pe_writer.h"

namespace {

using blackbox::TempDir;

const char kFakeLinker[] =
    "for a in \"$@\"; do case \"$a\" in -def:*) echo \"${a#-def:}\" >> linked.txt;; esac; done\n"
    "exit 0\n";

// Far more listing than a pipe holds: 6,000 rows of about 50 bytes.
pe_fixture::Bytes big_dll() {
  pe_fixture::ExportTable table;
  table.dll_name = "big.dll";
  for (int i = 0; i < 6000; ++i) table.add("AnExportWithALongishName_" + std::to_string(i), 0x1010);
  return pe_fixture::simple_dll(table).build();
}

pe_fixture::Bytes small_dll() {
  pe_fixture::ExportTable table;
  table.dll_name = "small.dll";
  table.add("Close", 0x1010);
  return pe_fixture::simple_dll(table).build();
}

struct Outcome {
  std::string out;
  bool exited = false;
  int status = -1;
  int signal = 0;
};

// Starts vortane with its standard output on a pipe that nobody reads, waits
// until it blocks there, truncates `victim` from a child process, then
// reads everything and waits for vortane.
Outcome run_truncating(const std::string& dir, const std::vector<std::string>& args,
                   const std::string& victim, off_t keep) {
  Outcome run;
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return run;
  }
  std::vector<std::string> argv_strings = {dir + "/vortane"};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);

  // Full: as many bytes waiting as the pipe holds, or no more coming for a
  // while once most of it is there.
  const int capacity = fcntl(out[0], F_GETPIPE_SZ);
  int waiting = 0, last = -1, still = 0;
  for (int i = 0; i < 2000 && waiting < capacity && still < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ioctl(out[0], FIONREAD, &waiting);
    still = (waiting == last && waiting > capacity / 2) ? still + 1 : 0;
    last = waiting;
  }
  EXPECT_GT(waiting, capacity / 2) << "vortane never filled the pipe";

  pid_t truncater = fork();
  if (truncater == 0) _exit(truncate(victim.c_str(), keep) == 0 ? 0 : 1);
  int t_status = 0;
  waitpid(truncater, &t_status, 0);
  EXPECT_TRUE(WIFEXITED(t_status) && WEXITSTATUS(t_status) == 0) << "truncate failed";

  char buf[65536];
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.out.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run;
}

TEST(ChangingFile, ADllTruncatedWhileItIsReadIsReportedAndNothingOfItIsKept) {
  struct Case {
    std::vector<std::string> switches;
    bool makes_library;
  } cases[] = {{{"-e", "-m"}, true}, {{"-e"}, false}, {{"-e", "-r"}, false}};
  for (const Case& c : cases) {
    TempDir dir;
    blackbox::install_vortane(dir.path(), kFakeLinker);
    blackbox::write_file(dir / "big.dll", big_dll());
    blackbox::write_file(dir / "small.dll", small_dll());
    std::vector<std::string> args = c.switches;
    args.push_back("big.dll");
    args.push_back("small.dll");
    // The headers stay; the export section, at 0x400 in the file, goes.
    Outcome r = run_truncating(dir.path(), args, dir / "big.dll", 0x400);
    const std::string label = c.switches.size() > 1 ? c.switches[1] : c.switches[0];
    EXPECT_TRUE(r.exited) << label << ": ended by signal " << r.signal;
    EXPECT_EQ(r.status, 2) << label;
    EXPECT_NE(r.out.find("\n\n?File changed while it was read: big.dll\n"), std::string::npos)
        << label << "\n" << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
    // And on with the next file.
    EXPECT_NE(r.out.find("   Processing:     " + (dir / "small.dll") + "\n"), std::string::npos) << label;
    std::vector<std::string> want = {"LINK", "big.dll", "small.dll", "vortane"};
    if (c.makes_library) {
      // Only small.dll's .def, and the linker only for it.
      want = {"LINK", "big.dll", "linked.txt", "small.def", "small.dll", "vortane"};
      EXPECT_EQ(blackbox::read_file(dir / "linked.txt"), "small.def\n");
    }
    EXPECT_EQ(blackbox::list_dir(dir.path()), want) << label;
  }
}

}  // namespace
