// Switch parsing: every switch on the line is read into the option word
// before the first file spec is taken up.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "platform/win32.h"
#include "vortane/vortane.h"

namespace {

// Folds only the letters A to Z; every other byte keeps its value.
unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

int invalid_switch(unsigned char c) {
  // The switch character goes out as the byte it is, a NUL included.
  std::string message = "?Invalid switch '";
  message.push_back(static_cast<char>(c));
  message += "' - Use ? for help\n";
  command_line_error(message);
  return PARSE_INVALID;
}

// The long forms, GNU style: "--name", and "--name=VALUE" for the one that
// takes a value. Each sets its bit, or clears it where `clears` is set, so
// that one given twice stays as the first one left it.
struct LongOption {
  const char* name;
  uint32_t bit;
  bool clears;
};

const LongOption kLongOptions[] = {
    {"make", OPT_MAKE_LIB, false},        {"exports", OPT_LIST_EXPORTS, false},
    {"file-name", OPT_REAL_NAME, false},  {"describe", OPT_DESCRIBE, false},
    {"header", OPT_SHOW_HEADER, false},   {"json", OPT_JSON, false},
    {"log", OPT_LOG, false},              {"no-log", OPT_LOG, true},
    {"pause", OPT_NO_PAUSE, true},        {"no-pause", OPT_NO_PAUSE, false},
    {"local-only", OPT_LOCAL_ONLY, false}, {"subdirs", OPT_SUBDIRS, false},
    {"keep-going", OPT_KEEP_GOING, false}, {"trace", OPT_TRACE, false},
    {"delay-load", OPT_DELAY_LOAD, false},
};

// The long forms that take a value, as -o:DIR and -c:PATH take theirs.
struct ValueOption {
  const char* name;
  std::string RunState::*value;
  const char* form;  // said when the value is missing
};

const ValueOption kValueOptions[] = {
    {"output-dir", &RunState::output_dir, "Give the folder as --output-dir=DIR"},
    {"check", &RunState::check_path, "Give the library or its folder as --check=PATH"},
};

// A long option that names none of the above, or gives a value where none
// is taken or none where one is needed: the whole argument is named.
int invalid_long_option(const char* arg, const std::string& why) {
  command_line_error(std::string("?Invalid switch '") + arg + "' - " + why + "\n");
  return PARSE_INVALID;
}

bool is_long_option(const char* arg) { return arg[0] == '-' && arg[1] == '-' && arg[2] != '\0'; }

// One "--name[=value]" argument.
int parse_long_option(const char* arg) {
  const char* body = arg + 2;
  const char* equals = std::strchr(body, '=');
  const std::string name = equals ? std::string(body, equals) : std::string(body);

  if (name == "help" || name == "version") {
    if (equals) return invalid_long_option(arg, "--" + name + " takes no value");
    show_banner(name == "version");
    return PARSE_TEXT_SHOWN;
  }
  for (const ValueOption& o : kValueOptions) {
    if (name != o.name) continue;
    if (!equals || equals[1] == '\0') return invalid_long_option(arg, o.form);
    run_state.*o.value = equals + 1;
    return PARSE_GO_ON;
  }
  for (const LongOption& o : kLongOptions) {
    if (name != o.name) continue;
    if (equals) return invalid_long_option(arg, "--" + name + " takes no value");
    if (o.clears) {
      option_word &= ~o.bit;
    } else {
      option_word |= o.bit;
    }
    return PARSE_GO_ON;
  }
  return invalid_long_option(arg, "Use --help for the switches");
}

}  // namespace

int parse_switches(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!platform::is_switch_prefix(arg[0])) continue;
    if (is_long_option(arg)) {
      int result = parse_long_option(arg);
      if (result != PARSE_GO_ON) return result;
      continue;
    }
    // One switch per argument: the character right after the prefix (the
    // terminating NUL for a bare prefix); the rest is ignored.
    unsigned char c = fold(static_cast<unsigned char>(arg[1]));
    switch (c) {
      case 'c':
        // -c:PATH: check an import library against the DLL.
        if (arg[2] == ':' && arg[3] != '\0') {
          run_state.check_path = arg + 3;
          break;
        }
        return invalid_switch(c);
      case 'd': option_word ^= OPT_DESCRIBE; break;
      case 'e': option_word ^= OPT_LIST_EXPORTS; break;
      case 'f': option_word ^= OPT_REAL_NAME; break;
      case 'i': option_word ^= OPT_KEEP_GOING; break;
      case 'j': option_word ^= OPT_JSON; break;
      case 'k': option_word ^= OPT_LOCAL_ONLY; break;
      case 'l': option_word ^= OPT_LOG; break;
      case 'm': option_word ^= OPT_MAKE_LIB; break;
      case 'o':
        // -o:DIR, the one switch with a value: where the outputs go.
        if (arg[2] == ':' && arg[3] != '\0') {
          run_state.output_dir = arg + 3;
          break;
        }
        return invalid_switch(c);
      case 'p': option_word ^= OPT_NO_PAUSE; break;
      case 'r': option_word ^= OPT_SHOW_HEADER; break;
      case 's': option_word ^= OPT_SUBDIRS; break;
      case 'x': option_word ^= OPT_TRACE; break;
      case 'y': option_word ^= OPT_DELAY_LOAD; break;
      case '?':
      case 'h':
        show_banner(false);
        return PARSE_TEXT_SHOWN;
      case 'v':
        show_banner(true);
        return PARSE_TEXT_SHOWN;
      default:
        return invalid_switch(c);
    }
  }
  return PARSE_GO_ON;
}

bool json_asked(int argc, char** argv) {
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!platform::is_switch_prefix(arg[0])) continue;
    if (is_long_option(arg)) {
      if (std::strcmp(arg + 2, "json") == 0) json = true;
    } else if (fold(static_cast<unsigned char>(arg[1])) == 'j') {
      json = !json;
    }
  }
  return json;
}
