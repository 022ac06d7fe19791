#include "exports/def_file.h"

#include <cstring>

#include "platform/win32.h"

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr int kTempAttempts = 1000;

constexpr bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

constexpr bool library_char_usable(unsigned char c) { return !is_control(c) && c != '"'; }

constexpr bool export_char_usable(unsigned char c) {
  return library_char_usable(c) && c != ' ' && c != '=' && c != ';';
}

// export_char_usable() for every byte, looked up once per byte of every
// name instead of tested five ways.
struct ExportChars {
  bool usable[256];
};

constexpr ExportChars make_export_chars() {
  ExportChars t{};
  for (int c = 0; c < 256; ++c) t.usable[c] = export_char_usable(static_cast<unsigned char>(c));
  return t;
}

constexpr ExportChars kExportChars = make_export_chars();

}  // namespace

bool def_names_usable(const pe::ExportTable& t, const char* library_name, size_t library_length) {
  for (size_t i = 0; i < library_length; ++i)
    if (!library_char_usable(static_cast<unsigned char>(library_name[i]))) return false;
  // Every name scanned here is written to the .def file right after, so this
  // costs no more than writing it.
  for (uint32_t i = 0; i < t.number_of_names; ++i) {
    const char* name = nullptr;
    size_t length = 0;
    t.string_at(t.name_rva(i), &name, &length);
    if (length == 0) return false;
    for (size_t j = 0; j < length; ++j)
      if (!kExportChars.usable[static_cast<unsigned char>(name[j])]) return false;
  }
  return true;
}

bool DefFile::create(const char* path) {
  discard();
  // No file can take the place of a directory, pipe or device.
  const platform::EntryKind at = platform::entry_at(path).kind;
  if (at == platform::EntryKind::kDirectory || at == platform::EntryKind::kOther) return false;
  path_ = path;
  // A short name of its own beside the .def, so that a .def whose name is
  // as long as the file system allows still has one.
  const size_t slash = path_.find_last_of("/\\");
  const std::string directory = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  for (int n = 0; n < kTempAttempts; ++n) {
    std::string temp = directory + "vortane" + std::to_string(n) + ".tmp";
    file_ = platform::create_new_file(temp.c_str());
    if (file_ != nullptr) {
      temp_ = temp;
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

void DefFile::write_heading(const char* library_name, size_t length) {
  std::fputs(kLineEnd, file_);
  std::fputs("LIBRARY \"", file_);
  std::fwrite(library_name, 1, length, file_);
  std::fputs("\"", file_);
  std::fputs(kLineEnd, file_);
  std::fputs(kLineEnd, file_);
  std::fputs("EXPORTS", file_);
  std::fputs(kLineEnd, file_);
}

void DefFile::write_name(const char* name, size_t length) {
  std::fputs("    ", file_);
  std::fwrite(name, 1, length, file_);
  std::fputs(kLineEnd, file_);
}

void DefFile::write_described(const char* name, size_t length,
                              const ExportDescription& description) {
  switch (description.kind) {
    case ExportDescription::kPlain:
      write_name(name, length);
      return;
    case ExportDescription::kData:
      std::fputs("    ", file_);
      std::fwrite(name, 1, length, file_);
      std::fputs(" DATA", file_);
      std::fputs(kLineEnd, file_);
      return;
    case ExportDescription::kNoArguments:
      write_name(name, length);
      break;
    case ExportDescription::kStdcall:
      break;
  }
  // An x86 name that begins with '_' and holds '@' is its own symbol; any
  // other gets a '_' in front.
  std::fputs(length > 0 && name[0] == '_' ? "    _" : "    ", file_);
  std::fwrite(name, 1, length, file_);
  // "@N == ", N in decimal.
  char text[24];
  char* end = text + sizeof text;
  char* at = end;
  const char tail[] = " == ";
  at -= sizeof tail - 1;
  std::memcpy(at, tail, sizeof tail - 1);
  unsigned long n = description.bytes;
  do {
    *--at = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  *--at = '@';
  std::fwrite(at, 1, static_cast<size_t>(end - at), file_);
  std::fwrite(name, 1, length, file_);
  std::fputs(kLineEnd, file_);
}

bool DefFile::finish() {
  std::fputs(kLineEnd, file_);
  bool written = std::ferror(file_) == 0;
  written = std::fclose(file_) == 0 && written;
  file_ = nullptr;
  return written;
}

bool DefFile::commit() {
  if (file_ != nullptr || temp_.empty()) return false;
  if (!platform::replace_file(temp_.c_str(), path_.c_str())) {
    discard();
    return false;
  }
  temp_.clear();
  return true;
}

void DefFile::discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) std::remove(temp_.c_str());
  temp_.clear();
}
