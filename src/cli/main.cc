// The run driver: switches, default mode, the linker presence check, the
// file-spec loop and the exit status.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "cli/cli.h"
#include "platform/win32.h"
#include "vortane/vortane.h"

namespace {

// Output to a file or a pipe goes out in large writes; a console keeps the
// stream as the C library sets it up, line by line.
// (The C library takes the size only with a buffer it is given.)
char output_buffer[64 * 1024];

[[noreturn]] void run(int argc, char** argv) {
  if (!platform::standard_output_is_console()) {
    std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  }
  option_word = OPT_LOG;

  int parsed = parse_switches(argc, argv);
  if (parsed != PARSE_GO_ON) std::exit(parsed - 1);

  // -c checks libraries that exist and makes none.
  if (!run_state.check_path.empty()) {
    option_word &= ~uint32_t{OPT_MAKE_LIB};
  } else if (!option_set(OPT_MAKE_LIB) && !option_set(OPT_LIST_EXPORTS)) {
    option_word |= OPT_MAKE_LIB;
  }

  // -j: standard output carries the JSON lines alone; every other line
  // goes to standard error.
  if (option_set(OPT_JSON)) {
    run_state.json = platform::divert_standard_output();
    if (run_state.json == nullptr) {
      std::putchar('\n');
      std::printf("?Standard output cannot carry JSON lines\n");
      std::exit(2);
    }
  }
  run_state.console = platform::standard_output_is_console();

  if (option_set(OPT_MAKE_LIB)) {
    if (!platform::find_program("LINK", &run_state.linker)) {
      std::putchar('\n');
      std::printf("?Required image (%s) not in PATH\n", "LINK");
      std::exit(2);
    }
  }

  int specs = 0;
  for (int i = 1; i < argc; ++i) {
    if (platform::is_switch_prefix(argv[i][0])) continue;
    ++specs;
    if (process_spec(argv[i]) != RESULT_OK) {
      note_failure();
      break;
    }
  }

  if (specs == 0) {
    std::putchar('\n');
    std::printf("?No file name(s) specified - Use ? for help\n");
    std::exit(2);
  }
  std::exit(run_status());
}

}  // namespace

int main(int argc, char** argv) {
  // The directory scan reports its own allocation failures; any other one
  // ends the run here.
  try {
    run(argc, argv);
  } catch (const std::bad_alloc&) {
    out_of_memory("?Out of memory\n");
  }
}
