// SPDX-License-Identifier: MIT
// The module's class identifiers as bytes, and identifiers in the byte order
// of the other platforms, for tests that must not be recognised.
#ifndef GRIT_TESTS_MODULE_IDS_H
#define GRIT_TESTS_MODULE_IDS_H

#include <cstring>

#include "vst3/vst3_abi.h"

namespace grit::test {

// The two classes, in this platform's order: Windows stores the first word
// and the two halves of the second least significant byte first.
#if defined(_WIN32)
inline const TUID kProcessorCid = {'\x20', '\xDF', '\x4D', '\x2F', '\x84', '\xE2', '\xB7', '\x46',
                                   '\x80', '\x7A', '\x61', '\xA2', '\xA9', '\x53', '\x03', '\x16'};
inline const TUID kControllerCid = {'\xCF', '\xC1', '\x1D', '\x17', '\x53', '\xA8', '\x57', '\x45',
                                    '\x96', '\xB6', '\xAB', '\xE2', '\xD5', '\x39', '\xE9', '\xF9'};
#else
inline const TUID kProcessorCid = {'\x2F', '\x4D', '\xDF', '\x20', '\xE2', '\x84', '\x46', '\xB7',
                                   '\x80', '\x7A', '\x61', '\xA2', '\xA9', '\x53', '\x03', '\x16'};
inline const TUID kControllerCid = {'\x17', '\x1D', '\xC1', '\xCF', '\xA8', '\x53', '\x45', '\x57',
                                    '\x96', '\xB6', '\xAB', '\xE2', '\xD5', '\x39', '\xE9', '\xF9'};
#endif

// An identifier with its first eight bytes in the other order: reversing the
// first word and each half of the second turns one order into the other.
struct OtherOrder {
  TUID id;
  explicit OtherOrder(const TUID from) {
    static const int kFrom[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) id[i] = from[kFrom[i]];
  }
};

}  // namespace grit::test

#endif  // GRIT_TESTS_MODULE_IDS_H
