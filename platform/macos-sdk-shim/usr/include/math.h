// Stand-in for the macOS SDK's <math.h>: the double functions the parameter
// mapping uses, and HUGE_VAL for the value texts. fabs becomes an
// instruction; exp and log are calls.
#ifndef GRIT_SHIM_MATH_H
#define GRIT_SHIM_MATH_H

#define HUGE_VAL __builtin_huge_val()

#ifdef __cplusplus
extern "C" {
#endif

double exp(double x);
double log(double x);
double fabs(double x);

#ifdef __cplusplus
}
#endif

#endif
