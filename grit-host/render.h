// SPDX-License-Identifier: MIT
// render: audio through the module the way a DAW runs a mono effect on a
// track of several channels: one processor per channel, every processor
// given the same queued parameter changes, block after block.
#ifndef GRIT_HOST_RENDER_H
#define GRIT_HOST_RENDER_H

#include <memory>
#include <string>
#include <vector>

#include "grit-host/audio_file.h"
#include "grit-host/automation.h"
#include "grit-host/preset.h"
#include "grit-host/session.h"

namespace grit::tool {

struct Renderer {
  // Creates and activates one instance per channel, loads the preset (if
  // any) into each and, for a format with a separate controller, into the
  // controller, or else hands the first one's state to the controller, and
  // tells the controller where every course starts, as a host does when a
  // project opens.
  Renderer(const Session &session, int channels, double sampleRate, int32 blockSize,
           Automation automation, const LoadedPreset *preset = nullptr);

  // One block of n <= blockSize frames, one buffer per channel each way.
  void process(float *const *inputs, float *const *outputs, int32 n);

  std::vector<std::unique_ptr<Instance>> instances;
  Automation automation;
  int64 position = 0;  // frames processed so far
};

// A mono signal through a fresh Renderer, for the demo.
std::vector<float> renderMono(const Session &session, const std::vector<float> &input,
                              double sampleRate, int32 blockSize, Automation automation,
                              const LoadedPreset *preset = nullptr);

// What `grit-host render` was asked to do.
struct RenderRequest {
  std::string input;
  std::string output;
  std::vector<std::string> sets;
  std::vector<std::string> ramps;
  std::vector<std::string> automationFiles;
  std::string preset;  // a preset (presetLoad) loaded before the first block; empty for none
  int32 blockSize = 512;
  SampleFormat format = SampleFormat::float32;
};

// `grit-host render IN OUT ...`: the file through the module; prints a
// summary of what was set. Throws ToolError.
void renderCommand(const Session &session, const RenderRequest &request);

}  // namespace grit::tool

#endif  // GRIT_HOST_RENDER_H
