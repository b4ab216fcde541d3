// SPDX-License-Identifier: MIT
// listening_page: demo-output/index.html, the demo as a page to listen to.
// The summary table, then per setting its values, a line on what to listen
// for, its picture and an audio player for the rendered file next to one
// for the input, so that a musician can hear the effect side by side. Self-contained: relative links to the files
// beside it, the style inline, no script and nothing from the network.
#ifndef GRIT_HOST_LISTENING_PAGE_H
#define GRIT_HOST_LISTENING_PAGE_H

#include <string>
#include <vector>

namespace grit::tool {

struct ListeningEntry {
  std::string label;                 // "8 bits at 25 %", "preset \"Telephone\""
  std::string sound;                 // file name of the WAV, beside the page
  std::string picture;               // file name of the SVG; empty for none
  std::vector<std::string> figures;  // the summary row's figures (peak, RMS, ...)
  std::string values;                // "Sample rate ratio 35 %, Bit depth 8, Gate 0"
  std::string listen;                // one line: what to listen for
};

struct ListeningPage {
  std::string title;
  std::string introduction;             // one paragraph of plain text
  std::string glance;                   // a small picture under it; empty for none
  std::vector<std::string> columns;     // the summary's heads for the figures
  ListeningEntry input;                 // the test signal
  std::vector<ListeningEntry> entries;  // the renders, in order
  std::string footnote;                 // plain text under the table
  bool playground = false;              // a playground/ folder beside the page: link it
};

std::string listeningPageHtml(const ListeningPage &page);

}  // namespace grit::tool

#endif  // GRIT_HOST_LISTENING_PAGE_H
