// SPDX-License-Identifier: MIT
#include "grit-host/session.h"

#include <cmath>
#include <cstdlib>

#include "crmath/crmath.h"
#include "grit-host/error.h"
#include "grit-host/text.h"

namespace grit::tool {

// --- the formats ------------------------------------------------------------------

// The adapters, each defined in its <format>_session.cpp.
extern const PluginFormat clapFormat, lv2Format, vst3Format;

// Each format claims its bundles by name or contents; VST 3 comes last and
// takes the rest, so that a folder of no format gets the VST 3 loader's
// reason ("not a VST 3 bundle").
static const PluginFormat *const kFormats[] = {&lv2Format, &clapFormat, &vst3Format};

const PluginFormat &formatOfBundle(const std::string &bundle) {
  for (const PluginFormat *format : kFormats)
    if (format->claims(bundle)) return *format;
  return vst3Format;
}

Session::Session(const std::string &bundlePath)
    : bundle(bundlePath), format(&formatOfBundle(bundlePath)) {
  format->open(this);
}

void sessionRequire(const Session &session, const std::string &command,
                    bool (*has)(const PluginFormat &format),
                    const char *PluginFormat::*instead) {
  if (has(*session.format)) return;
  std::string formats;
  for (const PluginFormat *format : kFormats)
    if (has(*format)) appendItem(&formats, format->name, " and ");
  const char *where = session.format->*instead;
  fail(command + ": for " + formats + " bundles only; " + shown(session.bundle) + " is " +
       session.format->bundleNoun + (where ? std::string(", ") + where : ""));
}

// --- parameters ---------------------------------------------------------------

const Parameter &sessionFindParameter(const Session &session, const std::string &name,
                                      const std::string &what) {
  // The first parameter that matches by either name wins, so an earlier short title beats a later
  // full title. The reference returned points into session.parameters and holds only as long as
  // that list is unchanged.
  const std::string wanted = trim(name);
  for (const Parameter &p : session.parameters)
    if (equalsIgnoringCase(wanted, p.title) || equalsIgnoringCase(wanted, p.shortTitle)) return p;
  std::string known;
  for (const Parameter &p : session.parameters) appendItem(&known, "\"" + p.title + "\"", ", ");
  fail(what + ": unknown parameter " + shown("\"" + wanted + "\"") + " (the plug-in has " + known +
       ")");
}

// The characters of a value's text a VST 3 module reads: a String128 and
// its terminator.
static constexpr size_t kLongestValueText = 127;

// The text a plug-in reads: a sign, digits and a fraction. The VST 3 module
// refuses no text (one without digits reads as 0, "+5" and " 5" too), so the
// host checks the form before a typo turns into a silent 0.
static bool isDecimalNumber(const std::string &text) {
  // At least one digit is needed on either side of the point, and the scan must reach the end of
  // the text. So "-.5" and "5." pass, while "-", "." and "1e3" do not.
  size_t i = 0, digits = 0;
  if (i < text.size() && text[i] == '-') ++i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  if (i < text.size() && text[i] == '.')
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  return digits > 0 && i == text.size();
}

// "25 %" and "25%" for a parameter whose unit is "%": the number alone.
static std::string withoutUnit(const std::string &text, const std::string &units) {
  // With the unit "%", "25 %" loses its last character and is trimmed to "25". A text no longer
  // than the unit is returned as it is, so a lone "%" reaches the number check and is refused
  // there. The unit must match in letter case.
  const std::string t = trim(text);
  if (units.empty() || t.size() <= units.size()) return t;
  if (t.compare(t.size() - units.size(), units.size(), units) != 0) return t;
  return trim(t.substr(0, t.size() - units.size()));
}

static std::string numberFromText(const Parameter &parameter, const std::string &text,
                                  const std::string &what) {
  const std::string number = withoutUnit(text, parameter.units);
  if (!isDecimalNumber(number))
    fail(what + ": " + shown("\"" + trim(text) + "\"") + " does not parse as a value of " +
         parameter.title +
         " (digits with an optional - and decimal point, such as 6 or 0.05)");
  // A VST 3 module reads at most 127 characters of a text (a String128), so
  // a number goes on in its shortest form, which every format reads as
  // typed; one that is longer even so is refused, never read cut short.
  const std::string shortest = shortestDecimal(number);
  if (shortest.size() > kLongestValueText)
    fail(what + ": " + shown("\"" + trim(text) + "\"") + " has " +
         counted((int64_t)shortest.size(), "character", "characters") +
         " without its leading and trailing zeros, more than the " +
         std::to_string(kLongestValueText) + " of a value's text a module reads");
  return shortest;
}

static double checkedNormalized(const Session &session, const Parameter &parameter,
                                const std::string &number, double normalized,
                                const std::string &what) {
  // The mapping does not clamp: a value beyond the range comes back outside
  // 0..1 (or as -inf for a logarithmic parameter given 0).
  if (!(normalized >= 0.0 && normalized <= 1.0))
    fail(what + ": " + shown(number) + " is outside the range of " + parameter.title + ", " +
         sessionValueText(session, parameter, 0.0) + " to " +
         sessionValueText(session, parameter, 1.0));
  // A stepped parameter takes its steps only, as a host's text entry does:
  // the plug-in would round a value between two, and the summary would show
  // one that is not applied.
  const int32 steps = parameter.steps;
  if (steps > 0) {
    const double step = std::round(normalized * steps);
    if (std::fabs(normalized * steps - step) > 1e-6)
      fail(what + ": " + shown(number) + " lies between two steps of " + parameter.title +
           ", which takes " + counted((uint64_t)steps + 1, "value", "values") + " from " +
           sessionValueText(session, parameter, 0.0) + " to " +
           sessionValueText(session, parameter, 1.0) + " (such as " +
           sessionValueText(session, parameter, std::floor(normalized * steps) / steps) + " or " +
           sessionValueText(session, parameter, std::ceil(normalized * steps) / steps) + ")");
    return step / steps;
  }
  return normalized;
}

// A value in the range that the steps let through, which the plug-in still
// would not take as typed: a fraction for a stepped parameter with more steps
// than an int32 counts (it has no steps to snap to), and what the adapter
// says its plug-in does not hold.
static void checkTypedPlain(const Session &session, const Parameter &parameter,
                            const std::string &number, const std::string &what) {
  const double plain = std::strtod(number.c_str(), nullptr);
  if (parameter.kind == ParameterKind::stepped && parameter.steps == 0 &&
      plain != std::round(plain))
    fail(what + ": " + shown(number) + " is not a whole number, and " + parameter.title +
         " takes whole numbers only");
  if (!session.format->typedValueProblem) return;
  const std::string problem = session.format->typedValueProblem(session, parameter, plain);
  if (!problem.empty()) fail(what + ": " + shown(number) + " " + problem);
}

double sessionValueFromText(const Session &session, const Parameter &parameter,
                            const std::string &text, const std::string &what) {
  const std::string number = numberFromText(parameter, text, what);
  double normalized = 0.0;
  if (!session.format->normalizedFromText(session, parameter, number, &normalized))
    fail(what + ": the module does not read " + shown("\"" + number + "\"") + " as a value of " +
         parameter.title);
  normalized = checkedNormalized(session, parameter, number, normalized, what);
  checkTypedPlain(session, parameter, number, what);
  return normalized;
}

std::string sessionValueText(const Session &session, const Parameter &parameter,
                             double normalized) {
  return session.format->valueText(session, parameter, normalized);
}

// --- the mapping by kind ----------------------------------------------------------

// The expressions and their order are those of the module's own mapping
// (core/), so that the same normalised value gives the same plain double.
double parameterPlainFromNormalized(const Parameter &p, double normalized) {
  const double min = p.min, max = p.max;
  const double v = p.kind == ParameterKind::exponential ? min * crExp(crLog(max / min) * normalized)
                                                         : (max - min) * normalized + min;
  return parameterConstrain(p, v);
}

double parameterNormalizedFromPlain(const Parameter &p, double plain) {
  const double min = p.min, max = p.max;
  if (!(max > min)) return plain == min ? 0.0 : std::nan("");
  if (p.kind == ParameterKind::exponential) return crLog(plain / min) / crLog(max / min);
  return (plain - min) / (max - min);
}

double parameterConstrain(const Parameter &p, double v) {
  if (p.kind == ParameterKind::stepped || p.steps > 0)
    // Beyond int32, where the cast would not hold it, halves away from zero alike.
    v = std::fabs(v) < 2147483647.0 ? (double)(int32_t)(v + (v >= 0.0 ? 0.5 : -0.5))
                                    : std::round(v);
  if (v != v) return p.def;
  return v < p.min ? p.min : v > p.max ? p.max : v;
}

int32 parameterStepsOfRange(double min, double max) {
  const double steps = std::round(max - min);
  return steps >= 1.0 && steps <= 2147483647.0 ? (int32)steps : 0;
}

// --- instances --------------------------------------------------------------------

Instance::Instance(const Session &s, double sampleRate, int32 maxBlockSize)
    : session(s), adapter(s.format->instanceCreate(s, sampleRate, maxBlockSize)) {}

}  // namespace grit::tool
