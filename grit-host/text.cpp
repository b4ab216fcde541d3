// SPDX-License-Identifier: MIT
#include "grit-host/text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace grit::tool {

// Turns text and numbers into the forms that messages, tables, XML and UTF-16 calls need. The
// functions keep no state: they return a new string, while appendUtf8 and appendItem add to the
// caller's, whose pointer must not be null. utf8FromUtf16 joins surrogate pairs and passes one
// character at a time to appendUtf8. shown cuts a long text first and then escapes both pieces
// with withoutControls, so its limits count the bytes of the original text.
void appendUtf8(std::string *out, uint32_t c) {
  if (c < 0x80) {
    out->push_back((char)c);
  } else if (c < 0x800) {
    out->push_back((char)(0xC0 | (c >> 6)));
    out->push_back((char)(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back((char)(0xE0 | (c >> 12)));
    out->push_back((char)(0x80 | ((c >> 6) & 0x3F)));
    out->push_back((char)(0x80 | (c & 0x3F)));
  } else {
    out->push_back((char)(0xF0 | (c >> 18)));
    out->push_back((char)(0x80 | ((c >> 12) & 0x3F)));
    out->push_back((char)(0x80 | ((c >> 6) & 0x3F)));
    out->push_back((char)(0x80 | (c & 0x3F)));
  }
}

std::string utf8FromUtf16(const char16_t *text, size_t units) {
  std::string out;
  for (size_t i = 0; i < units && text[i] != 0; ++i) {
    uint32_t c = text[i];
    const bool pair =
        c >= 0xD800 && c < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000;
    // The ++i consumes the second half of the pair. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600, which appendUtf8 writes as four bytes.
    if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t)(text[++i] - 0xDC00);
    appendUtf8(&out, c);
  }
  return out;
}

std::u16string utf16FromUtf8(const std::string &text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = (unsigned char)text[i];
    uint32_t c = lead;
    size_t length = 1;
    if (lead >= 0xF0) {
      c = lead & 0x07u;
      length = 4;
    } else if (lead >= 0xE0) {
      c = lead & 0x0Fu;
      length = 3;
    } else if (lead >= 0xC0) {
      c = lead & 0x1Fu;
      length = 2;
    }
    // Each following byte adds six bits: E2 82 AC starts with c = 2, then gives 0x82, then 0x20AC.
    // The bound on i + k stops a sequence that the end of the text cuts short.
    for (size_t k = 1; k < length && i + k < text.size(); ++k)
      c = (c << 6) | ((unsigned char)text[i + k] & 0x3Fu);
    i += length;
    if (c >= 0x10000) {
      out.push_back((char16_t)(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back((char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back((char16_t)c);
    }
  }
  return out;
}

// Where char is signed, a byte of 0x80 or above would widen with its upper bits set and spoil the
// other bytes of the word it is ORed into.
static uint32_t byteAt(const char *id, int i) { return (unsigned char)id[i]; }

static uint32_t wordBigEndian(const char *id, int at) {
  return byteAt(id, at) << 24 | byteAt(id, at + 1) << 16 | byteAt(id, at + 2) << 8 |
         byteAt(id, at + 3);
}

std::string tuidToHex(const char *id) {
  uint32_t words[4] = {wordBigEndian(id, 0), wordBigEndian(id, 4), wordBigEndian(id, 8),
                       wordBigEndian(id, 12)};
#if GRIT_COM_COMPATIBLE
  // The COM order: word 1 little-endian, word 2 as two little-endian halves.
  words[0] = byteAt(id, 0) | byteAt(id, 1) << 8 | byteAt(id, 2) << 16 | byteAt(id, 3) << 24;
  // The half from bytes 4 and 5 goes on top: bytes 34 12 78 56 print as 12345678. The last two
  // words keep their big-endian reading.
  words[1] = byteAt(id, 6) | byteAt(id, 7) << 8 | byteAt(id, 4) << 16 | byteAt(id, 5) << 24;
#endif
  char text[33];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", words[0], words[1], words[2], words[3]);
  return text;
}

std::string hex32(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string formatDouble(double value) {
  char text[32];
  // to_chars writes no terminator, so the string is built up to result.ptr. The longest shortest
  // form of a double has 24 characters, which 32 hold.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string trim(const std::string &text) {
  const char *blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

static char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

void appendItem(std::string *list, const std::string &item, const char *separator) {
  if (!list->empty()) *list += separator;
  *list += item;
}

// The length of the text's first `bytes` bytes shortened to a character boundary.
static size_t characterBoundary(const std::string &text, size_t bytes) {
  while (bytes > 0 && bytes < text.size() && ((unsigned char)text[bytes] & 0xC0) == 0x80) --bytes;
  // A character whose two bytes stand at 69 and 70 turns a cut at 70 into one at 69, so it is
  // never split.
  return bytes;
}

static std::string withoutControls(const std::string &text) {
  std::string out;
  for (const char c : text) {
    // The cast matters where char is signed: without it the bytes of a multi-byte UTF-8 character
    // would count as below 0x20 and be escaped.
    if ((unsigned char)c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", (unsigned)(unsigned char)c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

std::string shown(const std::string &text) {
  const size_t kLongest = 160, kKept = 70;
  if (text.size() <= kLongest) return withoutControls(text);
  const size_t head = characterBoundary(text, kKept);
  // Moving back to a boundary can make the tail up to three bytes longer than 70 in valid UTF-8.
  // It cannot meet the head, as the shortest text cut has 161 bytes and its tail starts near 91.
  const size_t tail = characterBoundary(text, text.size() - kKept);
  return withoutControls(text.substr(0, head)) + "..." + withoutControls(text.substr(tail)) +
         " (" + std::to_string(text.size()) + " bytes)";
}

std::string escapedControls(const std::string &text) { return withoutControls(text); }

std::string shortestDecimal(const std::string &number) {
  const bool negative = !number.empty() && number[0] == '-';
  std::string digits = number.substr(negative ? 1 : 0);
  const size_t point = digits.find('.');
  std::string whole = digits.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : digits.substr(point + 1);
  // A whole part of zeros only, or an empty one, finds no digit and becomes "0", so ".50" ends as
  // "0.5" and "-0.00" as "0".
  const size_t first = whole.find_first_not_of('0');
  whole = first == std::string::npos ? "0" : whole.substr(first);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  const bool zero = whole == "0" && fraction.empty();
  return (negative && !zero ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
}

std::string counted(int64_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string xmlEscaped(const std::string &text) {
  std::string out;
  // One pass over the input, so the & of an entity just written is not escaped again.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // XML has no way to write the other control characters at all.
        if ((unsigned char)c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
    }
  }
  return out;
}

std::string formatTable(const std::vector<std::vector<std::string>> &rows, int indent) {
  std::vector<size_t> widths;
  for (const auto &row : rows)
    for (size_t c = 0; c < row.size(); ++c) {
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], row[c].size());
    }
  std::string out;
  for (const auto &row : rows) {
    std::string line((size_t)indent, ' ');
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // The last cell of a row gets no padding, so lines end without blanks. Widths count bytes,
      // and rows may differ in length.
      if (c + 1 < row.size()) line.append(widths[c] - row[c].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace grit::tool
