#include "import_names.h"

namespace librarian {

std::string name_looked_up(const std::string& symbol, NameType type) {
  if (type == kNameName || type == kNameOrdinal || type == kNameExportAs) return symbol;
  std::string s = symbol;
  if (!s.empty() && (s[0] == '?' || s[0] == '@' || s[0] == '_')) s.erase(0, 1);
  if (type == kNameUndecorate) {
    size_t at = s.find('@');
    if (at != std::string::npos) s.resize(at);
  }
  return s;
}

}  // namespace librarian
