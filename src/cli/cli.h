// The command line: switch parsing and the banner and usage text.
#ifndef VORTANE_CLI_CLI_H
#define VORTANE_CLI_CLI_H

#include <string>

// Parse results.
enum : int {
  PARSE_GO_ON = 0,         // every switch taken in
  PARSE_TEXT_SHOWN = 1,    // help or version printed
  PARSE_INVALID = 3,       // an invalid switch was met
};

int parse_switches(int argc, char** argv);
void show_banner(bool banner_only);

// Whether the whole line asks for JSON lines (-j, --json), whatever else it
// holds: a line that the parse refuses still gets its answer as JSON.
bool json_asked(int argc, char** argv);

// A fault of the command line: a blank line and `message` (which begins
// with '?' and ends with a line end). Where the line asks for JSON, the
// text goes to standard error and standard output gets {"error": ...}.
void command_line_error(const std::string& message);

#endif  // VORTANE_CLI_CLI_H
