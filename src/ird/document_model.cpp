/*
 * Judges a posted bill or return body against the interface's model and lists each field that
 * breaks it. CheckMessage parses the body once and wraps it in MessageFields for case-blind
 * lookup. It hands the fields and its result vector to a Checker, and the helpers push findings
 * through that Checker in a fixed call order, which is the order the findings come out in. The
 * Checker and MessageFields hold a reference and pointers into CheckMessage's locals, so neither
 * outlives that call.
 */
#include "ird/document_model.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "base/text_codec.h"
#include "ird/bs_calendar.h"

namespace dravo::ird {
namespace {

using nlohmann::json;

// The eleven amounts, checked in this order, so their findings appear in this order too.
const char* const kAmountFields[] = {"total_sales",
                                     "taxable_sales_vat",
                                     "vat",
                                     "excisable_amount",
                                     "excise",
                                     "taxable_sales_hst",
                                     "hst",
                                     "amount_for_esf",
                                     "esf",
                                     "export_sales",
                                     "tax_exempted_sales"};

// Each pattern is used with regex_match, so it must cover the whole text: "60000001" (eight
// digits) fails kNineDigits.
const std::regex kNineDigits(R"(\d{9})");
const std::regex kFiscalYear(R"((\d{4})\.(\d{3}))");
const std::regex kDate(R"((\d{4})\.(\d{2})\.(\d{2}))");
// An amount as text, as the interface's binder reads a decimal.
const std::regex kAmount(R"(\s*-?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?\s*)");
// The same shape as kAmount with the fraction cut to two digits: "1130.50" and ".5" match,
// "1130.505" does not.
const std::regex kTwoPlaces(R"(\s*-?(\d+(\.\d{0,2})?|\.\d{1,2})([eE][-+]?\d+)?\s*)");
// No time zone and no fractional seconds: "2024-12-12T09:59:00" matches, "2024-12-12T09:59:00Z"
// does not.
const std::regex kClientTime(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2}))");

int Number(const std::ssub_match& match) { return std::stoi(match.str()); }

// The value as a finding shows it.
std::string Shown(const json* value) {
  // Strings are shown without quotes and any other value as compact JSON, so null shows as "null"
  // and [1] as "[1]"; bad UTF-8 is replaced rather than thrown.
  if (value == nullptr) return "(missing)";
  if (value->is_string()) return value->get<std::string>();
  return value->dump(-1, ' ', false, json::error_handler_t::replace);
}

class Checker {
 public:
  Checker(const MessageFields& fields, std::vector<ModelFinding>& findings)
      : fields_(fields), findings_(findings) {}

  void Add(std::string_view name, std::string rule, bool secret = false) {
    const json* value = fields_.Find(name);
    // A secret is hidden only when present and not null, so a missing or null password still shows
    // "(missing)" or "null", while [1] shows "(not shown)".
    findings_.push_back(
        {std::string(name),
         secret && value != nullptr && !value->is_null() ? "(not shown)" : Shown(value),
         std::move(rule)});
  }
  // Present as text or a number.
  bool RequireText(std::string_view name, bool secret = false) {
    // Text accepts strings and numbers, so 600000001 passes as well as "600000001"; the result
    // lets the caller skip later checks of a field already reported.
    if (fields_.Text(name)) return true;
    Add(name, "present, as text", secret);
    return false;
  }
  // Present, and text, a number or null.
  void RequireOptionalText(std::string_view name) {
    const json* value = fields_.Find(name);
    if (value && (value->is_null() || value->is_string() || value->is_number())) return;
    Add(name, "present, as text or null");
  }

 private:
  const MessageFields& fields_;
  std::vector<ModelFinding>& findings_;
};

void CheckPan(const MessageFields& fields, Checker& check, std::string_view name, bool optional) {
  const std::optional<std::string> pan = fields.Text(name);
  if (!pan) return;  // reported as missing or null elsewhere, or a null buyer PAN
  // An empty buyer PAN counts as absent; an empty seller PAN falls through and fails the
  // nine-digit rule.
  if (optional && pan->empty()) return;
  if (!std::regex_match(*pan, kNineDigits)) check.Add(name, "a PAN of nine digits");
}

// The first year of a well-formed fiscal year, or nullopt (with its finding).
std::optional<int> CheckFiscalYear(const MessageFields& fields, Checker& check) {
  const std::optional<std::string> text = fields.Text("fiscal_year");
  std::smatch match;
  if (!text || !std::regex_match(*text, match, kFiscalYear)) {
    check.Add("fiscal_year", "a fiscal year YYYY.YYY, e.g. 2081.082");
    return std::nullopt;
  }
  const int first = Number(match[1]);
  // The second part is the last three digits of the next year: 2081 gives 2082 % 1000 = 82,
  // matching "082"; 2999 expects "000".
  if (Number(match[2]) != (first + 1) % 1000) {
    check.Add("fiscal_year", "a fiscal year of two consecutive years, e.g. 2081.082");
    return std::nullopt;
  }
  return first;
}

void CheckDate(const MessageFields& fields, Checker& check, std::string_view name,
               std::optional<int> fiscal_year) {
  const std::optional<std::string> text = fields.Text(name);
  std::smatch match;
  if (!text || !std::regex_match(*text, match, kDate)) {
    check.Add(name, "a Bikram Sambat date YYYY.MM.DD, e.g. 2081.08.27");
    return;
  }
  const int year = Number(match[1]), month = Number(match[2]), day = Number(match[3]);
  // Year and month are checked before BsMonthDays, which the tests show returns 0 outside the
  // known years and months.
  if (year < kFirstBsYear || year > kLastBsYear) {
    check.Add(name, "a Bikram Sambat date of the years " + std::to_string(kFirstBsYear) + " to " +
                        std::to_string(kLastBsYear));
    return;
  }
  if (month < 1 || month > 12) {
    check.Add(name, "a real Bikram Sambat date: months run from 01 to 12");
    return;
  }
  const int days = BsMonthDays(year, month);
  if (day < 1 || day > days) {
    check.Add(name, "a real Bikram Sambat date: month " + std::to_string(month) + " of " +
                        std::to_string(year) + " has " + std::to_string(days) + " days");
    return;
  }
  // Without a valid fiscal year the date is judged on its own, so a bad fiscal year yields one
  // finding, not two.
  if (!fiscal_year) return;
  // Shrawan (month 4) of the first year to Asar (month 3) of the next.
  const bool inside =
      (year == *fiscal_year && month >= 4) || (year == *fiscal_year + 1 && month <= 3);
  if (!inside) {
    char span[64];
    // The end day is Asar's length in the next year; max keeps it at least 1 when that year lies
    // past the calendar and BsMonthDays gives 0.
    std::snprintf(span, sizeof span, "%04d.04.01 to %04d.03.%02d", *fiscal_year, *fiscal_year + 1,
                  std::max(BsMonthDays(*fiscal_year + 1, 3), 1));
    check.Add(name, std::string("a date within the fiscal year (") + span + ")");
  }
}

void CheckAmount(const MessageFields& fields, Checker& check, const char* name) {
  const json* value = fields.Find(name);
  // An explicit null amount passes; a missing one falls through and is reported.
  if (value && value->is_null()) return;
  std::string text;
  if (value && value->is_number()) {
    text = value->dump();
  } else if (value && value->is_string()) {
    text = value->get<std::string>();
  }
  if (!value || !(value->is_number() || value->is_string()) || !std::regex_match(text, kAmount)) {
    check.Add(name, "an amount: a number, numeric text or null");
    return;
  }
  // Each amount gets at most one finding, tested as format, then places, then sign, so "-130.555"
  // reports only the places.
  if (!std::regex_match(text, kTwoPlaces)) {
    check.Add(name, "an amount with at most two decimal places");
    return;
  }
  // strtod reads the whole accepted text, exponent included, so "-1e2" counts as negative.
  if (std::strtod(text.c_str(), nullptr) < 0) check.Add(name, "an amount that is not negative");
}

// Seconds since the civil epoch of a calendar time taken as is, with no zone; both sides of the
// comparison below go through it, so only their difference matters.
std::int64_t Seconds(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_days date =
      year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                     std::chrono::day{static_cast<unsigned>(day)}};
  return date.time_since_epoch().count() * 86400LL + hour * 3600 + minute * 60 + second;
}

void CheckClientTime(const MessageFields& fields, Checker& check, const DateTime& now) {
  const std::optional<std::string> text = fields.Text("datetimeClient");
  if (!text) return;  // reported as missing
  std::smatch m;
  // Rejects times that fit the pattern but do not exist, such as 2024-02-30 or hour 24.
  const auto valid = [&m] {
    const std::chrono::year_month_day date{std::chrono::year{Number(m[1])},
                                           std::chrono::month{static_cast<unsigned>(Number(m[2]))},
                                           std::chrono::day{static_cast<unsigned>(Number(m[3]))}};
    return date.ok() && Number(m[4]) < 24 && Number(m[5]) < 60 && Number(m[6]) < 60;
  };
  if (!std::regex_match(*text, m, kClientTime) || !valid()) {
    check.Add("datetimeClient", "the client's time as yyyy-mm-ddThh:mm:ss");
    return;
  }
  constexpr int kAllowanceSeconds = 60;  // for a client whose clock runs a little ahead
  // With now at 10:00:00, a client time of 10:01:00 passes and 10:01:01 (61 s ahead) is reported.
  if (Seconds(Number(m[1]), Number(m[2]), Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6])) >
      Seconds(now.year, now.month, now.day, now.hour, now.minute, now.second) + kAllowanceSeconds)
    check.Add("datetimeClient", "a client time that is not in the future");
}

}  // namespace

std::vector<ModelFinding> CheckMessage(MessageKind kind, std::string_view body,
                                       const DateTime& now) {
  std::vector<ModelFinding> findings;
  // Without exceptions, unparseable text becomes a discarded value, which is not an object, so
  // broken JSON and non-object JSON both yield the single "(body)" finding.
  const json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    findings.push_back({"(body)", "", "one JSON object"});
    return findings;
  }
  const MessageFields fields(parsed);
  Checker check(fields, findings);
  check.RequireText("username", true);
  check.RequireText("password", true);
  check.RequireText("seller_pan");
  // CheckClientTime runs only when this passed, so a missing or non-text client time gives one
  // finding, not two.
  const bool has_client_time = check.RequireText("datetimeClient");
  check.RequireOptionalText("buyer_name");
  check.RequireOptionalText("buyer_pan");
  CheckPan(fields, check, "seller_pan", false);
  CheckPan(fields, check, "buyer_pan", true);
  const std::optional<int> fiscal_year = CheckFiscalYear(fields, check);
  // The date field depends on the kind; a bill's credit_note_date and a return's invoice_date are
  // not looked at.
  CheckDate(fields, check, kind == MessageKind::kBill ? "invoice_date" : "credit_note_date",
            fiscal_year);
  for (const char* name : kAmountFields) CheckAmount(fields, check, name);
  const json* real_time = fields.Find("isrealtime");
  // Only a JSON boolean passes; the text "true" or the number 1 does not.
  if (!real_time || !real_time->is_boolean()) check.Add("isrealtime", "true or false");
  if (has_client_time) CheckClientTime(fields, check, now);
  if (kind == MessageKind::kBill) {
    check.RequireText("invoice_number");
  } else {
    check.RequireText("ref_invoice_number");
    check.RequireText("credit_note_number");
    check.RequireText("reason_for_return");
  }
  return findings;
}

// Findings for seller_pan and vat give "seller_pan,vat"; no findings give an empty string.
std::string FindingFields(const std::vector<ModelFinding>& findings) {
  std::string out;
  for (const ModelFinding& f : findings) {
    if (!out.empty()) out += ",";
    out += f.field;
  }
  return out;
}

MessageFields::MessageFields(const json& object) {
  // Keys and lookups both go through AsciiLower, and emplace leaves an existing entry alone, so
  // among keys that differ only in case the one items() yields first wins.
  for (const auto& [key, value] : object.items()) by_name_.emplace(AsciiLower(key), &value);
}

const json* MessageFields::Find(std::string_view name) const {
  auto it = by_name_.find(AsciiLower(name));
  return it == by_name_.end() ? nullptr : it->second;
}

std::optional<std::string> MessageFields::Text(std::string_view name) const {
  const json* value = Find(name);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  // A number becomes its dumped JSON text, e.g. 600000001 gives "600000001"; booleans, null,
  // arrays and objects give nullopt.
  if (value->is_number()) return value->dump();
  return std::nullopt;
}

}  // namespace dravo::ird
