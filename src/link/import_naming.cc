#include "import_naming.h"

namespace librarian {

namespace {

bool already_decorated(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '?' || name[0] == '@') return true;
  return name[0] == '_' && name.find('@') != std::string_view::npos;
}

}  // namespace

const char* import_symbol_prefix(std::string_view name, const Machine& machine) {
  return !machine.c_underscore || already_decorated(name) ? "" : "_";
}

std::string import_symbol(std::string_view name, const Machine& machine) {
  return import_symbol_prefix(name, machine) + std::string(name);
}

NameType import_name_type(std::string_view name, const Machine& machine) {
  if (!machine.c_underscore || already_decorated(name)) return kNameName;
  return kNameNoPrefix;
}

bool name_type_for_import_name(std::string_view name, std::string_view import_name,
                               const Machine& machine, NameType* type) {
  // Asked for every entry with an import name: the symbol is made in a
  // buffer kept from call to call, not allocated each time.
  static thread_local std::string symbol;
  symbol.assign(import_symbol_prefix(name, machine)).append(name);
  for (NameType t : {kNameName, kNameNoPrefix, kNameUndecorate}) {
    if (name_looked_up_in(symbol, t) == import_name) {
      *type = t;
      return true;
    }
  }
  return false;
}

}  // namespace librarian
