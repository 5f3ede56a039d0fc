/*
 * Turns code points, numbers and whole JSON values into text appended to a string the caller owns.
 * writeValue drives the walk: openValue writes a scalar, or an opening bracket with the news that
 * members follow, and the loop adds separators, keys and closing brackets from its stack of open
 * containers. Words, quoting and layout come from the Spelling passed in, so one walk serves both
 * forms.
 */
#include "platform/text/text_detail.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/base/error.hpp"

namespace corvane::text::detail {

// The branch picks the length, then the lead byte takes the top bits and the others six bits each.
// Example: U+20AC is below 0x10000, so it gives three bytes, E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void appendHex(std::string& out, std::uint32_t value, int width) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Eight digits hold the largest 32-bit value.
  char buf[8];
  int n = 0;
  // The test comes last so that zero still yields one digit. Digits arrive lowest first and are
  // copied out backwards below: 0x1f with width 4 becomes "001f".
  do {
    buf[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (int k = n; k < width; ++k) out += '0';
  while (n > 0) out += buf[--n];
}

std::string finiteFloatText(double value) {
  // Shortest round-trip digits in scientific form, e.g. "-1.5e-07".
  char buf[64];
  // Without a precision argument to_chars gives the shortest digits that read back exactly, at
  // most 17 of them, so the buffer cannot run out.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto epos = sci.find('e');
  std::string digits;
  // Dropping the point leaves bare digits: "1.5e-07" gives "15" here and -7 as the exponent.
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits += c;
  }
  // atoi needs a terminated string, which a view into buf is not, hence the copy.
  const int exponent = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  // Position of the decimal point counted from the left of `digits`.
  const int decpt = exponent + 1;
  const int ndigits = static_cast<int>(digits.size());

  if (decpt <= -4 || decpt > 16) {
    out += digits[0];
    if (ndigits > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int mag = exponent < 0 ? -exponent : exponent;
    // Exponents have at least two digits, as in "1e-05".
    if (mag < 10) out += '0';
    out += std::to_string(mag);
  } else if (decpt <= 0) {
    out += "0.";
    // 0.0015 has digits "15" and decpt -2, so two zeros follow "0.".
    out.append(static_cast<std::size_t>(-decpt), '0');
    out += digits;
  } else if (decpt < ndigits) {
    out += digits.substr(0, static_cast<std::size_t>(decpt));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(decpt));
  } else {
    out += digits;
    // 1500 has digits "15" and decpt 4: two zeros are added, then ".0". Zero takes this branch too
    // and gives "0.0".
    out.append(static_cast<std::size_t>(decpt - ndigits), '0');
    out += ".0";
  }
  return out;
}

namespace {

using Value = nlohmann::ordered_json;

void newline(std::string& out, int indent, std::size_t depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * depth, ' ');
}

// Writes a scalar or an empty container whole and returns false; writes the
// opening of any other container and returns true, so that its members are
// walked.
bool openValue(std::string& out, const Value& v, const Spelling& sp) {
  switch (v.type()) {
    case Value::value_t::null:
      out += sp.null;
      return false;
    case Value::value_t::boolean:
      out += v.get<bool>() ? sp.trueWord : sp.falseWord;
      return false;
    case Value::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return false;
    case Value::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return false;
    case Value::value_t::number_float: {
      const double d = v.get<double>();
      // NaN and infinity are sorted out first because finiteFloatText expects digits and an
      // exponent.
      if (std::isnan(d)) {
        out += sp.notANumber;
      } else if (std::isinf(d)) {
        if (d < 0) out += '-';
        out += sp.infinity;
      } else {
        out += finiteFloatText(d);
      }
      return false;
    }
    case Value::value_t::string:
      sp.appendText(out, v.get_ref<const std::string&>());
      return false;
    case Value::value_t::array:
      out += v.empty() ? "[]" : "[";
      return !v.empty();
    case Value::value_t::object:
      out += v.empty() ? "{}" : "{";
      return !v.empty();
    case Value::value_t::binary:
    case Value::value_t::discarded:
      break;
  }
  throw TypeError(sp.noFormText);
}

}  // namespace

// The stack holds pointers into `root`, so nothing is copied. If a value without a form is met,
// `out` keeps the text written before the throw.
void writeValue(std::string& out, const Value& root, const Spelling& sp) {
  struct Open {
    const Value* value;
    Value::const_iterator next;
  };
  std::vector<Open> stack;
  if (openValue(out, root, sp)) stack.push_back({&root, root.begin()});
  while (!stack.empty()) {
    Open& top = stack.back();
    const std::size_t depth = stack.size();  // 1 for the top container
    const Value& container = *top.value;
    if (top.next == container.end()) {
      // The closing bracket lines up with the line that opened the container, one level less than
      // its members.
      if (sp.indent >= 0) newline(out, sp.indent, depth - 1);
      out += container.is_array() ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (top.next != container.begin()) out += sp.indent < 0 ? ", " : ",";
    if (sp.indent >= 0) newline(out, sp.indent, depth);
    if (container.is_object()) {
      sp.appendText(out, top.next.key());
      out += ": ";
    }
    const Value& item = *top.next;
    ++top.next;  // before the push below, which may move `top`
    if (openValue(out, item, sp)) stack.push_back({&item, item.begin()});
  }
}

}  // namespace corvane::text::detail
