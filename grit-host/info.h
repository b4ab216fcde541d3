// SPDX-License-Identifier: MIT
// info: `grit-host info`, what a host learns about a plug-in before it uses
// it, as a table or as JSON. A format's adapter may give a report in its own
// standard's terms (vst3_info.cpp, lv2_info.cpp); for one that does not,
// the report is the plug-in's description and its parameter table, as the
// interface of session.h gives them.
#ifndef GRIT_HOST_INFO_H
#define GRIT_HOST_INFO_H

#include <string>

#include "grit-host/session.h"

namespace grit::tool {

std::string infoReport(const Session &session, bool json);

// The report of a format without its own.
std::string infoCommonText(const Session &session);
std::string infoCommonJson(const Session &session);

}  // namespace grit::tool

#endif  // GRIT_HOST_INFO_H
