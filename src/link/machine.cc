/*
 * Holds one fixed descriptor per known machine and a table that maps each `-machine:` spelling to
 * one of them. find_machine lowercases the value and compares it with each spelling in turn, so
 * "I386", "ix86" and "x86" all give the same x86 descriptor. is_hybrid compares addresses rather
 * than fields, so only the two hybrid descriptors defined here count, not a copy of them.
 */
#include "machine.h"

#include "text.h"

namespace librarian {

namespace {

// Fields in struct order: label, COFF machine, supported, is64, addr32nb relocation type,
// c_underscore; only x86 sets c_underscore.
const Machine kX86 = {"x86", kMachineI386, true, false, 7, true};        // IMAGE_REL_I386_DIR32NB
const Machine kX64 = {"x64", kMachineAmd64, true, true, 3, false};        // IMAGE_REL_AMD64_ADDR32NB
const Machine kArm = {"ARM", 0x01c4, true, false, 2, false};       // IMAGE_REL_ARM_ADDR32NB
const Machine kArm64 = {"ARM64", kMachineArm64, true, true, 2, false};    // IMAGE_REL_ARM64_ADDR32NB
// Hybrid libraries for ARM64X DLLs: ARM64EC members (and ARM64 ones from
// -defArm64Native:) beside ARM64 import descriptors.
const Machine kArm64x = {"ARM64X", 0xa64e, true, true, 2, false};
const Machine kArm64ec = {"ARM64EC", kMachineArm64ec, true, true, 2, false};
// These three are found by find_machine but have supported false and an addr32nb of 0.
const Machine kIa64 = {"IA64", 0x0200, false, true, 0, false};
const Machine kAlpha = {"Alpha", 0x0184, false, false, 0, false};
const Machine kAlpha64 = {"Alpha64", 0x0284, false, true, 0, false};

struct Name {
  const char* value;
  const Machine* machine;
};

const Name kNames[] = {
    {"ix86", &kX86},   {"x86", &kX86},     {"i386", &kX86},   {"x64", &kX64},
    {"amd64", &kX64},  {"arm", &kArm},     {"arm64", &kArm64}, {"arm64x", &kArm64x}, {"arm64ec", &kArm64ec}, {"ia64", &kIa64},
    {"alpha", &kAlpha}, {"alpha64", &kAlpha64},
};

}  // namespace

const Machine* find_machine(const std::string& value) {
  std::string v = lower(value);
  for (const Name& n : kNames) {
    if (v == n.value) return n.machine;
  }
  return nullptr;
}

const Machine& default_machine() { return kX86; }

// Identity test: a Machine copied elsewhere with equal fields is not hybrid.
bool is_hybrid(const Machine& machine) { return &machine == &kArm64x || &machine == &kArm64ec; }

const char* machine_values() {
  return "ix86, x86, i386, x64, amd64, arm, arm64, arm64x, arm64ec (ia64, alpha and alpha64 are known but not supported)";
}

}  // namespace librarian
