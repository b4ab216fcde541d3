// SPDX-License-Identifier: MIT
#include "grit-host/listening_page.h"

#include "grit-host/picture.h"
#include "grit-host/text.h"

namespace grit::tool {

// A file name as a relative link: only the characters a URL path may hold
// as they are; a space and the rest as %XX.
static std::string link(const std::string &file) {
  std::string out;
  for (const char c : file) {
    // Plain char may be signed: a UTF-8 byte such as C3 would then be negative, and the shift
    // below would index before the start of kHex.
    const auto u = (unsigned char)c;
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += '%';
      // High half first, then low: a space gives %20. A slash becomes %2F, so names are expected
      // to be those of files beside the page, without a folder.
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// The sound's name up to its first dot, with what is not a lower-case letter, digit or hyphen
// turned into a hyphen: "8bit 25.wav" gives "render-8bit-25". The table's link and the section's
// id both come from here and so agree; entries need names that still differ after this.
static std::string anchorOf(const ListeningEntry &e) {
  std::string id = "render-";
  for (const char c : e.sound) {
    if (c == '.') break;
    id += ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') ? c : '-';
  }
  return id;
}

// The file name goes through link(), whose output holds no quote, ampersand or angle bracket, so
// it can stand in the attribute without xmlEscaped.
static std::string player(const std::string &caption, const std::string &sound) {
  return "      <figure><figcaption>" + xmlEscaped(caption) +
         "</figcaption><audio controls preload=\"metadata\" src=\"" + link(sound) +
         "\"></audio></figure>\n";
}

static const char kStyle[] = R"(
    body { font-family: sans-serif; margin: 2em auto; max-width: 1000px; padding: 0 1em;
           color: #222; background: #fff; }
    table { border-collapse: collapse; margin: 1em 0; }
    th, td { padding: 0.3em 0.8em; border-bottom: 1px solid #ddd; text-align: right; }
    th:first-child, td:first-child { text-align: left; }
    section { margin: 2.5em 0; }
    .players { display: flex; flex-wrap: wrap; gap: 1.5em; }
    figure { margin: 0.5em 0; }
    figcaption { font-size: 0.9em; color: #555; margin-bottom: 0.3em; }
    img { max-width: 100%; height: auto; border: 1px solid #ddd; }
    .values { font-family: monospace; color: #333; }
)";

// Appends the page to one string from top to bottom. Text from the caller goes through xmlEscaped
// and file names through link(); an empty optional field leaves out its whole element.
std::string listeningPageHtml(const ListeningPage &page) {
  std::string h;
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n";
  h += "  <title>" + xmlEscaped(page.title) + "</title>\n";
  h += "  <style>" + std::string(kStyle) + "  </style>\n</head>\n<body>\n";
  h += "  <h1>" + xmlEscaped(page.title) + "</h1>\n";
  h += "  <p>" + xmlEscaped(page.introduction) + "</p>\n";
  if (!page.glance.empty())
    h += "  <img src=\"" + link(page.glance) + "\" width=\"" + std::to_string(kSmallPictureWidth) +
         "\" height=\"" + std::to_string(kSmallPictureHeight) +
         "\" alt=\"the input and output waveforms of one setting, at a glance\">\n";
  if (page.playground)
    h += "  <p>To hear it on a sound of your own, with the controls live: "
         "<a href=\"playground/index.html\">the playground</a>, the same code in the browser.</p>\n";
  h += "  <section id=\"input\">\n    <h2>" + xmlEscaped(page.input.label) + "</h2>\n";
  h += "    <div class=\"players\">\n" + player("input", page.input.sound) + "    </div>\n";
  h += "  </section>\n";

  h += "  <table>\n    <tr><th>setting</th>";
  for (const std::string &c : page.columns) h += "<th>" + xmlEscaped(c) + "</th>";
  h += "</tr>\n";
  // Appends one table row to h. The cells follow e.figures and the heads follow page.columns, so
  // both need the same number and order for a figure to stand under its head.
  const auto row = [&](const ListeningEntry &e, const std::string &anchor) {
    h += "    <tr><td><a href=\"#" + anchor + "\">" + xmlEscaped(e.label) + "</a></td>";
    for (const std::string &f : e.figures) h += "<td>" + xmlEscaped(f) + "</td>";
    h += "</tr>\n";
  };
  // The input's section has the fixed id "input", which no render can take, since anchorOf begins
  // each id with "render-".
  row(page.input, "input");
  for (const ListeningEntry &e : page.entries) row(e, anchorOf(e));
  h += "  </table>\n  <p>" + xmlEscaped(page.footnote) + "</p>\n";

  for (const ListeningEntry &e : page.entries) {
    h += "  <section id=\"" + anchorOf(e) + "\">\n    <h2>" + xmlEscaped(e.label) + "</h2>\n";
    if (!e.values.empty()) h += "    <p class=\"values\">" + xmlEscaped(e.values) + "</p>\n";
    if (!e.listen.empty())
      h += "    <p class=\"listen\"><b>Listen for:</b> " + xmlEscaped(e.listen) + "</p>\n";
    h += "    <div class=\"players\">\n" + player("output", e.sound) +
         player("input", page.input.sound) + "    </div>\n";
    // The label is escaped together with the alt text around it, as it may hold quotes (preset
    // "Telephone") that would otherwise end the attribute.
    if (!e.picture.empty())
      h += "    <img src=\"" + link(e.picture) + "\" width=\"" + std::to_string(kPictureWidth) +
           "\" height=\"" + std::to_string(kPictureHeight) + "\" alt=\"" +
           xmlEscaped("input and output waveforms and spectra: " + e.label) + "\">\n";
    h += "  </section>\n";
  }
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace grit::tool
