// SPDX-License-Identifier: MIT
#include "grit-host/render.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "grit-host/error.h"
#include "grit-host/text.h"

namespace grit::tool {

// --- the engine -------------------------------------------------------------------

Renderer::Renderer(const Session &session, int channels, double sampleRate, int32 blockSize,
                   Automation automation_, const LoadedPreset *preset)
    : automation(std::move(automation_)) {
  // One instance per channel, since each processes a single buffer. The preset goes into every one
  // of them before any block runs, so that all channels start from the same state.
  for (int c = 0; c < channels; ++c) {
    instances.push_back(std::make_unique<Instance>(session, sampleRate, blockSize));
    if (preset) presetApplyToInstance(session, *preset, instances.back().get());
  }
  const PluginFormat &format = *session.format;
  if (!format.controllerFollow) return;
  // The controller takes over the preset or the first instance's state before the courses'
  // starting values are set, so a parameter with a course ends up at the course's value and not
  // the preset's. This path needs at least one channel.
  format.controllerFollow(session, *instances[0], preset);
  for (const Course &course : automation.courses)
    format.controllerSet(session, *course.parameter, courseValueAt(course, 0.0));
}

void Renderer::process(float *const *inputs, float *const *outputs, int32 n) {
  // The changes are worked out once per block, from the position of its first frame, and every
  // instance gets the same ones, which keeps the channels in step. Position moves on only
  // afterwards.
  const BlockChanges changes = automationBlock(&automation, position, n);
  for (size_t c = 0; c < instances.size(); ++c)
    instances[c]->process(inputs[c], outputs[c], n, &changes);
  position += n;
}

std::vector<float> renderMono(const Session &session, const std::vector<float> &input,
                              double sampleRate, int32 blockSize, Automation automation,
                              const LoadedPreset *preset) {
  Renderer renderer(session, 1, sampleRate, blockSize, std::move(automation), preset);
  std::vector<float> output(input.size());
  // The processor reads its input buffer only, so the signal can be handed
  // over in place, block by block.
  for (size_t start = 0; start < input.size(); start += (size_t)blockSize) {
    // The last block is cut to what is left: 1100 samples in blocks of 512 go through as 512, 512
    // and 76. An empty input runs no block and gives an empty output.
    const auto n = (int32)std::min<size_t>((size_t)blockSize, input.size() - start);
    float *in = const_cast<float *>(input.data() + start);
    float *out = output.data() + start;
    renderer.process(&in, &out, n);
  }
  return output;
}

// --- progress -------------------------------------------------------------------------

// A percentage on the terminal while a long file renders; nothing at all when
// standard error is a file or a pipe.
struct Progress {
  // Shown only for more than ten seconds of audio, which is over 480000 frames at 48000 Hz. A
  // total of 0, passed for a stream of unknown length, therefore shows nothing.
  Progress(const std::string &label_, int64 total_, double sampleRate)
      : label(label_),
        total(total_),
        shown(isatty(STDERR_FILENO) && total_ > (int64)(10 * sampleRate)) {}
  ~Progress() {
    if (shown) std::fprintf(stderr, "\r\033[K");
  }
  void update(int64 done) {
    if (!shown || total <= 0) return;
    const int percent = (int)(done * 100 / total);
    // Writes only when the whole percentage changes: a million frames in blocks of 512 make 1954
    // calls but at most 101 writes. Starting lastPercent at -1 lets 0 % through.
    if (percent == lastPercent) return;
    lastPercent = percent;
    std::fprintf(stderr, "\r%s %3d %%", label.c_str(), percent);
    std::fflush(stderr);
  }

  std::string label;
  int64 total;
  bool shown;
  int lastPercent = -1;
};

// --- the command ------------------------------------------------------------------------

static Automation automationFromRequest(const Session &session, const RenderRequest &request,
                                        const InputFile &in) {
  Automation automation;
  for (const std::string &set : request.sets)
    automationAdd(&automation, courseFromSet(session, set));
  // Only ramps need the length, so a stream still takes --set and automation files. The check has
  // to come before the loop below, which uses the frame count as the ramp's end.
  if (!request.ramps.empty() && !in.lengthKnown)
    fail("--ramp " + shown("\"" + request.ramps[0] + "\"") + ": input " + shown(request.input) +
         " is a stream of unknown length, and a ramp runs from the first frame to the last; "
         "save the input to a file first");
  for (const std::string &ramp : request.ramps)
    automationAdd(&automation, courseFromRamp(session, ramp, (int64)in.info.frames));
  for (const std::string &file : request.automationFiles)
    for (Course &course : coursesFromFile(session, file, in.info.samplerate))
      automationAdd(&automation, std::move(course));
  return automation;
}

// `frames`: as many as were read, which a stream tells only at its end.
static void printSummary(const Session &session, const RenderRequest &request, const InputFile &in,
                         const Automation &automation, const LoadedPreset *preset, int64 frames) {
  std::printf("%s -> %s: %s at %d Hz, %s in blocks of %d\n", request.input.c_str(),
              request.output.c_str(), counted((uint64_t)in.info.channels, "channel", "channels").c_str(),
              in.info.samplerate, counted((uint64_t)frames, "frame", "frames").c_str(),
              request.blockSize);
  if (preset) std::printf("  %-20s %s\n", "preset", preset->shown.c_str());
  for (const Course &course : automation.courses) {
    const Parameter &p = *course.parameter;
    // This local hides the shown() function inside the loop. A course with several points is
    // summed up by its first and last values; those between are not printed.
    std::string shown = sessionValueText(session, p, course.points.front().normalized);
    if (course.points.size() > 1)
      shown += " ... " + sessionValueText(session, p, course.points.back().normalized);
    std::printf("  %-20s %-22s (%s)\n", p.title.c_str(), shown.c_str(), course.source.c_str());
  }
  bool moves = false;
  for (const Course &course : automation.courses) moves = moves || course.points.size() > 1;
  if (moves && session.format->changesLand)
    std::printf("  %-20s each queued point %s\n", "changes", session.format->changesLand);
}

// Interleaved frames to one buffer per channel and back.
static void deinterleave(const std::vector<float> &frames, int32 n,
                         std::vector<std::vector<float>> *channels) {
  // Frame i of channel c sits at i * count + c, so in stereo frame 3 of channel 1 is sample 7. The
  // channel buffers must already hold n samples; on a short block, what lies beyond n is left over
  // from the block before.
  const size_t count = channels->size();
  for (size_t c = 0; c < count; ++c)
    for (int32 i = 0; i < n; ++i) (*channels)[c][(size_t)i] = frames[(size_t)i * count + c];
}
static void interleave(const std::vector<std::vector<float>> &channels, int32 n,
                       std::vector<float> *frames) {
  const size_t count = channels.size();
  for (size_t c = 0; c < count; ++c)
    for (int32 i = 0; i < n; ++i) (*frames)[(size_t)i * count + c] = channels[c][(size_t)i];
}

void renderCommand(const Session &session, const RenderRequest &request) {
  // The input is opened first because the ramps, the channel count and the sample rate depend on
  // it. The output is opened only once the settings, the preset and the instances have gone
  // through, so an error in those comes before the output is touched.
  InputFile in(request.input);
  Automation automation = automationFromRequest(session, request, in);
  std::optional<LoadedPreset> preset;
  if (!request.preset.empty()) preset = presetLoad(session, request.preset);
  const int channels = in.info.channels;
  // The renderer gets its own copy of the automation, and the summary below reads that copy.
  Renderer renderer(session, channels, in.info.samplerate, request.blockSize, automation,
                    preset ? &*preset : nullptr);
  OutputFile out(request.output, channels, in.info.samplerate, request.format, request.input);

  const auto block = (size_t)request.blockSize;
  std::vector<float> frames(block * (size_t)channels);
  std::vector<std::vector<float>> inputs((size_t)channels, std::vector<float>(block));
  std::vector<std::vector<float>> outputs = inputs;
  std::vector<float *> inPointers, outPointers;
  // The pointers are taken once and used for every block, so the buffers must not be resized from
  // here on.
  for (int c = 0; c < channels; ++c) {
    inPointers.push_back(inputs[(size_t)c].data());
    outPointers.push_back(outputs[(size_t)c].data());
  }
  Progress progress("rendering " + request.output, in.lengthKnown ? (int64)in.info.frames : 0,
                    in.info.samplerate);
  for (;;) {
    // Asking for at most blockSize frames keeps n within both the buffers and the block size the
    // instances were created with. The count is in frames, not samples.
    const auto n = (int32)in.read(frames.data(), request.blockSize);
    if (n <= 0) break;
    deinterleave(frames, n, &inputs);
    renderer.process(inPointers.data(), outPointers.data(), n);
    interleave(outputs, n, &frames);
    out.write(frames.data(), n);
    progress.update(renderer.position);
  }
  // A read error ends the reading as the end of the file would.
  if (sf_error(in.file) != SF_ERR_NO_ERROR)
    fail("input " + shown(request.input) + ": cannot be read to its end: " + sf_strerror(in.file));
  // Reached only when the whole input was read and written; a read error has already left through
  // fail, without a commit.
  out.commit();
  printSummary(session, request, in, renderer.automation, preset ? &*preset : nullptr,
               renderer.position);
}

}  // namespace grit::tool
