// SPDX-License-Identifier: MIT
// ports.h: the LV2 plug-in's ports, for the unit that serves them and the
// generator that describes them (lv2_turtle.cpp), so both number them alike.
#ifndef GRIT_LV2_PORTS_H
#define GRIT_LV2_PORTS_H

#include <stdint.h>

#include "core/parameters.h"

enum : uint32_t {
  lv2PortAudioInput = 0,
  lv2PortAudioOutput = 1,
  lv2PortFirstControl = 2,  // then one control input per parameter row, in table order
  kLv2PortCount = lv2PortFirstControl + kParameterCount,
};

#endif  // GRIT_LV2_PORTS_H
