// SPDX-License-Identifier: MIT
// vst3_info: what a host learns about a VST 3 module before it uses it, gathered into a
// report and shown as a table or as JSON.
#ifndef GRIT_HOST_VST3_INFO_H
#define GRIT_HOST_VST3_INFO_H

#include <string>
#include <vector>

#include "grit-host/session.h"
#include "vst3/vst3_abi.h"

namespace grit::tool {

struct ClassReport {
  int32 index;
  std::string cid;  // 32 hex digits
  std::string category;
  std::string name;
  std::string subCategories;
  std::string vendor;
  std::string version;
  std::string sdkVersion;
  uint32 classFlags;
  int32 cardinality;
};

struct BusReport {
  std::string media;      // "audio" or "event"
  std::string direction;  // "input" or "output"
  int32 index;
  std::string name;
  std::string busType;  // "main" or "aux"
  int32 channels;
  bool defaultActive;
  bool hasArrangement;  // audio buses only
  SpeakerArrangement arrangement;
};

struct ParameterReport {
  Parameter parameter;
  ParameterInfo info;  // as getParameterInfo gave it
  double plainMin, plainMax,
      plainDefault;  // the controller's normalizedParamToPlain at 0, 1, default
  std::string textMin, textMax, textDefault;
};

struct ModuleReport {
  std::string bundle;
  std::string moduleFile;
  std::vector<std::string> exports;
  std::string vendor, url, email;
  int32 factoryFlags;
  std::vector<ClassReport> classes;
  std::string controllerCid;
  std::vector<BusReport> buses;
  uint32 latency, tail;
  bool sample32, sample64;
  bool hasContextRequirements;
  uint32 contextRequirements;
  std::vector<ParameterReport> parameters;
};

ModuleReport moduleReportMake(const Session &session);
std::string moduleReportText(const ModuleReport &report);
std::string moduleReportJson(const ModuleReport &report);

// `grit-host info` of a VST 3 bundle: the report as a table, as JSON.
std::string vst3InfoText(const Session &session);
std::string vst3InfoJson(const Session &session);

}  // namespace grit::tool

#endif  // GRIT_HOST_VST3_INFO_H
