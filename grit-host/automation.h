// SPDX-License-Identifier: MIT
// automation: how parameter values reach the processors over a render.
//
// Every parameter the user touches gets a course, a list of breakpoints in
// normalised values; between two breakpoints the value moves in a straight
// line, before the first and after the last it holds. --set gives one
// breakpoint, --ramp two (the first and the last frame), an automation file
// as many as it lists.
//
// Per block the host queues, for each course that is not where it was last
// left, what a DAW queues for an automation lane: a point at offset 0 with
// the value at the block's first frame, a point at the offset of every
// breakpoint inside the block, and a point at the last offset with the value
// at the block's last frame. A processor that applies the point at offset 0
// before the block and the last point after it (this one does) thus runs
// each block at the value its first frame has: a ramp moves in steps, one
// step per block, and a change inside a block lands on the next boundary.
#ifndef GRIT_HOST_AUTOMATION_H
#define GRIT_HOST_AUTOMATION_H

#include <string>
#include <vector>

#include "grit-host/session.h"

namespace grit::tool {

struct Breakpoint {
  int64 frame;        // position in frames from the start of the file
  double normalized;  // the value from here on, 0..1
};

struct Course {
  const Parameter *parameter;
  std::string source;              // where it was given, for messages: --set, --ramp, file:line
  std::vector<Breakpoint> points;  // in time order, at least one
};

// The value at a frame: at a breakpoint's own frame its value already holds
// (the later one of two at the same frame, which makes a jump).
double courseValueAt(const Course &course, double frame);

// "Title=value".
Course courseFromSet(const Session &session, const std::string &argument);

// "Title=from:to", straight in normalised values from the first frame to the
// last of a file of `frames` frames.
Course courseFromRamp(const Session &session, const std::string &argument, int64 frames);

// An automation file: lines "Title: seconds value", '#' starts a comment.
std::vector<Course> coursesFromFile(const Session &session, const std::string &path,
                                    double sampleRate);

// All the courses of a render, one per parameter at most.
struct Automation {
  std::vector<Course> courses;
  std::vector<double> lastQueued;  // per course, the value the processors were left at
};

// Adds a course; a parameter given twice (by --set and --ramp, say) is an error.
void automationAdd(Automation *automation, Course course);

// The queued changes for the block of n frames at `start`, and what the
// processors will hold after it.
BlockChanges automationBlock(Automation *automation, int64 start, int32 n);

}  // namespace grit::tool

#endif  // GRIT_HOST_AUTOMATION_H
