// SPDX-License-Identifier: MIT
#include "grit-host/automation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/text.h"

namespace grit::tool {

double courseValueAt(const Course &course, double frame) {
  const std::vector<Breakpoint> &p = course.points;
  // The last breakpoint at or before the frame, found by halving: a render
  // asks twice per block, so a walk from the start would cost blocks x points.
  const auto after = std::upper_bound(p.begin(), p.end(), frame, [](double f, const Breakpoint &b) {
    return f < (double)b.frame;
  });
  const size_t last = after == p.begin() ? 0 : (size_t)(after - p.begin()) - 1;
  if ((double)p[last].frame > frame || last + 1 == p.size()) return p[last].normalized;
  const Breakpoint &a = p[last];
  const Breakpoint &b = p[last + 1];
  const double t = (frame - (double)a.frame) / (double)(b.frame - a.frame);
  return a.normalized + (b.normalized - a.normalized) * t;
}

// --- from the command line ------------------------------------------------------

// "Title=rest": the parameter and the rest.
static const Parameter &splitAssignment(const Session &session, const std::string &argument,
                                        const std::string &what, const std::string &form,
                                        std::string *rest) {
  // The first '=' splits, so a value may contain another one but a title cannot. A value of
  // nothing but blanks is refused here, before the title is looked up.
  const size_t equals = argument.find('=');
  if (equals == std::string::npos || trim(argument.substr(equals + 1)).empty())
    fail(what + ": write it as " + form);
  *rest = argument.substr(equals + 1);
  return sessionFindParameter(session, argument.substr(0, equals), what);
}

Course courseFromSet(const Session &session, const std::string &argument) {
  const std::string what = "--set " + shown("\"" + argument + "\"");
  std::string value;
  const Parameter &p =
      splitAssignment(session, argument, what, "Title=value, such as \"Bit depth=6\"", &value);
  // One breakpoint at frame 0 is enough for a constant, since courseValueAt holds the last value
  // to the end.
  return {&p, what, {{0, sessionValueFromText(session, p, value, what)}}};
}

Course courseFromRamp(const Session &session, const std::string &argument, int64 frames) {
  const std::string what = "--ramp " + shown("\"" + argument + "\"");
  const std::string form = "Title=from:to, such as \"Bit depth=16:2\"";
  std::string values;
  const Parameter &p = splitAssignment(session, argument, what, form, &values);
  // The split is at the first colon: "16:2" gives from 16 and to 2. Over 48000 frames the
  // breakpoints land on frames 0 and 47999, so the last frame has the target value exactly.
  const size_t colon = values.find(':');
  if (colon == std::string::npos) fail(what + ": write it as " + form);
  const double from = sessionValueFromText(session, p, values.substr(0, colon), what);
  const double to = sessionValueFromText(session, p, values.substr(colon + 1), what);
  // A one-frame file still gets two distinct breakpoints.
  const int64 end = frames > 1 ? frames - 1 : 1;
  return {&p, what, {{0, from}, {end, to}}};
}

// --- from a file ----------------------------------------------------------------------

// Seconds as written in a file: a plain non-negative decimal number.
static bool parseSeconds(const std::string &text, double *seconds) {
  const char *end = text.data() + text.size();
  // from_chars ignores the locale and takes no leading blank or plus sign. In fixed format "1e3"
  // stops at the 'e', which the comparison with `end` refuses; "inf" and "nan" do parse, and
  // isfinite turns them away.
  const auto result = std::from_chars(text.data(), end, *seconds, std::chars_format::fixed);
  return result.ec == std::errc() && result.ptr == end && std::isfinite(*seconds) &&
         *seconds >= 0.0;
}

static Course *courseFor(std::vector<Course> *courses, const Parameter &p,
                         const std::string &where) {
  // Parameters are told apart by address, so each p must refer to the session's own entry. The
  // pointer returned is good until the next push_back on the vector; addFileLine uses it at once.
  for (Course &c : *courses)
    if (c.parameter == &p) return &c;
  courses->push_back({&p, where, {}});
  return &courses->back();
}

// One line "Title: seconds value" added to its parameter's course.
static void addFileLine(const Session &session, const std::string &line, const std::string &where,
                        double sampleRate, std::vector<Course> *courses) {
  const std::string form =
      "write each line as \"Title: seconds value\", such as \"Bit depth: 1.5 8\"";
  const size_t colon = line.find(':');
  if (colon == std::string::npos) fail(where + ": " + form);
  const Parameter &p = sessionFindParameter(session, line.substr(0, colon), where);
  const std::string rest = trim(line.substr(colon + 1));
  const size_t blank = rest.find_first_of(" \t");
  if (blank == std::string::npos) fail(where + ": " + form);
  double seconds = 0.0;
  if (!parseSeconds(rest.substr(0, blank), &seconds))
    fail(where + ": " + shown("\"" + rest.substr(0, blank) + "\"") + " is not a time in seconds");
  // Beyond 2^53 frames (over 5000 years at 48 kHz) a time no longer names one
  // frame, and far beyond it the frame count does not fit.
  const double frames = std::round(seconds * sampleRate);
  // Written as a negated <= so that a product that overflowed to infinity, or a NaN, is refused
  // before the cast to int64.
  if (!(frames <= 9007199254740992.0))
    fail(where + ": " + shown(rest.substr(0, blank)) + " s is later than any sound file lasts");
  const double normalized = sessionValueFromText(session, p, rest.substr(blank + 1), where);
  const auto frame = (int64)frames;
  Course *course = courseFor(courses, p, where);
  // Equal frames pass, which is how a file writes a jump. The comparison is between rounded
  // frames: at 48 kHz 1.5 s is frame 72000, and a time less than half a frame earlier still counts
  // as the same frame.
  if (!course->points.empty() && course->points.back().frame > frame)
    fail(where + ": " + p.title +
         " goes back in time; list the points of a parameter in time order");
  course->points.push_back({frame, normalized});
}

std::vector<Course> coursesFromFile(const Session &session, const std::string &path,
                                    double sampleRate) {
  // Far more points than any render needs; a larger file is not read.
  const uint64_t kLargest = 16u << 20;
  const std::string text = readRegularFileOrFail("automation file", path, kLargest);
  std::vector<Course> courses;
  size_t at = 0;
  for (int number = 1; at < text.size(); ++number) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // Without a '#', find gives npos and substr keeps the whole line. Blank and comment lines are
    // skipped but still counted, so the number in a message matches the file.
    const std::string content = trim(line.substr(0, line.find('#')));
    if (!content.empty())
      addFileLine(session, content, shown(path) + ":" + std::to_string(number), sampleRate,
                  &courses);
  }
  return courses;
}

// --- per block ------------------------------------------------------------------

void automationAdd(Automation *automation, Course course) {
  for (const Course &c : automation->courses)
    if (c.parameter == course.parameter)
      fail(course.source + ": " + course.parameter->title + " is already given by " + c.source);
  automation->courses.push_back(std::move(course));
  automation->lastQueued.push_back(std::numeric_limits<double>::quiet_NaN());
}

// What an automation lane queues for one block: see the header.
static std::vector<ChangePoint> coursePointsInBlock(const Course &course, int64 start, int32 n) {
  std::vector<ChangePoint> points{{0, courseValueAt(course, (double)start)}};
  // Only the breakpoints inside the block are visited: the first after its
  // first frame is found by halving.
  const auto first = std::upper_bound(
      course.points.begin(), course.points.end(), start,
      [](int64 frame, const Breakpoint &b) { return frame < b.frame; });
  for (auto b = first; b != course.points.end() && b->frame < start + n - 1; ++b)
    points.push_back({(int32)(b->frame - start), b->normalized});
  if (n > 1) points.push_back({n - 1, courseValueAt(course, (double)(start + n - 1))});
  return points;
}

BlockChanges automationBlock(Automation *automation, int64 start, int32 n) {
  BlockChanges changes;
  for (size_t i = 0; i < automation->courses.size(); ++i) {
    const Course &course = automation->courses[i];
    std::vector<ChangePoint> points = coursePointsInBlock(course, start, n);
    bool moves = false;
    for (const ChangePoint &p : points) moves = moves || p.normalized != automation->lastQueued[i];
    if (!moves) continue;
    ParameterChange &queue = changes.emplace_back();
    queue.id = course.parameter->id;
    queue.points = std::move(points);
    automation->lastQueued[i] = queue.points.back().normalized;
  }
  return changes;
}

}  // namespace grit::tool
