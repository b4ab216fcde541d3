// SPDX-License-Identifier: MIT
/* An LV2 plug-in with the real one's URI and ports that passes its input
 * through, with one fault chosen at build time, for the LV2 checks that must
 * fail: GRIT_BROKEN_LV2_ALLOCATES takes and frees heap memory in every run,
 * GRIT_BROKEN_LV2_CRASHES dies in a run of 8191 samples (the block-sizes
 * check's longest block). The tests put it into a copy of the real bundle's
 * Turtle, named as the real binary. */
#include <lv2/core/lv2.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "grit_product.h"

enum { kPorts = 5 };

typedef struct {
  float *ports[kPorts];
} Broken;

static LV2_Handle brokenInstantiate(const LV2_Descriptor *d, double rate, const char *path,
                                    const LV2_Feature *const *features) {
  (void)d, (void)rate, (void)path, (void)features;
  return calloc(1, sizeof(Broken));
}

static void brokenConnect(LV2_Handle h, uint32_t port, void *data) {
  if (port < kPorts) ((Broken *)h)->ports[port] = (float *)data;
}

static void brokenActivate(LV2_Handle h) { (void)h; }

static void brokenRun(LV2_Handle h, uint32_t n) {
  Broken *b = (Broken *)h;
#if defined(GRIT_BROKEN_LV2_ALLOCATES)
  void *volatile scratch = malloc(64);
  free(scratch);
#endif
#if defined(GRIT_BROKEN_LV2_CRASHES)
  /* Not null, so that a sanitizer's null check lets the write reach the
   * processor and fault there as in a release build. */
  if (n == 8191) *(volatile float *)(uintptr_t)64 = 1.0f;
#endif
  if (b->ports[0] && b->ports[1] && b->ports[0] != b->ports[1])
    memmove(b->ports[1], b->ports[0], n * sizeof(float));
}

static void brokenDeactivate(LV2_Handle h) { (void)h; }
static void brokenCleanup(LV2_Handle h) { free(h); }
static const void *brokenExtensionData(const char *uri) {
  (void)uri;
  return NULL;
}

static const LV2_Descriptor brokenDescriptor = {
    GRIT_LV2_URI,   brokenInstantiate, brokenConnect,      brokenActivate,
    brokenRun,      brokenDeactivate,  brokenCleanup,      brokenExtensionData,
};

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
  return index == 0 ? &brokenDescriptor : NULL;
}
