// SPDX-License-Identifier: MIT
// Stand-in for the macOS SDK's <math.h>: fabs, which becomes an instruction,
// and HUGE_VAL for the value texts. The parameter mapping's exp and log are
// the module's own (crmath/crmath.h), so the module calls no function here.
#ifndef GRIT_SHIM_MATH_H
#define GRIT_SHIM_MATH_H

#define HUGE_VAL __builtin_huge_val()

#ifdef __cplusplus
extern "C" {
#endif

double fabs(double x);

#ifdef __cplusplus
}
#endif

#endif
