/*
 * Looks for a DLL in the current directory first, then, unless OPT_LOCAL_ONLY is set, on the
 * default search path, and last in the directories of LIB.
 */
#include "pe/dll_search.h"

#include <cstdlib>

#include "platform/win32.h"
#include "vortane/vortane.h"

namespace pe {

bool search_dll(const char* name, std::string* full_path, size_t* file_part) {
  if (platform::search_path(".", name, ".dll", full_path, file_part)) return true;
  if (option_set(OPT_LOCAL_ONLY)) return false;
  if (platform::search_path(nullptr, name, ".dll", full_path, file_part)) return true;
  const char* lib = std::getenv("LIB");
  return platform::search_path(lib, name, ".dll", full_path, file_part);
}

}  // namespace pe
