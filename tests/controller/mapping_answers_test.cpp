// SPDX-License-Identifier: MIT
// The controller's answers for "Sample rate ratio", pinned to the bit: for a
// fixed table of normalised values, the plain value (normalizedParamToPlain),
// the normalised value that plain value reads back as (plainParamToNormalized)
// and the text (getParamStringByValue). The module's exp and log are
// correctly rounded, so these are the same on every build; the table was
// computed once with MPFR, and the suite runs natively, under wine and
// wherever else it is built. Most rows are inputs where the C libraries of
// Linux (glibc) and Windows (MinGW) rounded differently before.

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/controller/controller_fixture.h"

using namespace grit::test;

namespace {

struct Answer {
  double normalized;
  uint64_t plain;     // normalizedParamToPlain
  uint64_t readBack;  // plainParamToNormalized of that plain value
  const char *text;   // getParamStringByValue
};

const Answer sampleRateRatioAnswers[] = {
    {0x0p+0, 0x3FF0000000000000u, 0x0000000000000000u, "1.00"},
    {0x1p+0, 0x4059000000000003u, 0x3FF0000000000000u, "100.00"},  // 100.00000000000004
    {0x1p-1, 0x4024000000000001u, 0x3FE0000000000000u, "10.00"},   // 10.000000000000002
    {0x1p-2, 0x40094C583ADA5B53u, 0x3FD0000000000000u, "3.16"},
    {0x1.8p-1, 0x403F9F6E4990F22Au, 0x3FE8000000000000u, "31.62"},
    {0x1.999999999999ap-4, 0x3FF95BB8F6D46053u, 0x3FB999999999999Au, "1.58"},   // 0.1
    {0x1.ccccccccccccdp-1, 0x404F8C4106C1AC01u, 0x3FECCCCCCCCCCCCDu, "63.09"},  // 0.9
    {0x1.3333333333333p-2, 0x400FD93C1F526DE0u, 0x3FD3333333333333u, "3.98"},   // 0.3
    {0x1.fae147ae147aep-1, 0x4057DFF3DA5A1D09u, 0x3FEFAE147AE147AEu, "95.49"},  // 0.99
    // Mapping only, no clamp: below and above the range.
    {-0x1p-2, 0x3FD43D136248490Eu, 0xBFD0000000000000u, "0.31"},
    {0x1.4p+0, 0x4073C3A4EDFA975Eu, 0x3FF4000000000000u, "316.22"},
    {0x1.56e1fc2f8f359p-997, 0x3FF0000000000000u, 0x0000000000000000u, "1.00"},  // 1e-300
    // glibc's plain value was one unit off: doubles, then floats as a host
    // sends them.
    {0x1.f68ffd7bf2b1ep-1, 0x4056F72691AD5AE5u, 0x3FEF68FFD7BF2B1Eu, "91.86"},  // 0.9815673078349823
    {0x1.5a8df5e220193p-1, 0x4036948AEB8E4D30u, 0x3FE5A8DF5E220193u, "22.58"},
    {0x1.08a7a4af05516p-1, 0x40259E7EB4565B89u, 0x3FE08A7A4AF05516u, "10.80"},
    {0x1.7d418cp-13, 0x3FF0036E3DF7E211u, 0x3F27D418BFFFFC88u, "1.00"},
    {0x1.d8f8a4p-12, 0x3FF00884607B0B05u, 0x3F3D8F8A400001BCu, "1.00"},
    {0x1.000d7ap-1, 0x4024026CC3FDCA3Du, 0x3FE000D7A0000000u, "10.00"},
    {0x1.b74bdp-1, 0x4049FFF5110B4FDCu, 0x3FEB74BD00000000u, "51.99"},
    // MinGW's plain value was one unit off.
    {0x1.c765c0f951bb4p-1, 0x404E0D3030FDA6FBu, 0x3FEC765C0F951BB3u, "60.10"},
    {0x1.d86dc2523ebdp-1, 0x4051835F341EB367u, 0x3FED86DC2523EBD0u, "70.05"},
    {0x1.bcc076p-56, 0x3FF0000000000001u, 0x3C8BCB7B1526E50Du, "1.00"},
    {0x1.15f91ap-53, 0x3FF0000000000003u, 0x3CA4D89C4FDD2BC8u, "1.00"},
    // Both were one unit off.
    {0x1.3cba76p-13, 0x3FF002D98C34D7E3u, 0x3F23CBA760000379u, "1.00"},
    {0x1.8f3d3ap-13, 0x3FF00397AF6B9F79u, 0x3F28F3D3A0000379u, "1.00"},
    // The floats closest to a rounding boundary of all in [0, 1]: the plain
    // value (e^ with 30.7 and 27.2 bits after the rounding bit) and the value
    // read back (ln of 1 + 6 2^-52, 46.8 bits), which the accurate paths decide.
    {0x1.76008p-19, 0x3FF0000D74B51783u, 0x3EC76007FFFF21A5u, "1.00"},
    {0x1.e8398p-2, 0x4021F8CD9AB380BCu, 0x3FDE839800000000u, "8.98"},
    {0x1.4d8974p-52, 0x3FF0000000000006u, 0x3CB4D89C4FDD2BC7u, "1.00"},
    // The value read back was one unit off through MinGW's logarithm.
    {0x1.4d6dbap-43, 0x3FF0000000000BFFu, 0x3D44D6DF982BD18Bu, "1.00"},
    {0x1.15f894p-40, 0x3FF0000000005002u, 0x3D715F9C1B247853u, "1.00"},
};

class MappingAnswers : public ControllerFixture {};

TEST_F(MappingAnswers, sampleRateRatioAnswersAreTheSameOnEveryBuild) {
  for (const Answer &a : sampleRateRatioAnswers) {
    SCOPED_TRACE(::testing::Message() << std::hexfloat << "normalised " << a.normalized);
    const double plain = ec->lpVtbl->normalizedParamToPlain(ec, kSampleRateRatioId, a.normalized);
    EXPECT_TRUE(sameDouble(plain, doubleFromBits(a.plain)));
    EXPECT_TRUE(sameDouble(ec->lpVtbl->plainParamToNormalized(ec, kSampleRateRatioId, plain),
                           doubleFromBits(a.readBack)));
    EXPECT_EQ(text(kSampleRateRatioId, a.normalized), a.text);
  }
  // Plain values as a host or a typed text gives them.
  struct {
    double plain;
    uint64_t normalized;
  } plains[] = {
      {1.0, 0x0000000000000000u},   {2.0, 0x3FC34413509F79FEu},    {10.0, 0x3FE0000000000000u},
      {50.0, 0x3FEB2EFB2BD8217Fu},  {99.99, 0x3FEFFFD27569D021u},  {100.0, 0x3FF0000000000000u},
      {0.5, 0xBFC34413509F79FEu},   {1000.0, 0x3FF7FFFFFFFFFFFFu},
  };
  for (const auto &p : plains) {
    SCOPED_TRACE(::testing::Message() << "plain " << p.plain);
    EXPECT_TRUE(sameDouble(ec->lpVtbl->plainParamToNormalized(ec, kSampleRateRatioId, p.plain),
                           doubleFromBits(p.normalized)));
  }
}

}  // namespace
