/*
 * Turns LINK's library-mode argument list into an Options value, stopping at the first fault with
 * a message that shows a correct form where it can. parse_command_line resets the options,
 * requires the `lib` option first, then reads each later argument: flags set booleans, `out`,
 * `def`, `defArm64Native` and `name` store their text, and `machine` is looked up through
 * find_machine. Checks that span several options run after the loop. library_path and
 * export_file_path then derive the output names.
 */
#include "command_line.h"

#include "text.h"

namespace librarian {

namespace {

// A lone "-" or "/" is too short to be an option, so it falls to the error for input files.
bool is_option(const std::string& arg) {
  return arg.size() > 1 && (arg[0] == '-' || arg[0] == '/');
}

// What an option with a value looks like written out: "-out:file.lib".
std::string with_value(const std::string& option, const std::string& name) {
  const char* value = name == "out"       ? "file.lib"
                      : name == "def"     ? "file.def"
                      : name == "name"    ? "file.dll"
                                          : "x86";
  return option + ":" + value;
}

const char kSeeHelp[] = " (LINK -help lists the options)";

}  // namespace

bool asks_for_help(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    const std::string a = lower(arg);
    if (a == "/?" || a == "-?" || a == "/help" || a == "-help" || a == "--help") return true;
  }
  return false;
}

bool parse_command_line(const std::vector<std::string>& args, Options* options, std::string* error) {
  *options = Options();
  // The first argument is compared after dropping its sign and lower-casing, so "/LIB" passes but
  // "-lib:x" does not.
  if (args.empty() || !is_option(args[0]) || lower(args[0].substr(1)) != "lib") {
    *error = std::string("only library mode is supported: the command line must begin with -lib, as in "
             "LINK -lib -def:file.def") + kSeeHelp;
    return false;
  }
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!is_option(arg)) {
      // Only a name longer than ".def" that ends in it is echoed back in the hint; anything else
      // gets "file.def".
      const bool def = arg.size() > 4 && lower(arg.substr(arg.size() - 4)) == ".def";
      *error = "'" + arg + "': LINK takes no input files, only a module-definition file, as -def:" +
               (def ? arg : std::string("file.def"));
      return false;
    }
    std::string body = arg.substr(1);
    // With no colon, npos makes `name` the whole body and `value` empty.
    size_t colon = body.find(':');
    std::string name = lower(body.substr(0, colon));
    bool has_value = colon != std::string::npos;
    std::string value = has_value ? body.substr(colon + 1) : std::string();

    std::string* target = nullptr;
    // A repeated `lib` later on the line is accepted and ignored.
    if (name == "lib" || name == "nologo" || name == "verbose" || name == "delaylib") {
      if (has_value) {
        *error = "option '" + arg + "' takes no value: write " + arg.substr(0, colon + 1);
        return false;
      }
      if (name == "nologo") options->nologo = true;
      if (name == "verbose") options->verbose = true;
      if (name == "delaylib") options->delay = true;
      continue;
    }
    if (name == "out") {
      target = &options->out;
    } else if (name == "def") {
      target = &options->def;
    } else if (name == "defarm64native") {
      target = &options->def_native;
    } else if (name == "name") {
      target = &options->name;
    } else if (name != "machine") {
      *error = "unknown option '" + arg +
               "': LINK takes -lib, -def:, -out:, -machine:, -name:, -defArm64Native:, -delaylib, "
               "-nologo and -verbose" + kSeeHelp;
      return false;
    }
    // Both "-out" and an empty value after the colon land here; for "-out", npos keeps the whole
    // argument, giving "-out:file.lib".
    if (value.empty()) {
      *error = "option '" + arg + "' needs a value after ':', as " +
               with_value(arg.substr(0, colon == std::string::npos ? arg.size() : colon + 1), name);
      return false;
    }
    // A repeated option overwrites the earlier value; the same holds for the last `machine`.
    if (target) {
      *target = value;
      continue;
    }
    const Machine* m = find_machine(value);
    if (!m) {
      *error = "unknown machine '" + value + "'; -machine: takes " + machine_values();
      return false;
    }
    if (!m->supported) {
      *error = "machine '" + value + "' (" + m->label +
               ") is not supported: LINK writes libraries for x86, x64, ARM and ARM64 "
               "(-machine:x86, x64, arm or arm64)";
      return false;
    }
    options->machine = m;
  }
  if (options->def.empty()) {
    *error = "no -def: given: LINK makes import libraries from module-definition files only; "
             "name one as -def:file.def";
    return false;
  }
  // With no machine given, any `defArm64Native` value is rejected.
  if (!options->def_native.empty() && !(options->machine && is_hybrid(*options->machine))) {
    *error = "-defArm64Native: needs -machine:arm64x or -machine:arm64ec";
    return false;
  }
  return true;
}

std::string library_path(const Options& options) {
  if (!options.out.empty()) return options.out;
  return replace_extension(file_part(options.def), ".lib");
}

std::string export_file_path(const std::string& library_path) {
  return replace_extension(library_path, ".exp");
}

}  // namespace librarian
