/*
 * Reads typed values out of JSON records and reports a missing key, a wrong kind or a bad position
 * through the project's own exceptions. Lookups by key go through findMember(), which refuses
 * anything but a mapping; member() and setting() turn its null pointer into a KeyError, while the
 * optional readers turn it into no value or a fallback. The kind is tested before get() converts,
 * so callers see these texts and not the JSON library's type errors. References and pointers
 * handed back point into the record passed in and last no longer than it does, except for the
 * shared empty list of listOrEmpty().
 */
#include "core/record_access.hpp"

#include <cmath>
#include <limits>

#include "platform/base/error.hpp"
#include "platform/net/host_names.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::core {
namespace {

// Never returns, so callers may use the value right after their kind check, and integerOr() can
// end on this call without a return.
[[noreturn]] void wrongKind(const std::string& key, const Record& value, const char* needed) {
  throw TypeError("'" + key + "' holds " + kindOf(value) + ": " + needed + " is needed");
}

// The value as a whole number; none for another kind, a number with a
// fraction, or one past the range of long long. (An unsigned number is also
// "integer" to the JSON library, so it is looked at first.)
std::optional<long long> wholeNumber(const Record& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<unsigned long long>();
    // 9223372036854775807 passes; one more does not fit the cast below and is no value.
    if (n > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(n);
  }
  // The JSON library does not count a boolean as an integer, so true gives no value and not 1. 2.0
  // gives none either; equalWholeNumber() adds that case.
  if (value.is_number_integer()) return value.get<long long>();
  return std::nullopt;
}

}  // namespace

std::string kindOf(const Record& value) {
  if (value.is_object()) return "a mapping";
  if (value.is_array()) return "a list";
  if (value.is_string()) return "text";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  // Null ends here, as would the library's binary and discarded kinds.
  return "no value";
}

const Record* findMember(const Record& record, const std::string& key) {
  // Needed because find() on anything but an object just gives end(): a list would pass for a
  // mapping without the key.
  if (!record.is_object()) {
    throw TypeError("cannot look up '" + key + "' in " + kindOf(record) + ": a mapping is needed");
  }
  const auto it = record.find(key);
  // A key that holds null gives a pointer to that null, not nullptr, so callers that read null as
  // absent must test for it themselves.
  return it == record.end() ? nullptr : &*it;
}

const Record& member(const Record& record, const std::string& key) {
  const Record* value = findMember(record, key);
  if (value == nullptr) throw KeyError(key);
  return *value;
}

Record& member(Record& record, const std::string& key) {
  // The static_cast picks the const overload; without it this function would call itself
  // endlessly. Casting const away is allowed because the caller's record is not const.
  return const_cast<Record&>(member(static_cast<const Record&>(record), key));
}

std::string textMember(const Record& record, const std::string& key) {
  const Record& value = member(record, key);
  if (!value.is_string()) wrongKind(key, value, "text");
  return value.get<std::string>();
}

std::optional<std::string> presentText(const Record& record, const std::string& key) {
  const Record* value = findMember(record, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) wrongKind(key, *value, "text");
  // get_ref() looks at the text in place, so it is copied only when it is returned.
  if (value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

namespace {

// &record[key] when it holds a value; nullptr when the key is missing or
// holds no value.
const Record* valueOf(const Record& record, const std::string& key) {
  const Record* value = findMember(record, key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

}  // namespace

std::optional<std::string> optionalText(const Record& record, const std::string& key) {
  const Record* value = valueOf(record, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) wrongKind(key, *value, "text");
  return value->get<std::string>();
}

std::optional<std::string> nullableText(const Record& record, const std::string& key) {
  // Called only for its KeyError. {"a": null} passes and optionalText() then gives no value, while
  // {} throws here.
  member(record, key);
  return optionalText(record, key);
}

std::string textOr(const Record& record, const std::string& key, const std::string& fallback) {
  std::optional<std::string> text = optionalText(record, key);
  // Only an absent member takes the fallback: empty text is still a value and is returned as it
  // is.
  return text ? std::move(*text) : fallback;
}

const Record& listOrEmpty(const Record& record, const std::string& key) {
  // Static because a reference to it is returned, and const because all callers share it. A caller
  // that gets it holds a list that is not part of its record.
  static const Record empty = Record::array();
  const Record* value = valueOf(record, key);
  if (value == nullptr) return empty;
  if (!value->is_array()) wrongKind(key, *value, "a list");
  return *value;
}

bool booleanOr(const Record& record, const std::string& key, bool fallback) {
  const Record* value = valueOf(record, key);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) wrongKind(key, *value, "a boolean");
  return value->get<bool>();
}

long long integerOr(const Record& record, const std::string& key, long long fallback) {
  const Record* value = valueOf(record, key);
  if (value == nullptr) return fallback;
  // A number can fail here too: 2.5, 5.0 and an integer past the range of long long all end in the
  // refusal below.
  if (const auto n = wholeNumber(*value)) return *n;
  wrongKind(key, *value, "a whole number");
}

const Record& listMember(const Record& record, const std::string& key) {
  const Record& value = member(record, key);
  if (!value.is_array()) wrongKind(key, value, "a list");
  return value;
}

Record& listMember(Record& record, const std::string& key) {
  return const_cast<Record&>(listMember(static_cast<const Record&>(record), key));
}

const Record& itemOf(const Record& list, std::size_t index) {
  if (!list.is_array()) {
    throw TypeError("cannot take position " + std::to_string(index) + " of " + kindOf(list) +
                    ": a list is needed");
  }
  // The const operator[] does no bounds check of its own, so this test must come first. For an
  // empty list, position 0 already fails, as 0 >= 0.
  if (index >= list.size()) throw IndexError("list index out of range");
  return list[index];
}

const Record& firstOf(const Record& list) { return itemOf(list, 0); }

const Record& firstOf(const Record& list, const std::string& whenEmpty) {
  // empty() is also true for null and for an empty mapping; the is_array() test leaves those to
  // itemOf(), which raises the TypeError for a wrong kind.
  if (list.is_array() && list.empty()) throw IndexError(whenEmpty);
  return itemOf(list, 0);
}

// --- Settings -----------------------------------------------------------------

const Record& setting(const Record& settings, const std::string& key) {
  // A setting that holds null is found and returned. Whether null is acceptable is decided by each
  // typed reader.
  const Record* value = findMember(settings, key);
  if (value == nullptr) throw KeyError(key, "the configuration has no setting '" + key + "'");
  return *value;
}

void refuseSetting(const std::string& key, const Record& value, const std::string& needed) {
  throw TypeError("setting '" + key + "' holds " + kindOf(value) + ": " + needed + " is needed");
}

std::string textSetting(const Record& settings, const std::string& key) {
  const Record& value = setting(settings, key);
  if (!value.is_string()) refuseSetting(key, value, "text");
  std::string text = value.get<std::string>();
  // Only text of length zero is refused here; a single space passes.
  if (text.empty()) throw ValueError("setting '" + key + "' is empty: text is needed");
  return text;
}

std::string folderSettingText(const std::string& key, const Record& value) {
  if (value.is_null() || value.is_array() || value.is_object()) refuseSetting(key, value, "text or a number");
  std::string text = text::str(value);
  // An empty folder would place what it holds at the filesystem root.
  if (text.empty()) throw ValueError("setting '" + key + "' is empty: text is needed");
  return text;
}

std::optional<std::string> optionalTextSetting(const Record& settings, const std::string& key,
                                               bool emptyIsNoValue) {
  const Record& value = setting(settings, key);
  // Null is sorted out before the kind test, which would otherwise refuse it as not being text.
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) refuseSetting(key, value, "text or no value");
  std::string text = value.get<std::string>();
  if (text.empty()) {
    if (emptyIsNoValue) return std::nullopt;
    throw ValueError("setting '" + key + "' is empty: text or no value is needed");
  }
  return text;
}

namespace {

[[noreturn]] void refuseForm(const std::string& key, const std::string& text, const char* needed) {
  throw ValueError("setting '" + key + "' is '" + text + "': " + needed + " is needed");
}

const char* const kRegionForm = "a region name (at most 63 lower-case letters, digits and hyphens)";

}  // namespace

std::string hostSetting(const Record& settings, const std::string& key) {
  // textSetting() runs first, so an absent, mistyped or empty setting gets its own text and
  // refuseForm() speaks only of text with the wrong form.
  std::string text = textSetting(settings, key);
  if (!net::isHostAndPort(text))
    refuseForm(key, text, "a host name or an IPv4 or [IPv6] address, with an optional :port,");
  return text;
}

std::string regionSetting(const Record& settings, const std::string& key) {
  std::string text = textSetting(settings, key);
  if (!net::isRegionName(text)) refuseForm(key, text, kRegionForm);
  return text;
}

std::optional<std::string> optionalRegionSetting(const Record& settings, const std::string& key) {
  // Relies on the default emptyIsNoValue = false: null leaves the region open, but an empty text
  // is refused before the form is looked at.
  std::optional<std::string> text = optionalTextSetting(settings, key);
  if (text && !net::isRegionName(*text)) refuseForm(key, *text, kRegionForm);
  return text;
}

long long integerSetting(const Record& settings, const std::string& key) {
  const Record& value = setting(settings, key);
  if (const auto n = wholeNumber(value)) return *n;
  // refuseSetting() is declared [[noreturn]], which is why no return follows.
  refuseSetting(key, value, "a whole number");
}

namespace {

// The whole number a number equals: an integer, or a floating-point number
// without a fraction (within the range of long long).
std::optional<long long> equalWholeNumber(const Record& value) {
  if (const auto n = wholeNumber(value)) return n;
  if (!value.is_number_float()) return std::nullopt;
  const double d = value.get<double>();
  // 2.0 equals its truncation and goes on; 2.5 does not. Infinity equals its own truncation, so
  // isfinite() is needed to stop it.
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  // Casting a double outside the range of long long is undefined. The largest long long has no
  // exact double, so the bounds sit a little inside the range, and whole doubles beyond them give
  // no value.
  if (d < -9.2e18 || d > 9.2e18) return std::nullopt;
  return static_cast<long long>(d);
}

}  // namespace

std::optional<long long> modeNumberSetting(const Record& settings, const std::string& key) {
  const Record& value = setting(settings, key);
  // Text equals no number, so "2" gives no value here and not 2; callers can compare the result
  // with a mode number directly.
  if (value.is_string()) return std::nullopt;
  if (!value.is_number()) refuseSetting(key, value, "a number or text");
  return equalWholeNumber(value);
}

bool switchSetting(const Record& settings, const std::string& key) {
  const Record& value = setting(settings, key);
  if (value.is_boolean()) return value.get<bool>();
  // An empty optional compares unequal to 1, so 1.5 is off without a further test. An absent key
  // still raises the KeyError of setting().
  return value.is_number() && equalWholeNumber(value) == 1;
}

}  // namespace corvane::core
