// SPDX-License-Identifier: MIT
// text: the small conversions every subcommand needs between the module's
// UTF-16 texts and identifiers and what a terminal or a JSON file shows.
#ifndef GRIT_HOST_TEXT_H
#define GRIT_HOST_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>


namespace grit::tool {

// UTF-8 of a zero-terminated UTF-16 text held in an array of `units` units:
// the text ends at the terminator or at the end of the array.
std::string utf8FromUtf16(const char16_t *text, size_t units);

// The UTF-8 bytes of one character.
void appendUtf8(std::string *out, uint32_t c);

// UTF-16 of a UTF-8 text, for handing a typed value to the module.
std::u16string utf16FromUtf8(const std::string &text);

// A VST 3 class identifier (a TUID's 16 bytes) in the standard's
// 32-hex-digit form: its four words, most significant digit first, whatever
// byte order the platform stores.
std::string tuidToHex(const char *id);

// "0x578B9161".
std::string hex32(uint32_t value);

// The shortest decimal text that reads back as the same double.
std::string formatDouble(double value);

// Blanks off both ends.
std::string trim(const std::string &text);

// ASCII case-insensitive equality, for titles as people type them.
bool equalsIgnoringCase(const std::string &a, const std::string &b);

// Adds an item to a list written as text: the separator first unless the
// list is still empty.
void appendItem(std::string *list, const std::string &item, const char *separator);

// A user's argument or a path as a message shows it: control characters as
// \xNN, so that the message stays one line, and a text longer than 160
// bytes cut to its first and last 70 with "..." between.
std::string shown(const std::string &text);

// The same escaping of control characters without the cut: for names and
// labels a file supplies (an LV2 port's name, a preset's label) on their way
// to a terminal.
std::string escapedControls(const std::string &text);

// A decimal number ("-0012.500") in its shortest form ("-12.5"): no leading
// zeros before the units digit, no trailing zeros after the point, no point
// with nothing after it, no minus on a zero. Only for a text of digits with
// an optional leading - and one decimal point.
std::string shortestDecimal(const std::string &number);

// "1 byte", "2 bytes".
std::string counted(int64_t n, const char *one, const char *many);

// Text for XML and HTML: & < > " and ' as entities.
std::string xmlEscaped(const std::string &text);

// Rows as aligned columns, two blanks between them, each line indented.
std::string formatTable(const std::vector<std::vector<std::string>> &rows, int indent);

}  // namespace grit::tool

#endif  // GRIT_HOST_TEXT_H
