// The import library build: composes the linker's command line from the
// .def name and the DLL's machine, runs the linker found by the presence
// check, reports a failed run, and deletes the export file it leaves.
#include <cstdio>
#include <string>
#include <vector>

#include "pe/headers.h"
#include "pe/open_image.h"
#include "platform/win32.h"
#include "vortane/json_text.h"
#include "vortane/vortane.h"

namespace {

std::string lib_file_name;
std::string exp_file_name;
std::string link_command;

// The linker's name for a file header's machine, or nullptr when the
// command line gets no machine option.
const char* machine_name(uint16_t machine) {
  switch (machine) {
    case pe::kMachineI386: return "ix86";
    case pe::kMachineAlpha: return "Alpha";
    case pe::kMachineIa64: return "ia64";
    case pe::kMachineAlpha64: return "Alpha64";
    case pe::kMachineAmd64: return "x64";
    case pe::kMachineArm64: return "arm64";
    case pe::kMachineArmNt: return "arm";
    default: return nullptr;
  }
}

}  // namespace

std::string with_extension(const std::string& name, const char* extension) {
  size_t dot = name.find_last_of('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
}

void build_import_library(const char* def_file_name, const OpenImage& image,
                          const char* native_def_file_name) {
  const char* machine =
      native_def_file_name ? "arm64x" : machine_name(pe::machine(image.view));
  lib_file_name = with_extension(def_file_name, ".lib");
  exp_file_name = with_extension(lib_file_name, ".exp");
  // The machine was read after the walk made sure that the file had not
  // changed; when it changed in between, the machine may be a zero and the
  // .def is taken back.
  if (image.changed()) {
    DeleteFileA(def_file_name);
    std::putchar('\n');
    report_failure("?Import library not made: %s - the DLL changed while it was read\n",
                   lib_file_name.c_str());
    return;
  }

  json::append_member(&run_state.json_members, "def", def_file_name);
  if (native_def_file_name)
    json::append_member(&run_state.json_members, "native_def", native_def_file_name);

  // What is run: the linker, each name one argument of its own.
  std::vector<std::string> arguments = {"LINK", "-lib", "-nologo"};
  if (option_set(OPT_DELAY_LOAD)) arguments.push_back("-delaylib");
  if (machine) arguments.push_back(std::string("-machine:") + machine);
  arguments.push_back("-out:" + lib_file_name);
  arguments.push_back("-def:" + std::string(def_file_name));
  if (native_def_file_name) arguments.push_back("-defArm64Native:" + std::string(native_def_file_name));

  // What is shown: the same as a command line, as the platform would run it.
  link_command = "LINK -lib -nologo";
  if (option_set(OPT_DELAY_LOAD)) link_command += " -delaylib";
  if (machine) link_command += std::string(" -machine:") + machine;
  link_command += " -out:" + platform::quote_argument(lib_file_name);
  link_command += " -def:" + platform::quote_argument(def_file_name);
  if (native_def_file_name)
    link_command += " -defArm64Native:" + platform::quote_argument(native_def_file_name);
  if (!option_set(OPT_LOG)) link_command += ">NUL";

  if (option_set(OPT_TRACE)) std::printf("Cmd: %s\n", link_command.c_str());
  std::fflush(nullptr);

  DWORD status = 0;
  bool ran = platform::run_program(run_state.linker, arguments, !option_set(OPT_LOG), &status);
  if (!ran || status != 0) {
    std::putchar('\n');
    report_failure("?Import library not made: %s - Error: 0x%lx (%lu.)\n", lib_file_name.c_str(),
                   static_cast<unsigned long>(status), static_cast<unsigned long>(status));
  } else {
    json::append_member(&run_state.json_members, "lib", lib_file_name);
  }

  if (option_set(OPT_LOG)) {
    std::putchar('\n');
    std::printf("   Removing extra file: %s\n", exp_file_name.c_str());
  }
  DeleteFileA(exp_file_name.c_str());
}
