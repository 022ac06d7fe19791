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

// Where an output is written before it goes into place: a file in a
// directory made for it beside the output. Making a directory is exclusive
// everywhere, so the file in it is new and nobody else's, whatever the
// platform's fopen can promise, and no link can stand in its way. The
// directory's name is short, so that an output whose name is as long as the
// file system allows still has one.
struct Temp {
  std::string directory;
  std::string file;
};

bool create_temp(const std::string& path, Temp* temp, std::FILE** f, std::string* error) {
  const size_t slash = path.find_last_of("/\\");
  const std::string beside = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::error_code ec;
  for (int n = 0; n < kTempAttempts; ++n) {
    temp->directory = beside + "LINK" + std::to_string(n) + ".tmp";
    if (!std::filesystem::create_directory(temp->directory, ec)) {
      if (!ec || ec == std::errc::file_exists) continue;
      break;
    }
    temp->file = temp->directory + "/new";
    *f = std::fopen(temp->file.c_str(), "wb");
    if (*f) {
      // Bytes hands its bytes over in large blocks already; a FILE buffer
      // under it would only split each block into two writes.
      std::setvbuf(*f, nullptr, _IONBF, 0);
      return true;
    }
    ec.assign(errno, std::generic_category());
    std::filesystem::remove(temp->directory);
    break;
  }
  if (!ec) ec = std::make_error_code(std::errc::file_exists);
  *error = "cannot create a temporary file for " + path + ": " + ec.message();
  *temp = Temp();
  return false;
}

void remove_temp(const Temp& temp) {
  if (temp.directory.empty()) return;
  std::error_code ec;
  std::filesystem::remove(temp.file, ec);
  std::filesystem::remove(temp.directory, ec);
}

// `buffer` is the Bytes buffer, handed from file to file.
bool write_temp(const OutputFile& file, Temp* temp, std::string* buffer, std::string* error) {
  std::FILE* f = nullptr;
  if (!create_temp(file.path, temp, &f, error)) return false;
  Bytes out(f, std::move(*buffer));
  file.write(&out);
  bool ok = out.flush();
  *buffer = out.release();
  int saved = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    *error = "cannot write " + file.path + ": " + std::strerror(saved);
    remove_temp(*temp);
    *temp = Temp();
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
  std::vector<Temp> temps;
  std::string buffer;
  for (const OutputFile& f : files) {
    Temp temp;
    if (!write_temp(f, &temp, &buffer, error)) {
      for (const Temp& t : temps) remove_temp(t);
      return false;
    }
    temps.push_back(temp);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (!rename_into_place(temps[i].file, files[i].path)) {
      *error = "cannot put " + files[i].path + " into place: " + std::strerror(errno);
      for (size_t k = i; k < temps.size(); ++k) remove_temp(temps[k]);
      // Files already renamed belong to this run only; take them back too.
      for (size_t k = 0; k < i; ++k) std::remove(files[k].path.c_str());
      return false;
    }
    remove_temp(temps[i]);
  }
  return true;
}

}  // namespace librarian
