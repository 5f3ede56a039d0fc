#pragma once
// The one way to read members of records (configuration as loaded, AWS and
// controller replies, stored backups and mementos), failing the way a reader
// of a plain record does: a missing key is a KeyError naming it, a position
// past the end an IndexError, and a value of the wrong kind on the path a
// TypeError. Every layer above core uses these instead of a helper of its own,
// so that a user sees one set of texts:
//
//   TypeError  "cannot look up 'vpc' in a list: a mapping is needed"
//   KeyError   "'vpc'"
//   TypeError  "'Routes' holds a number: a list is needed"
//   TypeError  "'VpcId' holds no value: text is needed"
//   TypeError  "cannot take position 0 of text: a list is needed"
//   IndexError "list index out of range"
//
// Where a caller needs a text of its own (a message naming the gateway whose
// record lacks a member), it looks up with findMember() and words the failure
// itself. The text form of a value (4321, True, None) is text::str().
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/error.hpp"

namespace corvane::core {

using Record = nlohmann::ordered_json;

// The kind of a value as messages name it: "a mapping", "a list", "text",
// "a number", "a boolean" or "no value".
std::string kindOf(const Record& value);

// record[key]; TypeError when `record` is not a mapping, KeyError when the
// key is absent.
const Record& member(const Record& record, const std::string& key);
Record& member(Record& record, const std::string& key);

// &record[key], or nullptr when the key is absent; TypeError as member()
// when `record` is not a mapping.
const Record* findMember(const Record& record, const std::string& key);

// member(record, key) as text; TypeError when it is not text.
std::string textMember(const Record& record, const std::string& key);

// The text of member `key` when it holds text that is not empty; no value
// when the key is absent, holds no value or holds empty text. EC2 leaves an
// unset member out of a reply, but some servers send it empty
// ("<networkInterfaceId/>"): both mean "none". TypeError as textMember()
// for any other kind.
std::optional<std::string> presentText(const Record& record, const std::string& key);

// --- A member that may be absent ----------------------------------------------------
//
// A member is absent when the key is missing or holds no value (null): both
// mean "none" in a record, whoever wrote it. A member that is there with a
// value of another kind than the one asked for is refused with the same
// TypeError as textMember() and listMember(), naming the key:
//
//   TypeError  "'size' holds a number: text is needed"
//
// A number is never taken for text here: the text form of a value is
// text::str(), used only where a message shows the value.

// The text of member `key`, or no value when it is absent. Empty text is
// text (presentText() reads it as none).
std::optional<std::string> optionalText(const Record& record, const std::string& key);

// The same for a member the record's writer always writes (null when it has
// no value): a missing key is a KeyError naming it, not "none".
std::optional<std::string> nullableText(const Record& record, const std::string& key);

// The member or `fallback` when it is absent, for text, a list (an empty
// one), a boolean and a whole number (not a boolean). TypeError for a
// member of another kind.
std::string textOr(const Record& record, const std::string& key, const std::string& fallback);
const Record& listOrEmpty(const Record& record, const std::string& key);
bool booleanOr(const Record& record, const std::string& key, bool fallback);
long long integerOr(const Record& record, const std::string& key, long long fallback);

// member(record, key) as a list; TypeError when it is not a list.
const Record& listMember(const Record& record, const std::string& key);
Record& listMember(Record& record, const std::string& key);

// list[index]; TypeError when `list` is not a list, IndexError when the
// position is past its end.
const Record& itemOf(const Record& list, std::size_t index);

// itemOf(list, 0): the first element of a list.
const Record& firstOf(const Record& list);

// The same, for a list that should hold what was asked for: an empty list is
// an IndexError with `whenEmpty` as its text, so the user learns which
// resource was not found ("DescribeSubnets returned no subnet subnet-1").
const Record& firstOf(const Record& list, const std::string& whenEmpty);

// Runs `read`, which reads members of a record stored in the file at `path`
// (a backup read back) with the functions above, and gives its result. A
// member that is absent or of the wrong kind is refused naming the file as
// well: a ValueError "<path> has no 'AllocationId'" for a KeyError,
// "<path>: <text>" for a TypeError or an IndexError.
template <class Read>
auto readStored(const std::string& path, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const KeyError& e) {
    throw ValueError(path + " has no " + e.what());
  } catch (const TypeError& e) {
    throw ValueError(path + ": " + e.what());
  } catch (const IndexError& e) {
    throw ValueError(path + ": " + e.what());
  }
}

// --- Settings -----------------------------------------------------------------
//
// The typed readers of a run's settings (the flat record of named settings a
// configuration gives). A run reads every setting it will use through them
// once, before it changes anything, so that a mistyped configuration stops
// with one line naming the setting:
//
//   KeyError   "the configuration has no setting 'spoke_gw_tag'"
//   TypeError  "setting 'spoke_gw_size' holds a number: text is needed"
//   TypeError  "setting 'spoke_gw_name' holds no value: text is needed"
//   ValueError "setting 'spoke_gw_name' is empty: text is needed"
//
// A number is never taken for text: "5" and 5 are different settings.

// settings[key]; KeyError with the text above when it is absent.
const Record& setting(const Record& settings, const std::string& key);

// Raises the TypeError above for `value` of setting `key`, `needed` being
// what the setting must hold ("text", "a list", ...).
[[noreturn]] void refuseSetting(const std::string& key, const Record& value, const std::string& needed);

// The setting as text that is not empty.
std::string textSetting(const Record& settings, const std::string& key);

// A setting that names a folder, given its value: text as it is, a number
// as the folder of that name (2024 is the folder "2024"), as the record's
// text form (text::str) gives it. No value, a list and a mapping name no
// folder and are refused before the folder is used:
//   TypeError  "setting 'log_output_path' holds a list: text or a number is
//              needed"
//   ValueError "setting 'log_output_path' is empty: text is needed"
std::string folderSettingText(const std::string& key, const Record& value);

// The setting as text, or no value when it holds no value. An empty text is
// refused unless `emptyIsNoValue`, which reads it as no value.
std::optional<std::string> optionalTextSetting(const Record& settings, const std::string& key,
                                               bool emptyIsNoValue = false);

// The setting as a whole number (not a boolean, not a number with a
// fraction).
long long integerSetting(const Record& settings, const std::string& key);

// Settings that become part of an address, as textSetting() and then of
// their form (platform/net/host_names), so that nothing else rides along
// into a URL:
//   ValueError "setting 'controller_ip' is 'h/x': a host name or an IPv4 or
//              [IPv6] address, with an optional :port, is needed"
//   ValueError "setting 'region' is 'X': a region name (at most 63
//              lower-case letters, digits and hyphens) is needed"
std::string hostSetting(const Record& settings, const std::string& key);
std::string regionSetting(const Record& settings, const std::string& key);
// The same for a region that may be left open (no value).
std::optional<std::string> optionalRegionSetting(const Record& settings, const std::string& key);

// A mode number that is compared, never converted: the whole number the
// setting equals (an integer, or a floating-point number without a fraction:
// 2.0 is 2), or no value when it equals none (text such as "2", a number
// with a fraction). No value, a boolean, a list and a mapping are refused
// ("a number or text is needed").
std::optional<long long> modeNumberSetting(const Record& settings, const std::string& key);

// A switch that is on only when it equals true: a boolean true or the
// number 1 (1.0 included). Every other value (text "true", no value, 0, a
// list, ...) is off; none is refused.
bool switchSetting(const Record& settings, const std::string& key);

}  // namespace corvane::core
