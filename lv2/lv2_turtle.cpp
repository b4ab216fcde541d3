// SPDX-License-Identifier: MIT
// lv2_turtle: writes the LV2 bundle's Turtle from the tables, at build time.
//
//   lv2_turtle <factory-presets.txt> <bundle folder>
//
// writes three files into the bundle folder and nothing else:
//   manifest.ttl      the plug-in and its presets, with where each is described
//   tb_demo_grit.ttl  the plug-in: name, maintainer, version, class, ports
//   presets.ttl       the factory presets, every control port's value each
// The ports come from the parameter table (core/parameters.h) in the order the
// plug-in unit numbers them; the presets from the table the .vstpreset files
// are made from; the product's facts from cmake/GritProduct.cmake. A build
// tool: it runs on the build machine (under the emulator in a cross build)
// and never ships.
//
// Version: LV2 has no major version (a plug-in that changes incompatibly
// takes a new URI), only lv2:minorVersion and lv2:microVersion. The product
// version A.B.C.D becomes minor A * 1000 + B and micro C * 1000 + D, so every
// later product version is a later LV2 version while each part stays below
// 1000 (1.1.0.1 is 1001.1).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/parameters.h"
#include "grit_product.h"
#include "lv2/ports.h"
#include "presets/preset_table.h"

namespace {

// A Turtle string literal.
std::string quoted(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The shortest decimal that reads back as the same float, always with a
// point, so that Turtle reads it as a decimal and a host as that float.
std::string decimal(float value) {
  char text[64];
  for (int digits = 1; digits <= 12; ++digits) {
    std::snprintf(text, sizeof text, "%.*f", digits, (double)value);
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

// A preset's name as the tail of its URI: lower-case letters and digits,
// every other run of characters one '-'.
std::string slug(const std::string &name) {
  std::string out;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += c;
    else if (c >= 'A' && c <= 'Z')
      out += (char)(c - 'A' + 'a');
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

using Preset = FactoryPreset;

// The table's presets (presets/preset_table.h has the rule), each making a
// URI of its own.
bool readPresets(const char *path, std::vector<Preset> *presets) {
  std::string error;
  if (!presetTableRead(path, presets, &error)) {
    std::fprintf(stderr, "lv2_turtle: %s\n", error.c_str());
    return false;
  }
  for (size_t i = 0; i < presets->size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (slug((*presets)[j].name) == slug((*presets)[i].name)) {
        std::fprintf(stderr, "lv2_turtle: %s: \"%s\" and \"%s\" make the same preset URI\n",
                     path, (*presets)[j].name.c_str(), (*presets)[i].name.c_str());
        return false;
      }
    }
  }
  return true;
}

const char dataTurtlePrefixes[] =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

std::string pluginUri() { return std::string("<") + GRIT_LV2_URI + ">"; }
std::string presetUri(const Preset &p) {
  return std::string("<") + GRIT_LV2_URI + "#preset-" + slug(p.name) + ">";
}

std::string manifest(const std::vector<Preset> &presets) {
  std::string out = dataTurtlePrefixes;
  out += pluginUri() + "\n    a lv2:Plugin ;\n    lv2:binary <" GRIT_MODULE_NAME ".so> ;\n"
         "    rdfs:seeAlso <" GRIT_MODULE_NAME ".ttl> .\n";
  for (const Preset &p : presets)
    out += std::string("\n") + presetUri(p) + "\n    a pset:Preset ;\n    lv2:appliesTo " + pluginUri() +
           " ;\n    rdfs:seeAlso <presets.ttl> .\n";
  return out;
}

bool version(unsigned *minor, unsigned *micro) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(GRIT_VERSION, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
  if (a >= 1000 || b >= 1000 || c >= 1000 || d >= 1000) return false;
  *minor = a * 1000 + b;
  *micro = c * 1000 + d;
  return true;
}

std::string audioPort(uint32_t index, const char *kind, const char *symbol, const char *name) {
  std::string out = "[\n        a lv2:AudioPort , lv2:";
  out += kind;
  out += " ;\n";
  out += "        lv2:index " + std::to_string(index) + " ;\n";
  out += "        lv2:symbol " + quoted(symbol) + " ;\n";
  out += "        lv2:name " + quoted(name) + "\n    ]";
  return out;
}

// The LV2 unit of a row's units text; empty for none LV2 names.
std::string unitOf(const char *units) {
  if (std::strcmp(units, "%") == 0) return "units:pc";
  return "";
}

std::string controlPort(uint32_t row) {
  const ParameterRow &p = parameterRows[row];
  std::string out = "[\n        a lv2:InputPort , lv2:ControlPort ;\n";
  out += "        lv2:index " + std::to_string(lv2PortFirstControl + row) + " ;\n";
  out += "        lv2:symbol " + quoted(p.symbol) + " ;\n";
  out += "        lv2:name " + quoted(p.title) + " ;\n";
  if (std::strcmp(p.shortTitle, p.title) != 0)
    out += "        lv2:shortName " + quoted(p.shortTitle) + " ;\n";
  out += "        lv2:default " + decimal((float)p.def) + " ;\n";
  out += "        lv2:minimum " + decimal((float)p.min) + " ;\n";
  out += "        lv2:maximum " + decimal((float)p.max);
  if (p.kind == parameterKindExponential) out += " ;\n        lv2:portProperty pprops:logarithmic";
  if (p.kind == parameterKindStepped) out += " ;\n        lv2:portProperty lv2:integer";
  const std::string unit = unitOf(p.units);
  if (!unit.empty()) out += " ;\n        units:unit " + unit;
  out += "\n    ]";
  return out;
}

std::string plugin() {
  unsigned minor = 0, micro = 0;
  version(&minor, &micro);
  std::string out = dataTurtlePrefixes;
  out += pluginUri() + "\n    a lv2:Plugin , lv2:" GRIT_CATEGORY "Plugin , doap:Project ;\n";
  out += "    doap:name " + quoted(GRIT_PRODUCT_NAME) + " ;\n";
  out += "    doap:maintainer [\n        a foaf:Organization ;\n";
  out += "        foaf:name " + quoted(GRIT_VENDOR) + " ;\n";
  out += "        foaf:homepage <" GRIT_VENDOR_URL "> ;\n";
  out += "        foaf:mbox <mailto:" GRIT_VENDOR_EMAIL ">\n    ] ;\n";
  out += "    lv2:minorVersion " + std::to_string(minor) + " ;\n";
  out += "    lv2:microVersion " + std::to_string(micro) + " ;\n";
  out += "    lv2:optionalFeature lv2:hardRTCapable ;\n";
  out += "    lv2:port " + audioPort(lv2PortAudioInput, "InputPort", "audio_in", GRIT_INPUT_NAME) + " , " +
         audioPort(lv2PortAudioOutput, "OutputPort", "audio_out", GRIT_OUTPUT_NAME);
  for (uint32_t row = 0; row < kParameterCount; ++row) out += " , " + controlPort(row);
  out += " .\n";
  return out;
}

std::string presetsFile(const std::vector<Preset> &presets) {
  std::string out = dataTurtlePrefixes;
  for (const Preset &p : presets) {
    out += presetUri(p) + "\n    a pset:Preset ;\n    lv2:appliesTo " + pluginUri() + " ;\n";
    out += "    rdfs:label " + quoted(p.name) + " ;\n    lv2:port ";
    for (uint32_t row = 0; row < kParameterCount; ++row) {
      if (row) out += " , ";
      out += "[\n        lv2:symbol " + quoted(parameterRows[row].symbol) + " ;\n";
      out += "        pset:value " + decimal(p.values[row]) + "\n    ]";
    }
    out += " .\n\n";
  }
  return out;
}

bool write(const std::string &folder, const char *name, const std::string &text) {
  const std::string path = folder + "/" + name;
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "lv2_turtle: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lv2_turtle <factory-presets.txt> <bundle folder>\n");
    return 2;
  }
  unsigned minor, micro;
  if (!version(&minor, &micro)) {
    std::fprintf(stderr, "lv2_turtle: version %s is not A.B.C.D with parts below 1000\n",
                 GRIT_VERSION);
    return 1;
  }
  std::vector<Preset> presets;
  if (!readPresets(argv[1], &presets)) return 1;
  const std::string folder = argv[2];
  const bool ok = write(folder, "manifest.ttl", manifest(presets)) &&
                  write(folder, GRIT_MODULE_NAME ".ttl", plugin()) &&
                  write(folder, "presets.ttl", presetsFile(presets));
  return ok ? 0 : 1;
}
