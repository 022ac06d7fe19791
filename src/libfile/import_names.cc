/*
 * Turns a short import member's symbol and name type into the name the loader asks for, either as
 * a view into the symbol or as a copy.
 */
#include "import_names.h"

namespace librarian {

std::string name_looked_up(const std::string& symbol, NameType type) {
  return std::string(name_looked_up_in(symbol, type));
}

std::string_view name_looked_up_in(std::string_view symbol, NameType type) {
  if (type == kNameName || type == kNameOrdinal || type == kNameExportAs) return symbol;
  std::string_view s = symbol;
  if (!s.empty() && (s[0] == '?' || s[0] == '@' || s[0] == '_')) s.remove_prefix(1);
  // For example, "_Close@4" loses '_' and then everything from '@', giving "Close"; with no '@',
  // find gives npos and substr keeps the whole rest.
  if (type == kNameUndecorate) s = s.substr(0, s.find('@'));
  return s;
}

}  // namespace librarian
