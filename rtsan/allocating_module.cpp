// The shipped module with one fault added on purpose: its process allocates
// and frees a small block on every call. Driven through the same session as
// the real module, it must make RealtimeSanitizer report, which shows that the
// check can fail and that the session really reaches process.
//
// The unit is the shipped one, included whole. Its own process is renamed on
// the way in (a function-like macro only touches the definition, which is
// followed by a parenthesis); the method table still names pluginProcess,
// declared here before the unit and defined after it.

#include <stdlib.h>

#include "vst3/vst3_abi.h"

static tresult pluginProcess(void *self, ProcessData *data);

#define pluginProcess(self, data) shippedPluginProcess(self, data)
#include "vst3/tb_demo_grit.cpp"
#undef pluginProcess

// Written through a volatile pointer so the compiler cannot drop the pair.
static void *volatile scratchBlock;

static tresult pluginProcess(void *self, ProcessData *data) {
  scratchBlock = malloc(64);
  free(scratchBlock);
  return shippedPluginProcess(self, data);
}
