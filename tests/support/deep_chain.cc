/*
 * Makes and removes the directory chain without ever passing a long path. Every step works through
 * descriptors with openat, mkdirat and unlinkat, one component at a time. make descends while
 * creating each dd. remove first descends to count the depth, then climbs back through "..",
 * emptying each level and removing the dd beneath it.
 */
#include "deep_chain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace deep_chain {

namespace {

void write_at(int dir_fd, const char* name, const std::string& bytes) {
  int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

void remove_files_in(int fd) {
  // closedir closes the descriptor it was given, so a duplicate is passed and `fd` stays usable
  // for unlinkat. Only plain files are removed here; the child dd is removed by the caller after
  // the climb.
  DIR* d = fdopendir(dup(fd));
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && name != "dd") unlinkat(fd, name.c_str(), 0);
  }
  closedir(d);
}

}  // namespace

void make(const std::string& top, const std::string& bottom_file) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(mkdirat(fd, "dd", 0755), 0);
    // The child is opened before the parent is closed, so at most two descriptors are held at any
    // time.
    int next = openat(fd, "dd", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
  }
  write_at(fd, "z.dll", bottom_file);
  close(fd);
}

void remove(const std::string& top) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  int depth = 0;
  // O_NOFOLLOW stops at a symbolic link named dd instead of entering it. `depth` ends as the
  // number of levels entered.
  for (int next; (next = openat(fd, "dd", O_RDONLY | O_DIRECTORY | O_NOFOLLOW)) >= 0; ++depth) {
    close(fd);
    fd = next;
  }
  // Each pass empties the current level, moves up through "..", and removes the now empty dd. At
  // depth 0 only `top` is left.
  for (; depth > 0; --depth) {
    remove_files_in(fd);
    int up = openat(fd, "..", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = up;
    unlinkat(fd, "dd", AT_REMOVEDIR);
  }
  close(fd);
}

}  // namespace deep_chain
