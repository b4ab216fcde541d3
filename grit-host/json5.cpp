// SPDX-License-Identifier: MIT
#include "grit-host/json5.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "grit-host/text.h"

namespace grit::tool {

// Reads JSON5 by recursive descent over one cursor, `at`, and answers lookups in the tree it
// builds. json5Parse() asks Parser::value() for the root; value() picks a reader by the first
// character, and for objects and arrays sequence() calls back into value() one level deeper.
// Readers that can fail return false after failAt() has stored the message, and their callers pass
// that false straight up. Depth and the number of values are bounded along the way, and values are
// parsed in place inside their parent's vector.
const JsonValue *JsonValue::member(const std::string &key) const {
  if (kind != Kind::object) return nullptr;
  for (const JsonMember &m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

const char *jsonKindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::null:
      return "null";
    case JsonValue::Kind::boolean:
      return "a boolean";
    case JsonValue::Kind::number:
      return "a number";
    case JsonValue::Kind::string:
      return "a string";
    case JsonValue::Kind::array:
      return "an array";
    case JsonValue::Kind::object:
      break;
  }
  return "an object";
}

namespace {

// The first error ends the parse: every step returns false from then on.
struct Parser {
  // The values the document may make, so that what a file can make the
  // reader hold stays a small multiple of the file (see the header).
  explicit Parser(const std::string &t)
      : text(t), valuesLeft(kJson5BytesPerByte * t.size() / sizeof(JsonValue) + 256) {}

  const std::string &text;
  size_t at = 0;
  std::string error;
  // Counted down by value(), once for each value it starts, containers included; keys do not
  // count. An empty text still gets 256.
  size_t valuesLeft;

  bool atEnd() const { return at >= text.size(); }
  // Reads 0 past the end, so lookahead needs no bounds check of its own. A zero byte in the text
  // reads the same, which is why the end is tested with atEnd().
  unsigned char peek(size_t ahead = 0) const {
    return at + ahead < text.size() ? (unsigned char)text[at + ahead] : 0;
  }
  // compare() throws if `at` is beyond the size, so the cursor may reach the end but must not pass
  // it. A tail shorter than `word` compares as different.
  bool startsWith(const char *word) const { return text.compare(at, std::strlen(word), word) == 0; }

  void position(size_t offset, int *line, int *column) const {
    *line = 1;
    *column = 1;
    // Counts from the start of the text, which is affordable because failAt() asks for a position
    // only once per parse.
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++*line;
        *column = 1;
      } else if (((unsigned char)text[i] & 0xC0) != 0x80) {
        ++*column;  // a column per character, not per byte
      }
    }
  }

  // Returns false so that a caller can report and stop in one statement. The offset is separate
  // from `at` so that an unclosed string or bracket is reported where it opened; later messages
  // are dropped, as they would only follow from the first.
  bool failAt(size_t offset, const std::string &why) {
    if (error.empty()) {
      int line = 0, column = 0;
      position(offset, &line, &column);
      error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + why;
    }
    return false;
  }
  bool failHere(const std::string &why) { return failAt(at, why); }

  // The line breaks and blanks JSON5 allows, in UTF-8: the ASCII ones, and
  // no-break space, line and paragraph separator, byte order mark.
  size_t blankLength() const {
    const unsigned char c = peek();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
    if (c == 0xC2 && peek(1) == 0xA0) return 2;
    if (c == 0xE2 && peek(1) == 0x80 && (peek(2) == 0xA8 || peek(2) == 0xA9)) return 3;
    if (c == 0xEF && peek(1) == 0xBB && peek(2) == 0xBF) return 3;
    return 0;
  }

  // Fails only on a block comment without an end. Reaching the end of the text is success here,
  // and the callers decide whether more was needed.
  bool skipBlanks() {
    for (;;) {
      if (const size_t n = blankLength()) {
        at += n;
      } else if (startsWith("//")) {
        while (!atEnd() && peek() != '\n' && peek() != '\r') ++at;
      } else if (startsWith("/*")) {
        const size_t open = at;
        const size_t close = text.find("*/", at + 2);
        if (close == std::string::npos) return failAt(open, "a comment that does not end");
        at = close + 2;
      } else {
        return true;
      }
    }
  }

  static int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Takes exactly `count` digits, each shifting the earlier ones up by four bits: 4 then 1 gives
  // 0x41. On failure the cursor is on the character that is not a digit, so the message points
  // there.
  bool hexDigits(int count, uint32_t *value) {
    *value = 0;
    for (int i = 0; i < count; ++i) {
      const int d = hexValue(peek());
      if (d < 0) return failHere("expected a hexadecimal digit in an escape");
      *value = *value << 4 | (uint32_t)d;
      ++at;
    }
    return true;
  }

  // After the backslash of an escape.
  bool escape(std::string *out) {
    if (atEnd()) return failHere("a string that does not end");
    const unsigned char c = peek();
    ++at;
    static const char kOneCharacter[][2] = {{'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                            {'r', '\r'}, {'t', '\t'}, {'v', '\v'}};
    for (const auto &e : kOneCharacter)
      if (c == (unsigned char)e[0]) {
        out->push_back(e[1]);
        return true;
      }
    switch (c) {
      case '0':
        // The cursor is already past the 0, hence the step back for the message. Refusing a
        // following digit keeps \01 from being read as an octal escape or as two characters.
        if (isDigit(peek())) return failAt(at - 1, "a digit after \\0");
        out->push_back('\0');
        return true;
      case '\n':
        return true;  // a line continuation
      case '\r':
        // CR LF is one line break, so both bytes go; otherwise string() would meet the LF next and
        // refuse it.
        if (peek() == '\n') ++at;
        return true;
      case 'x': {
        uint32_t v = 0;
        if (!hexDigits(2, &v)) return false;
        // The two digits are a code point and not a raw byte: \xE9 goes to appendUtf8() as U+00E9.
        appendUtf8(out, v);
        return true;
      }
      case 'u': {
        uint32_t v = 0;
        if (!hexDigits(4, &v)) return false;
        // A surrogate pair written as two escapes makes one character.
        if (v >= 0xD800 && v < 0xDC00 && peek() == '\\' && peek(1) == 'u') {
          const size_t back = at;
          at += 2;
          uint32_t low = 0;
          if (!hexDigits(4, &low)) return false;
          if (low >= 0xDC00 && low < 0xE000)
            v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
          else
            at = back;
        }
        appendUtf8(out, v);
        return true;
      }
      default:
        if (c >= '1' && c <= '9') return failAt(at - 1, "a digit escape other than \\0");
        // \' \" \\ \/ and any other character stand for themselves; so do the
        // separators U+2028 and U+2029, as line continuations.
        if (c == 0xE2 && peek() == 0x80 && (peek(1) == 0xA8 || peek(1) == 0xA9)) {
          // The first byte of the three was consumed above, so two remain.
          at += 2;
          return true;
        }
        // Of a character of several bytes this copies only the first; the others follow as
        // ordinary bytes in the loop of string().
        out->push_back((char)c);
        return true;
    }
  }

  // Appends to `out` and stops at the same quote that opened the string, so the other kind needs
  // no escape inside. The bytes are copied as they are, without a check that they form valid
  // UTF-8.
  bool string(std::string *out) {
    const unsigned char quote = peek();
    const size_t open = at++;
    for (;;) {
      if (atEnd()) return failAt(open, "a string that does not end");
      const unsigned char c = peek();
      if (c == quote) {
        ++at;
        return true;
      }
      // Only a bare line break gets here: one behind a backslash has been consumed by escape().
      if (c == '\n' || c == '\r') return failHere("a line break inside a string");
      ++at;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else {
        out->push_back((char)c);
      }
    }
  }

  static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

  static bool identifierStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
  }
  static bool identifierPart(unsigned char c) {
    return identifierStart(c) || (c >= '0' && c <= '9');
  }

  // A quoted key may hold anything a string can, while an unquoted one is ASCII only and has no
  // escapes. Repeated keys are not looked for; value() stores each one.
  bool key(std::string *out) {
    if (peek() == '"' || peek() == '\'') return string(out);
    if (!identifierStart(peek()))
      return failHere("expected a key (a string, or a name of letters, digits, _ and $)");
    while (identifierPart(peek())) out->push_back((char)text[at++]);
    return true;
  }

  // Also the reader for whatever value() does not recognise, so a stray character ends as
  // "expected a value". It stops at the first character that cannot belong to the number and
  // leaves it to the caller: in [12x] sequence() then complains about the x.
  bool number(JsonValue *v) {
    const size_t start = at;
    bool negative = false;
    if (peek() == '+' || peek() == '-') negative = text[at++] == '-';
    v->kind = JsonValue::Kind::number;
    if (startsWith("Infinity")) {
      at += 8;
      v->number = negative ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
      return true;
    }
    if (startsWith("NaN")) {
      at += 3;
      v->number = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
      at += 2;
      if (hexValue(peek()) < 0) return failHere("expected hexadecimal digits after 0x");
      uint64_t u = 0;
      bool tooLarge = false;
      for (int d; (d = hexValue(peek())) >= 0; ++at) {
        // Tested before the shift: once any of the top four bits is set, the next digit would push
        // it out. Leading zeros do no harm, as the test looks at the value and not at the number
        // of digits.
        tooLarge = tooLarge || u > (std::numeric_limits<uint64_t>::max() >> 4);
        u = u << 4 | (uint64_t)d;
      }
      v->number = negative ? -(double)u : (double)u;
      // -0x8000000000000000 fits, though its magnitude does not: negated
      // in unsigned arithmetic, where it wraps to itself.
      const uint64_t largest = (uint64_t)std::numeric_limits<int64_t>::max() + (negative ? 1 : 0);
      v->isInteger = !tooLarge && u <= largest;
      // For -0x10 the subtraction wraps to 2^64 - 16, which converts to -16. Negating after the
      // conversion would overflow for the smallest int64_t.
      if (v->isInteger) v->integer = (int64_t)(negative ? 0 - u : u);
      return true;
    }
    const size_t integerStart = at;
    while (isDigit(peek())) ++at;
    size_t digits = at - integerStart;
    bool whole = true;
    if (peek() == '.') {
      whole = false;
      const size_t fractionStart = ++at;
      while (isDigit(peek())) ++at;
      digits += at - fractionStart;
    }
    // Digits on both sides of the point are counted together, so 5. and .5 pass while a lone point
    // or sign does not.
    if (digits == 0) return failAt(start, "expected a value");
    if (peek() == 'e' || peek() == 'E') {
      whole = false;
      ++at;
      if (peek() == '+' || peek() == '-') ++at;
      if (!isDigit(peek())) return failHere("expected digits of an exponent");
      while (isDigit(peek())) ++at;
    }
    // A copy of just this number gives the C functions a terminated string, holding no more than
    // the characters accepted above.
    const std::string written = text.substr(start, at - start);
    v->number = std::strtod(written.c_str(), nullptr);
    if (whole) {
      // strtoll() sets errno on overflow but does not clear it on success, so an old error would
      // make a good number look too large.
      errno = 0;
      const long long n = std::strtoll(written.c_str(), nullptr, 10);
      v->isInteger = errno == 0;
      // When the number does not fit this is the clamped limit and isInteger is false; `number`
      // still has the value as a double.
      v->integer = n;
    }
    return true;
  }

  bool word(const char *w, JsonValue *v, JsonValue::Kind kind, bool truth) {
    // The character behind the word must not continue a name, or nullable would be read as null
    // followed by rubbish.
    if (!startsWith(w) || identifierPart(peek(std::strlen(w)))) return failHere("expected a value");
    at += std::strlen(w);
    v->kind = kind;
    v->boolean = truth;
    return true;
  }

  // Items or members up to the closing bracket, a comma after each but
  // perhaps the last.
  template <typename Item>
  bool sequence(char close, const char *what, Item item) {
    // The opening bracket's place is kept for the message, since a missing end is noticed only at
    // the end of the text.
    const size_t open = at++;
    for (;;) {
      if (!skipBlanks()) return false;
      if (atEnd()) return failAt(open, std::string(what) + " that does not end");
      if (peek() == (unsigned char)close) {
        ++at;
        return true;
      }
      // `item` must read one whole item. After a comma the loop returns to the test for the
      // closing bracket, which is how [1,] is accepted; [,] is not, because the comma itself is
      // then read as an item.
      if (!item() || !skipBlanks()) return false;
      if (peek() == ',') {
        ++at;
      } else if (peek() != (unsigned char)close) {
        return atEnd() ? failAt(open, std::string(what) + " that does not end")
                       : failHere(std::string("expected , or ") + close);
      }
    }
  }

  bool value(JsonValue *v, int depth) {
    if (!skipBlanks()) return false;
    // The root is at depth 0 and each container adds one. The limit bounds the recursion, and with
    // it the stack that a long run of opening brackets could use.
    if (depth > kJson5MaxDepth)
      return failHere("nested deeper than " + std::to_string(kJson5MaxDepth) + " levels");
    // At zero the counter wraps around, which does not matter because the failure ends the parse.
    if (valuesLeft-- == 0)
      return failHere("more values than this reader takes from a document of " +
                      std::to_string(text.size()) + " bytes");
    const unsigned char c = peek();
    if (atEnd()) return failHere("expected a value, found the end");
    if (c == '{') {
      v->kind = JsonValue::Kind::object;
      return sequence('}', "an object", [&] {
        std::string name;
        if (!key(&name) || !skipBlanks()) return false;
        if (peek() != ':') return failHere("expected : after a key");
        ++at;
        // The member is stored first and its value parsed in place, which saves copying a subtree.
        // The pointer stays valid because nothing is added to this vector until that value is
        // complete; nested values grow only their own vectors.
        v->members.push_back({std::move(name), JsonValue{}});
        return value(&v->members.back().value, depth + 1);
      });
    }
    if (c == '[') {
      v->kind = JsonValue::Kind::array;
      return sequence(']', "an array", [&] {
        v->items.emplace_back();
        return value(&v->items.back(), depth + 1);
      });
    }
    if (c == '"' || c == '\'') {
      v->kind = JsonValue::Kind::string;
      return string(&v->string);
    }
    if (c == 't') return word("true", v, JsonValue::Kind::boolean, true);
    if (c == 'f') return word("false", v, JsonValue::Kind::boolean, false);
    if (c == 'n') return word("null", v, JsonValue::Kind::null, false);
    return number(v);
  }
};

}  // namespace

// Clears `root` first, so nothing of an earlier parse remains. After a failure it holds whatever
// was read up to the error, and `error` is written only then.
bool json5Parse(const std::string &text, JsonValue *root, std::string *error) {
  Parser p(text);
  *root = JsonValue{};
  if (p.value(root, 0) && p.skipBlanks() && !p.atEnd())
    p.failHere("more after the end of the document");
  // Every failing step stores a message, so an empty one means the whole text was read.
  if (p.error.empty()) return true;
  *error = p.error;
  return false;
}

}  // namespace grit::tool
