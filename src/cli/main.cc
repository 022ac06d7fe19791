// The run driver: switches, default mode, the linker presence check, the
// file-spec loop and the exit status.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "cli/cli.h"
#include "platform/win32.h"
#include "vortane/json_text.h"
#include "vortane/vortane.h"

namespace {

// Output to a file or a pipe goes out in large writes; a console keeps the
// stream as the C library sets it up, line by line.
// (The C library takes the size only with a buffer it is given.)
char output_buffer[64 * 1024];

// Whether the line asks for JSON lines: set before the switches are read,
// for the faults they may meet.
bool json_wanted = false;

[[noreturn]] void run(int argc, char** argv) {
  if (!platform::standard_output_is_console()) {
    std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  }
  option_word = OPT_LOG;
  json_wanted = json_asked(argc, argv);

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
      // -i: every spec is taken up; the status still says one failed.
      if (!option_set(OPT_KEEP_GOING)) break;
    }
  }

  if (specs == 0) {
    command_line_error("?No file name(s) specified - Use ? for help\n");
    std::exit(2);
  }
  std::exit(run_status());
}

}  // namespace

void command_line_error(const std::string& message) {
  // Under -j the text goes where every other line of the run goes (for a
  // line without a file name, -j has sent it there already), and standard
  // output carries the one object.
  if (json_wanted && run_state.json == nullptr) run_state.json = platform::divert_standard_output();
  std::putchar('\n');
  std::fwrite(message.data(), 1, message.size(), stdout);
  if (!json_wanted || run_state.json == nullptr) return;
  std::fflush(stdout);
  size_t begin = message.compare(0, 1, "?") == 0 ? 1 : 0;
  size_t end = message.size();
  while (end > begin && message[end - 1] == '\n') --end;
  std::string line = "{\"error\": ";
  json::append_string(&line, message.substr(begin, end - begin));
  line += "}\n";
  std::fwrite(line.data(), 1, line.size(), run_state.json);
  std::fflush(run_state.json);
}

int main(int argc, char** argv) {
  // The directory scan reports its own allocation failures; any other one
  // ends the run here.
  try {
    run(argc, argv);
  } catch (const std::bad_alloc&) {
    out_of_memory("?Out of memory\n");
  }
}
