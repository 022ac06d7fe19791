// A chain of directories deeper than the host's longest path, top/dd/dd/...
// with one file at the bottom: a subdirectory that a scan cannot enter.
// Made and removed through descriptors, since its full path is too long
// for the host.
#ifndef VORTANE_TESTS_SUPPORT_DEEP_CHAIN_H
#define VORTANE_TESTS_SUPPORT_DEEP_CHAIN_H

#include <string>

namespace deep_chain {

constexpr int kDepth = 2000;  // "dd/" 2,000 times: longer than any path the host takes

// Makes the chain below `top` with `bottom_file` as z.dll at its bottom.
void make(const std::string& top, const std::string& bottom_file);

// Removes the chain below `top`, with everything in it.
void remove(const std::string& top);

}  // namespace deep_chain

#endif  // VORTANE_TESTS_SUPPORT_DEEP_CHAIN_H
