// SPDX-License-Identifier: MIT
// lv2_plugin.cpp: tb_demo_grit as an LV2 plug-in, in one unit: the binding
// of the core (core/plugin_core.h) to LV2's C interface (Debian's lv2-dev
// headers). The instance record is lv2Plugin, and each of its functions is
// named after it and the descriptor slot it fills (lv2PluginRun for run), as
// the VST 3 binding's are (pluginProcess) and the CLAP binding's
// (clapPluginProcess).
//
// Ports, in this order (lv2/ports.h; lv2/lv2_turtle.cpp writes the same
// order into the plug-in's Turtle):
//   0            the mono audio input
//   1            the mono audio output (may be the input's buffer)
//   2 + row      one control input per parameter row, in plain units
//
// Each run applies the control values as a restored VST 3 state applies the
// same values (widened, constrained, NaN to the default), then runs the
// block: for the same plain values the output is the VST 3 module's, bit for
// bit. The unit calls the C library's heap functions and nothing else of any
// library: no C++ runtime, no exceptions, no static constructors; only
// lv2_descriptor has external linkage.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <lv2/core/lv2.h>

#include "core/plugin_core.h"
#include "grit_product.h"
#include "lv2/ports.h"

// The instance: the core's record and the host's port buffers. A port the
// host has not connected (or connected to null) is null here.
struct lv2Plugin {
  pluginCore core;
  const float *audioInput;
  float *audioOutput;
  const float *controls[kParameterCount];
};

// Any sample rate: the reduction is a fraction of whatever rate the host runs
// at. The host's features are not needed and not read.
static LV2_Handle lv2PluginInstantiate(const LV2_Descriptor *, double, const char *,
                                       const LV2_Feature *const *) {
  lv2Plugin *p = (lv2Plugin *)malloc(sizeof(lv2Plugin));
  if (!p) return nullptr;
  memset(p, 0, sizeof *p);
  pluginCoreReset(&p->core);
  // As a fresh activation leaves the stages, so that a host that runs before
  // activating still gets the defined output.
  pluginCoreActivate(&p->core);
  return p;
}

// [audio-thread], or [main-thread] while inactive. An index that is no port
// is ignored.
static void lv2PluginConnectPort(LV2_Handle instance, uint32_t port, void *data) {
  lv2Plugin *p = (lv2Plugin *)instance;
  if (port == lv2PortAudioInput)
    p->audioInput = (const float *)data;
  else if (port == lv2PortAudioOutput)
    p->audioOutput = (float *)data;
  else if (port < kLv2PortCount)
    p->controls[port - lv2PortFirstControl] = (const float *)data;
}

// [main-thread] while inactive: what the VST 3 processor's setActive(true)
// resets; the parameter values stay.
static void lv2PluginActivate(LV2_Handle instance) {
  pluginCoreActivate(&((lv2Plugin *)instance)->core);
}

// LV2 bounds no block: the core takes int32 counts, so a larger one goes in
// pieces, which continue the stages exactly as one call would.
enum : uint32_t { kLv2PluginMaxPiece = 1u << 30 };

// [audio-thread] One block. Nothing at all happens until both audio ports are
// connected: there is no buffer to write silence into.
static void lv2PluginRun(LV2_Handle instance, uint32_t sampleCount) {
  lv2Plugin *p = (lv2Plugin *)instance;
  if (!p->audioInput || !p->audioOutput) return;
  // The values are taken before the block's floating-point mode, as a VST 3
  // state is read before the block that applies it: a subnormal control value
  // widens to the same double in both.
  for (uint32_t i = 0; i < kParameterCount; ++i) {
    const float value = p->controls[i] ? *p->controls[i] : (float)parameterRows[i].def;
    pluginApplyPlain(&p->core, i, (double)value);
  }
  const FpControlWord saved = pluginBlockEnter();
  const float *in = p->audioInput;
  float *out = p->audioOutput;
  uint32_t left = sampleCount;
  do {
    const uint32_t piece = left < kLv2PluginMaxPiece ? left : kLv2PluginMaxPiece;
    pluginCoreProcess(&p->core, in, out, (int32_t)piece);
    in += piece;
    out += piece;
    left -= piece;
  } while (left > 0);
  pluginBlockLeave(saved);
}

// Nothing to stop: the next activate starts the stages afresh.
static void lv2PluginDeactivate(LV2_Handle) {}

static void lv2PluginCleanup(LV2_Handle instance) { free(instance); }

// No extension: no state interface (the control ports are the state), no
// worker, no options.
static const void *lv2PluginExtensionData(const char *) { return nullptr; }

static const LV2_Descriptor lv2PluginDescriptor = {
    .URI = GRIT_LV2_URI,
    .instantiate = lv2PluginInstantiate,
    .connect_port = lv2PluginConnectPort,
    .activate = lv2PluginActivate,
    .run = lv2PluginRun,
    .deactivate = lv2PluginDeactivate,
    .cleanup = lv2PluginCleanup,
    .extension_data = lv2PluginExtensionData,
};

// [any-thread] The one plug-in of this library, at index 0.
LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
  return index == 0 ? &lv2PluginDescriptor : nullptr;
}
