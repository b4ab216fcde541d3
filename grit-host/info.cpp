// SPDX-License-Identifier: MIT
#include "grit-host/info.h"

#include <cstdio>

#include "grit-host/json.h"
#include "grit-host/text.h"

namespace grit::tool {

// The two hooks are tested separately, so a format that supplies only infoText still gets the
// common report for JSON, and the other way round. The session's format must be set, since it is
// dereferenced without a check.
std::string infoReport(const Session &session, bool json) {
  const PluginFormat &f = *session.format;
  if (json) return f.infoJson ? f.infoJson(session) : infoCommonJson(session);
  return f.infoText ? f.infoText(session) : infoCommonText(session);
}

// Linear shares the return after the switch, so a value outside the enumerators also reads as
// "linear".
static const char *kindName(ParameterKind kind) {
  switch (kind) {
    case ParameterKind::exponential:
      return "exponential";
    case ParameterKind::stepped:
      return "stepped";
    case ParameterKind::linear:
      break;
  }
  return "linear";
}

// %g keeps six significant digits and drops trailing zeros: 0.5 gives "0.5", 1234567 gives
// "1.23457e+06". Only the table rounds like this; the JSON report hands the writer the doubles
// themselves.
static std::string plainShort(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

std::string infoCommonText(const Session &s) {
  const PluginFormat &f = *s.format;
  const PluginDescription &d = s.description;
  // A format's `through`, where set, takes the place of its name here; the JSON report writes the
  // name regardless.
  std::string out = formatTable({{"bundle", s.bundle},
                                 {"format", f.through ? f.through : f.name},
                                 {"name", d.name},
                                 {"vendor", d.vendor.empty() ? "-" : d.vendor},
                                 {"version", d.version.empty() ? "-" : d.version}},
                                0);
  // The heading row fixes the column order: each parameter row below must give its nine cells in
  // the same sequence.
  std::vector<std::vector<std::string>> rows{
      {"id", "title", "short title", "units", "kind", "steps", "plain range", "default", "texts"}};
  // The range and default cells use plain values, while sessionValueText is given normalized ones:
  // 0.0 and 1.0 for the ends, defaultNormalized for the default.
  for (const Parameter &p : s.parameters)
    rows.push_back({std::to_string(p.id), p.title, p.shortTitle, p.units.empty() ? "-" : p.units,
                    std::string(kindName(p.kind)) + (p.settable ? "" : ", read-only"),
                    p.steps == 0 ? "continuous" : std::to_string(p.steps),
                    plainShort(p.min) + " .. " + plainShort(p.max), plainShort(p.def),
                    sessionValueText(s, p, 0.0) + " .. " + sessionValueText(s, p, 1.0) +
                        ", default " + sessionValueText(s, p, p.defaultNormalized)});
  out += "\nparameters\n" + formatTable(rows, 2);
  return out;
}

// Empty fields stay empty strings here, without the table's "-", and a continuous parameter keeps
// its steps as 0.
std::string infoCommonJson(const Session &s) {
  JsonWriter j;
  j.beginObject();
  j.member("format", std::string(s.format->name));
  j.member("bundle", s.bundle);
  j.member("name", s.description.name);
  j.member("vendor", s.description.vendor);
  j.member("version", s.description.version);
  j.key("parameters");
  j.beginArray();
  for (const Parameter &p : s.parameters) {
    j.beginObject();
    // The cast picks the int64_t overload of value(); a plain int would be ambiguous between
    // double, int64_t and bool.
    j.member("id", (int64_t)p.id);
    j.member("title", p.title);
    j.member("shortTitle", p.shortTitle);
    j.member("units", p.units);
    j.member("kind", std::string(kindName(p.kind)));
    j.member("steps", (int64_t)p.steps);
    j.member("settable", p.settable);
    j.member("min", p.min);
    j.member("max", p.max);
    j.member("default", p.def);
    j.member("defaultNormalized", p.defaultNormalized);
    j.member("minText", sessionValueText(s, p, 0.0));
    j.member("maxText", sessionValueText(s, p, 1.0));
    j.member("defaultText", sessionValueText(s, p, p.defaultNormalized));
    j.endObject();
  }
  j.endArray();
  j.endObject();
  return j.text;
}

}  // namespace grit::tool
