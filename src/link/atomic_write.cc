#include "atomic_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace librarian {

namespace {

constexpr int kTempAttempts = 1000;

// Creates a temporary file that did not exist before, beside `path`.
std::FILE* create_temp(const std::string& path, std::string* temp) {
  for (int n = 0; n < kTempAttempts; ++n) {
    *temp = path + ".tmp" + std::to_string(n);
    // "x": fail rather than reuse a file that is already there.
    std::FILE* f = std::fopen(temp->c_str(), "wbx");
    if (f) return f;
    if (errno != EEXIST) return nullptr;
  }
  errno = EEXIST;
  return nullptr;
}

bool write_temp(const OutputFile& file, std::string* temp, std::string* error) {
  std::FILE* f = create_temp(file.path, temp);
  if (!f) {
    *error = "cannot create a temporary file for " + file.path + ": " + std::strerror(errno);
    temp->clear();
    return false;
  }
  Bytes out(f);
  file.write(&out);
  bool ok = out.flush();
  int saved = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    *error = "cannot write " + file.path + ": " + std::strerror(saved);
    std::remove(temp->c_str());
    temp->clear();
  }
  return ok;
}

bool rename_into_place(const std::string& temp, const std::string& path) {
  if (std::rename(temp.c_str(), path.c_str()) == 0) return true;
#ifdef _WIN32
  // Where rename does not replace an existing file, remove it first: a file
  // or a link only, never a directory.
  int saved = errno;
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::symlink_status(path, ec).type();
  if (!ec && (type == std::filesystem::file_type::regular || type == std::filesystem::file_type::symlink) &&
      std::remove(path.c_str()) == 0 && std::rename(temp.c_str(), path.c_str()) == 0)
    return true;
  errno = saved;
#endif
  return false;
}

// True when the file at `path` begins like a PE image: "MZ", and "PE\0\0"
// where the DOS header's e_lfanew points.
bool is_pe_image(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char dos[64];
  if (!in.read(dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint32_t lfanew = static_cast<uint32_t>(static_cast<uint8_t>(dos[60])) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(dos[61])) << 8) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(dos[62])) << 16) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(dos[63])) << 24);
  char signature[4];
  return in.seekg(lfanew) && in.read(signature, sizeof signature) &&
         std::memcmp(signature, "PE\0\0", 4) == 0;
}

}  // namespace

bool may_replace(const std::string& path, const std::vector<std::string>& inputs,
                 std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  switch (st.type()) {
    case fs::file_type::not_found:
    case fs::file_type::symlink:
      return true;
    case fs::file_type::regular:
      break;
    case fs::file_type::directory:
      *error = "the output " + path + " is a directory";
      return false;
    case fs::file_type::none:
      *error = "cannot look at the output " + path + ": " + ec.message();
      return false;
    default:
      *error = "the output " + path + " is a pipe, a device or a socket, not a file";
      return false;
  }
  for (const std::string& input : inputs) {
    if (fs::equivalent(path, input, ec)) {
      *error = "the output " + path + " would overwrite the input " + input;
      return false;
    }
  }
  if (is_pe_image(path)) {
    *error = "the output " + path + " would overwrite a PE image";
    return false;
  }
  return true;
}

bool write_files_atomically(const std::vector<OutputFile>& files, std::string* error) {
  std::vector<std::string> temps;
  for (const OutputFile& f : files) {
    std::string temp;
    if (!write_temp(f, &temp, error)) {
      for (const std::string& t : temps) std::remove(t.c_str());
      return false;
    }
    temps.push_back(temp);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (!rename_into_place(temps[i], files[i].path)) {
      *error = "cannot rename " + temps[i] + " to " + files[i].path + ": " + std::strerror(errno);
      for (size_t k = i; k < temps.size(); ++k) std::remove(temps[k].c_str());
      // Files already renamed belong to this run only; take them back too.
      for (size_t k = 0; k < i; ++k) std::remove(files[k].path.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace librarian
