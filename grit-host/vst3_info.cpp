// SPDX-License-Identifier: MIT
#include "grit-host/vst3_info.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "grit-host/json.h"
#include "grit-host/text.h"
#include "grit-host/vst3_session.h"

namespace grit::tool {

using namespace host;

// --- gathering ------------------------------------------------------------------------

// The routines a host may look for by name, on any platform.
static const char *const kExportNames[] = {"GetPluginFactory", "ModuleEntry", "ModuleExit",
                                           "bundleEntry",      "bundleExit",  "InitDll",
                                           "ExitDll",          "TCharToD"};

// Looks up the fixed names in the loaded module and keeps those that resolve, in the order of the
// table. A name that is not found leaves no entry, so the list can come out empty.
static void reportExports(const Session &s, ModuleReport *r) {
  for (const char *name : kExportNames)
    if (moduleSymbol(vst3Of(s).module, name)) r->exports.push_back(name);
}

// Reads the factory's own record first, then one record for each class it counts.
static void reportFactory(const Session &s, ModuleReport *r) {
  PluginFactory *f = vst3Of(s).module.factory;
  // Zeroed before the call, so a field the factory leaves alone reads as an empty string or a flag
  // word of 0.
  PFactoryInfo info{};
  f->lpVtbl->getFactoryInfo(f, &info);
  // The fields are fixed-size char arrays. strnlen stops at the end of the array, so text that
  // fills the whole field without a terminating zero is not read past it.
  r->vendor = std::string(info.vendor, strnlen(info.vendor, sizeof info.vendor));
  r->url = std::string(info.url, strnlen(info.url, sizeof info.url));
  r->email = std::string(info.email, strnlen(info.email, sizeof info.email));
  r->factoryFlags = info.flags;
  // The Unicode descriptions of IPluginFactory3, as hosts of today read them.
  const int32 count = f->lpVtbl->countClasses(f);
  for (int32 i = 0; i < count; ++i) {
    PClassInfoW w{};
    // A class whose record can't be read is skipped. The ones after it keep their factory index:
    // if index 1 of three fails, the report holds 0 and 2. That is why the index is stored and not
    // taken from the position in the vector.
    if (f->lpVtbl->getClassInfoUnicode(f, i, &w) != kResultOk) continue;
    r->classes.push_back(
        {i, tuidToHex(w.cid), std::string(w.category, strnlen(w.category, sizeof w.category)),
         utf8FromUtf16(w.name, 64),
         std::string(w.subCategories, strnlen(w.subCategories, sizeof w.subCategories)),
         utf8FromUtf16(w.vendor, 64), utf8FromUtf16(w.version, 64), utf8FromUtf16(w.sdkVersion, 64),
         w.classFlags, w.cardinality});
  }
}

// Walks the four groups in a fixed order: audio inputs, audio outputs, event inputs, event
// outputs. The index restarts at 0 in each group, so a bus is identified by media, direction and
// index together.
static void reportBuses(const Processor &proc, ModuleReport *r) {
  Component *c = proc.component;
  for (const MediaType media : {kAudio, kEvent})
    for (const BusDirection dir : {kInput, kOutput}) {
      const int32 count = c->lpVtbl->getBusCount(c, media, dir);
      for (int32 i = 0; i < count; ++i) {
        BusInfo bus{};
        if (c->lpVtbl->getBusInfo(c, media, dir, i, &bus) != kResultOk) continue;
        // Filled by position, so the order must match the fields of BusReport. The last two
        // values, false and 0, stay as they are for an event bus.
        BusReport b{media == kAudio ? "audio" : "event",
                    dir == kInput ? "input" : "output",
                    i,
                    utf8FromUtf16(bus.name, 128),
                    bus.busType == kMain ? "main" : "aux",
                    bus.channelCount,
                    (bus.flags & kDefaultActive) != 0,
                    false,
                    0};
        // getBusArrangement takes a direction and an index but no media type, and it answers for
        // audio buses. Asked for an event bus, it would take the index for that of an audio bus.
        // The arrangement counts as known just when the answer is kResultOk.
        if (media == kAudio)
          b.hasArrangement = proc.audio->lpVtbl->getBusArrangement(proc.audio, dir, i,
                                                                   &b.arrangement) == kResultOk;
        r->buses.push_back(b);
      }
    }
}

// The controller's class id comes from the session. The rest is asked of an instance made here,
// which lasts until this function returns, so all queries on its processor must come before that.
static void reportProcessor(const Session &s, ModuleReport *r) {
  r->controllerCid = tuidToHex(vst3Of(s).controllerCid);
  // Latency and tail may depend on the set-up, so they are asked after it.
  Instance instance(s, 48000.0, 512);
  const Processor &proc = vst3Of(instance).proc;
  reportBuses(proc, r);
  AudioProcessor *a = proc.audio;
  r->latency = a->lpVtbl->getLatencySamples(a);
  r->tail = a->lpVtbl->getTailSamples(a);
  // Support means exactly kResultOk. Another answer, such as kResultFalse, is reported as no.
  r->sample32 = a->lpVtbl->canProcessSampleSize(a, kSample32) == kResultOk;
  r->sample64 = a->lpVtbl->canProcessSampleSize(a, kSample64) == kResultOk;
  // The interface is optional. A component without it is an ordinary case, recorded as a false
  // flag and not as an error.
  void *requirements = nullptr;
  r->hasContextRequirements =
      queryInterface(proc.component, Steinberg_Vst_IProcessContextRequirements_iid,
                     &requirements) == kResultOk;
  // With the flag false, this 0 is a placeholder. With the flag true, a 0 is the module's own
  // answer that it needs nothing from the process context.
  r->contextRequirements = 0;
  if (r->hasContextRequirements) {
    auto *q = static_cast<ProcessContextRequirements *>(requirements);
    r->contextRequirements = q->lpVtbl->getProcessContextRequirements(q);
    // A successful queryInterface hands over a reference, which has to be given back once the
    // value is read.
    release(requirements);
  }
}

// Probes the session's controller at three normalized points, 0, 1 and the default, to get the
// plain range and the texts without changing a parameter's value through these conversions.
static void reportParameters(const Session &s, ModuleReport *r) {
  EditController *c = vst3Of(s).controller;
  for (const Parameter &p : s.parameters) {
    const ParamID id = p.id;
    const double def = p.defaultNormalized;
    // Filled by position: the plain values for minimum, maximum and default, then the texts in the
    // same order. Swapping two of them would still compile.
    r->parameters.push_back({p, vst3InfoOf(s, p), c->lpVtbl->normalizedParamToPlain(c, id, 0.0),
                             c->lpVtbl->normalizedParamToPlain(c, id, 1.0),
                             c->lpVtbl->normalizedParamToPlain(c, id, def),
                             sessionValueText(s, p, 0.0), sessionValueText(s, p, 1.0),
                             sessionValueText(s, p, def)});
  }
}

// Each helper fills its own fields of the report and reads none that another has written. The text
// and JSON forms work from the finished report alone and ask the module nothing more.
ModuleReport moduleReportMake(const Session &session) {
  ModuleReport r{};
  r.bundle = session.bundle;
  r.moduleFile = vst3Of(session).module.file;
  reportExports(session, &r);
  reportFactory(session, &r);
  reportProcessor(session, &r);
  reportParameters(session, &r);
  return r;
}

// --- names of flags and arrangements ------------------------------------------------------

static std::string flagNames(uint32 flags,
                             std::initializer_list<std::pair<uint32, const char *>> names) {
  std::string out;
  // Names come out in the order of the list, not of the bits. A set bit that the list lacks is
  // dropped, so "none" can also mean that just unlisted bits are set.
  for (const auto &[bit, name] : names)
    if (flags & bit) appendItem(&out, name, " ");
  return out.empty() ? "none" : out;
}

static std::string parameterFlagNames(int32 flags) {
  // The cast keeps the bit pattern, so the signed flag word can be tested with the same unsigned
  // masks.
  return flagNames((uint32)flags, {{kCanAutomate, "kCanAutomate"},
                                   {kIsReadOnly, "kIsReadOnly"},
                                   {kIsWrapAround, "kIsWrapAround"},
                                   {kIsList, "kIsList"},
                                   {kIsHidden, "kIsHidden"},
                                   {kIsProgramChange, "kIsProgramChange"},
                                   {kIsBypass, "kIsBypass"}});
}

static std::string classFlagNames(uint32 flags) {
  return flagNames(
      flags, {{kDistributable, "kDistributable"}, {kSimpleModeSupported, "kSimpleModeSupported"}});
}

static std::string arrangementName(SpeakerArrangement arrangement) {
  if (arrangement == kSpeakerM) return "mono";
  if (arrangement == kSpeakerStereo) return "stereo";
  // An arrangement is a mask with one bit per speaker, so the number of set bits is the number of
  // speakers. A 5.1 layout has six bits set and reads as "6 speakers".
  return counted(std::popcount(arrangement), "speaker", "speakers");
}

static std::string plainShort(double v) {
  char text[32];
  // %g keeps six significant digits and drops trailing zeros: 0.5 gives "0.5", 20000 gives "20000"
  // and 1234567 gives "1.23457e+06". The longest such result fits the buffer easily.
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// --- as a table ---------------------------------------------------------------------------

static std::string joined(const std::vector<std::string> &words) {
  std::string out;
  for (const std::string &w : words) appendItem(&out, w, " ");
  return out;
}

static std::string classesText(const ModuleReport &r) {
  std::string out;
  for (const ClassReport &c : r.classes) {
    out += "  [" + std::to_string(c.index) + "] " + c.category + "\n";
    out += formatTable(
        {{"cid", c.cid},
         {"name", c.name},
         {"subcategories", c.subCategories.empty() ? "-" : c.subCategories},
         {"vendor", c.vendor.empty() ? "(the factory's)" : c.vendor},
         {"version", c.version},
         {"sdk version", c.sdkVersion},
         {"class flags", classFlagNames(c.classFlags)},
         {"cardinality",
          c.cardinality == kManyInstances ? "many instances" : std::to_string(c.cardinality)}},
        6);
  }
  return out;
}

static std::string busText(const BusReport &b) {
  std::string out = "\"" + b.name + "\", " + b.busType + ", " + std::to_string(b.channels) +
                    (b.channels == 1 ? " channel" : " channels");
  if (b.defaultActive) out += ", default active";
  if (b.hasArrangement)
    out += ", " + arrangementName(b.arrangement) + " (" + hex32((uint32)b.arrangement) + ")";
  return out;
}

static std::string processorText(const ModuleReport &r) {
  std::vector<std::vector<std::string>> rows{{"controller class", r.controllerCid}};
  for (const BusReport &b : r.buses)
    rows.push_back({b.media + " " + b.direction + " " + std::to_string(b.index), busText(b)});
  // Missing event buses get a row of their own that says so, while missing audio buses just leave
  // no rows.
  bool events = false;
  for (const BusReport &b : r.buses) events = events || b.media == "event";
  if (!events) rows.push_back({"event buses", "none"});
  rows.push_back({"latency", counted(r.latency, "sample", "samples")});
  rows.push_back({"tail", counted(r.tail, "sample", "samples")});
  rows.push_back({"sample sizes", std::string("32-bit ") + (r.sample32 ? "yes" : "no") +
                                      ", 64-bit " + (r.sample64 ? "yes" : "no")});
  // An interface that answers 0 still shows as a hex number, which keeps it apart from a component
  // that lacks the interface.
  rows.push_back({"context needs", r.hasContextRequirements ? hex32(r.contextRequirements)
                                                            : "(no IProcessContextRequirements)"});
  return formatTable(rows, 2);
}

static std::string parametersText(const ModuleReport &r) {
  // The first row holds the headings, so the cells pushed below must keep the same nine columns in
  // the same order.
  std::vector<std::vector<std::string>> rows{
      {"id", "title", "short title", "units", "steps", "plain range", "default", "texts", "flags"}};
  for (const ParameterReport &p : r.parameters) {
    const ParameterInfo &i = p.info;
    // A step count of 0 marks a continuous parameter. Otherwise the count is one less than the
    // number of values, so a two-state switch shows 1.
    rows.push_back({hex32(i.id), p.parameter.title, p.parameter.shortTitle,
                    p.parameter.units.empty() ? "-" : p.parameter.units,
                    i.stepCount == 0 ? "continuous" : std::to_string(i.stepCount),
                    plainShort(p.plainMin) + " .. " + plainShort(p.plainMax),
                    plainShort(p.plainDefault),
                    p.textMin + " .. " + p.textMax + ", default " + p.textDefault,
                    parameterFlagNames(i.flags)});
  }
  return formatTable(rows, 2);
}

std::string moduleReportText(const ModuleReport &r) {
  std::string out = formatTable(
      {{"bundle", r.bundle}, {"module file", r.moduleFile}, {"exports", joined(r.exports)}}, 0);
  out += "\nfactory\n";
  // The whole flag word is shown in hex, and kUnicode is the one bit also given by name.
  out += formatTable({{"vendor", r.vendor},
                      {"url", r.url},
                      {"email", r.email},
                      {"flags", hex32((uint32)r.factoryFlags) +
                                    ((r.factoryFlags & kUnicode) ? " (kUnicode)" : "")}},
                     2);
  out += "\nclasses\n" + classesText(r);
  out += "\nprocessor\n" + processorText(r);
  out += "\nparameters\n" + parametersText(r);
  return out;
}

// --- as JSON --------------------------------------------------------------------------------

static void jsonClasses(JsonWriter &j, const ModuleReport &r) {
  // Writes a key and its array into the object the caller has open, and closes what it opens, so
  // the caller can go on with further members.
  j.key("classes");
  j.beginArray();
  for (const ClassReport &c : r.classes) {
    j.beginObject();
    j.member("index", (int64_t)c.index);
    j.member("cid", c.cid);
    j.member("category", c.category);
    j.member("name", c.name);
    j.member("subCategories", c.subCategories);
    j.member("vendor", c.vendor);
    j.member("version", c.version);
    j.member("sdkVersion", c.sdkVersion);
    // Widening to 64 bits keeps an unsigned value positive: with the top bit set alone it is
    // written as 2147483648.
    j.member("classFlags", (int64_t)c.classFlags);
    j.member("cardinality", (int64_t)c.cardinality);
    j.endObject();
  }
  j.endArray();
}

static void jsonBuses(JsonWriter &j, const ModuleReport &r) {
  j.key("buses");
  j.beginArray();
  for (const BusReport &b : r.buses) {
    j.beginObject();
    j.member("media", b.media);
    j.member("direction", b.direction);
    j.member("index", (int64_t)b.index);
    j.member("name", b.name);
    j.member("busType", b.busType);
    j.member("channelCount", (int64_t)b.channels);
    j.member("defaultActive", b.defaultActive);
    // The key is left out when no arrangement is known, so a reader must test for its presence and
    // not for 0.
    if (b.hasArrangement) j.member("arrangement", (int64_t)b.arrangement);
    j.endObject();
  }
  j.endArray();
}

static void jsonParameters(JsonWriter &j, const ModuleReport &r) {
  j.key("parameters");
  j.beginArray();
  for (const ParameterReport &p : r.parameters) {
    const ParameterInfo &i = p.info;
    j.beginObject();
    j.member("id", (int64_t)i.id);
    j.member("title", p.parameter.title);
    j.member("shortTitle", p.parameter.shortTitle);
    j.member("units", p.parameter.units);
    j.member("stepCount", (int64_t)i.stepCount);
    // This default is the one in the controller's ParameterInfo, while the plain default and its
    // text below were worked out from the session's own Parameter.
    j.member("defaultNormalized", i.defaultNormalizedValue);
    j.member("unitId", (int64_t)i.unitId);
    j.member("flags", (int64_t)i.flags);
    j.member("min", p.plainMin);
    j.member("max", p.plainMax);
    j.member("default", p.plainDefault);
    j.member("minText", p.textMin);
    j.member("maxText", p.textMax);
    j.member("defaultText", p.textDefault);
    j.endObject();
  }
  j.endArray();
}

std::string moduleReportJson(const ModuleReport &r) {
  JsonWriter j;
  j.beginObject();
  j.member("bundle", r.bundle);
  j.member("moduleFile", r.moduleFile);
  j.key("exports");
  j.beginArray();
  for (const std::string &e : r.exports) j.value(e);
  j.endArray();
  j.key("factory");
  j.beginObject();
  j.member("vendor", r.vendor);
  j.member("url", r.url);
  j.member("email", r.email);
  j.member("flags", (int64_t)r.factoryFlags);
  j.endObject();
  jsonClasses(j, r);
  // The object stays open while the buses are written, which nests them under "processor". It must
  // be closed before the parameters, which belong to the top level.
  j.key("processor");
  j.beginObject();
  j.member("controllerCid", r.controllerCid);
  jsonBuses(j, r);
  j.member("latencySamples", (int64_t)r.latency);
  j.member("tailSamples", (int64_t)r.tail);
  j.member("sample32", r.sample32);
  j.member("sample64", r.sample64);
  if (r.hasContextRequirements)
    j.member("processContextRequirements", (int64_t)r.contextRequirements);
  j.endObject();
  jsonParameters(j, r);
  j.endObject();
  return j.text;
}

// Gathers a new report on each call, which includes making an instance. A caller that needs both
// forms can make one report and pass it to both writers.
std::string vst3InfoText(const Session &session) {
  return moduleReportText(moduleReportMake(session));
}

std::string vst3InfoJson(const Session &session) {
  return moduleReportJson(moduleReportMake(session));
}

}  // namespace grit::tool
