#include "import_naming.h"

namespace librarian {

std::string import_symbol(std::string_view name, const Machine& machine) {
  return std::string(import_symbol_prefix(name, machine)) + std::string(name);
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
