// SPDX-License-Identifier: MIT
// Pinned inputs of crExp and crLog with their correctly rounded answers, as
// bit patterns. crmath_test.cpp holds every build to them; the MPFR tests
// check that they are MPFR's answers.
#ifndef GRIT_TESTS_CRMATH_CASES_H
#define GRIT_TESTS_CRMATH_CASES_H

#include <cstdint>

namespace grit::test {

struct CrCase {
  uint64_t in;
  uint64_t want;
  bool accurate;  // the fast evaluation declines it: the fixed-point one decides
  const char *what;
};

// The inputs that lie closest to a rounding boundary of those known here.
// "n bits" counts the bits after the rounding bit that repeat it (a run of
// zeros after a one, or the reverse): the answer is decided only that far in.
inline constexpr CrCase expHardCases[] = {
    {0xC0171E0B869B5E79u, 0x3F6951C6DC5D24E2u, true, "-5.77934084246919 (Lefevre and Muller)"},
    {0xC0002393D5976769u, 0x3FC1064B2C103DDBu, true, "-2.0173718153791254 (the same)"},
    {0xBFBCF7CA522570B4u, 0x3FEC938C8DC38269u, true, "-0.11315598016284661: 29.7 bits"},
    {0x401F902757B8B6F3u, 0x40A4E10770B02404u, true, "7.8907750803461907: 28.6 bits"},
    {0xBE4FB58E39ED7934u, 0x3FEFFFFFF8129C73u, true, "-1.4765747567081229e-08: 27.9 bits"},
    {0xBCDCFFFFFFE8EA1Cu, 0x3FEFFFFFFFFFFFF2u, true, "-1.6098233854081038e-15: 27.5 bits"},
    {0xC0868D292065EF18u, 0x00000001D92BF296u, true, "-721.64508132587343: subnormal, 17.6 bits"},
    {0xC08721B4B63DA17Eu, 0x0000000000000044u, true, "-740.21323822163663: subnormal, 17.3 bits"},
    {0x408618054ABFF9D7u, 0x7FAFC2768A610911u, true, "707.00258398038102: near overflow"},
    // Hard for directed rounding (the exact value lies next to a double),
    // easy to round to nearest.
    {0xC02E8BDBFCD9144Eu, 0x3E8F3E558CF4DE54u, false, "-15.273162747858944 (Lefevre and Muller)"},
};

inline constexpr CrCase logHardCases[] = {
    {0x3FF0000000000006u, 0x3CD7FFFFFFFFFFFCu, true, "1 + 6 2^-52: 46.8 bits"},
    {0x3FF0000000000014u, 0x3CF3FFFFFFFFFFF4u, true, "1 + 20 2^-52: 43.6 bits"},
    {0x3FF000000000001Cu, 0x3CFBFFFFFFFFFFE8u, true, "1 + 28 2^-52: 42.2 bits"},
    {0x40A799E692223C07u, 0x402006D2C3388D7Du, true, "3020.9503336618686: 26.4 bits"},
    // Just below 1, where an earlier split of m cancelled: 30.4 bits.
    {0x3FEFFFFFFFFFF2C0u, 0xBD5A80000000057Du, true, "1 - 3392 2^-53"},
    // 61 ones after the 53rd bit: hard for directed rounding, easy to round
    // to nearest.
    {0x407AC50B409C8AEEu, 0x40183D4BCDEBB3F4u, false, "428.31524716519823 (Lefevre and Muller)"},
};

// The limits of each branch and the values of IEEE 754 and C.
inline constexpr CrCase expSpecialCases[] = {
    {0x0000000000000000u, 0x3FF0000000000000u, false, "+0: 1"},
    {0x8000000000000000u, 0x3FF0000000000000u, false, "-0: 1"},
    {0x0000000000000001u, 0x3FF0000000000000u, false, "the least subnormal: 1"},
    {0x0010000000000000u, 0x3FF0000000000000u, false, "the least normal: 1"},
    {0x3C8FFFFFFFFFFFFFu, 0x3FF0000000000000u, false, "just below 2^-54: 1 + x gives 1"},
    {0x3C90000000000000u, 0x3FF0000000000000u, false, "2^-54: the first input evaluated"},
    {0xBC90000000000000u, 0x3FF0000000000000u, false, "-2^-54"},
    {0x3CA0000000000000u, 0x3FF0000000000001u, false, "2^-53: just above the midpoint over 1"},
    {0xBCA0000000000000u, 0x3FEFFFFFFFFFFFFFu, false, "-2^-53: just above 1 - 2^-53"},
    {0x3FF0000000000000u, 0x4005BF0A8B145769u, false, "1: e"},
    {0x40126BB1BBB55516u, 0x4059000000000003u, false, "4.605170185988092: 100.00000000000004"},
    {0x40026BB1BBB55516u, 0x4024000000000001u, false, "2.302585092994046: 10.000000000000002"},
    {0x40862E42FEFA39EFu, 0x7FEFFFFFFFFFFF2Au, false, "the largest x whose e^x is finite"},
    {0x40862E42FEFA39F0u, 0x7FF0000000000000u, false, "the next: +inf"},
    {0x7FEFFFFFFFFFFFFFu, 0x7FF0000000000000u, false, "the largest double: +inf"},
    {0x7FF0000000000000u, 0x7FF0000000000000u, false, "+inf"},
    {0xC086200000000000u, 0x0017C8AB2288C9ABu, false, "-708: normal, below 2^-1021"},
    {0xC086232BDD7ABCD2u, 0x001000000000007Cu, false, "ln of the least normal: just above it"},
    {0xC087200000000000u, 0x0000000000000055u, false, "-740: subnormal"},
    {0xC087480000000000u, 0x0000000000000001u, false, "-745: 0.57 2^-1074, up to 2^-1074"},
    {0xC0874910D52D3051u, 0x0000000000000001u, false, "the least x whose e^x rounds up to 2^-1074"},
    {0xC0874910D52D3052u, 0x0000000000000000u, false, "the next: below 2^-1075, +0"},
    {0xC087500000000000u, 0x0000000000000000u, false, "-746: +0"},
    {0xFFEFFFFFFFFFFFFFu, 0x0000000000000000u, false, "the most negative double: +0"},
    {0xFFF0000000000000u, 0x0000000000000000u, false, "-inf: +0"},
};

inline constexpr CrCase logSpecialCases[] = {
    {0x0000000000000000u, 0xFFF0000000000000u, false, "+0: -inf"},
    {0x8000000000000000u, 0xFFF0000000000000u, false, "-0: -inf"},
    {0x7FF0000000000000u, 0x7FF0000000000000u, false, "+inf"},
    {0x3FF0000000000000u, 0x0000000000000000u, false, "1: +0"},
    {0x3FF0000000000001u, 0x3CAFFFFFFFFFFFFFu, false, "1 + 2^-52"},
    {0x3FEFFFFFFFFFFFFFu, 0xBCA0000000000000u, false, "1 - 2^-53"},
    {0x4000000000000000u, 0x3FE62E42FEFA39EFu, false, "2: ln2"},
    {0x4024000000000000u, 0x40026BB1BBB55516u, false, "10"},
    {0x4059000000000000u, 0x40126BB1BBB55516u, false, "100: the mapping's constant"},
    {0x7FEFFFFFFFFFFFFFu, 0x40862E42FEFA39EFu, false, "the largest double"},
    {0x0010000000000000u, 0xC086232BDD7ABCD2u, false, "the least normal"},
    {0x0000000000000018u, 0xC0872A189CF0DF96u, false, "a subnormal, 24 2^-1074"},
    {0x0000000000000001u, 0xC0874385446D71C3u, false, "the least subnormal"},
};

}  // namespace grit::test

#endif  // GRIT_TESTS_CRMATH_CASES_H
