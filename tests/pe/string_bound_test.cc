// Whether a string starting at a place ends inside the file, as the export
// table learns it from the places asked about: asked in any order, over
// bytes with zeros here and there or none at the end, the answer is always
// "a zero byte lies at or after the place".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "pe/export_table.h"

namespace {

TEST(StringBound, AgreesWithASearchToTheEndInAnyOrderOfQuestions) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> bytes(1 + rng() % 64);
    for (uint8_t& b : bytes) b = (rng() % 5 == 0) ? 0 : static_cast<uint8_t>('a' + rng() % 26);
    if (trial % 3 == 0) bytes.back() = 'z';  // a file that does not end in a zero
    ImageView view(bytes.data(), bytes.size());
    pe::ExportTable t;
    t.view = &view;
    std::vector<uint32_t> order(bytes.size() + 2);  // and two places past the end
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), rng);
    for (uint32_t at : order) {
      bool expected = false;
      for (size_t i = at; i < bytes.size(); ++i) expected |= bytes[i] == 0;
      EXPECT_EQ(t.string_in_file(at), expected) << "trial " << trial << ", offset " << at;
    }
  }
}

}  // namespace
