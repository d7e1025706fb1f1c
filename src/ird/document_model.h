#pragma once
// The IRD billing interface's model of a sales bill and a sales return, as far as it is known:
// the checks behind its answer 104 (invalid model), described once. The interface names no
// field when it refuses one; these rules are what its documented forms and other clients'
// experience say it checks. Used by `dravo check` and the log (on the body a row would be
// posted as) and by the sandbox (on the body it received), so both judge alike.
//
// A body breaks the model when it is not a JSON object, or for any field below (keys matched
// without regard to case, as the interface's binder does):
//   username, password, seller_pan, datetimeClient   present as text (or a number)
//   buyer_name, buyer_pan                            present; text, a number or null
//   seller_pan; buyer_pan unless null or empty       nine digits
//   fiscal_year                                      YYYY.YYY of two consecutive years (2081.082)
//   invoice_date (bill), credit_note_date (return)   YYYY.MM.DD, a real Bikram Sambat date of a
//                                                    known year, within that fiscal year
//                                                    (Shrawan 1 of its first year to the end of
//                                                    Asar of the next)
//   the eleven amounts                               present; null, a number or numeric text,
//                                                    at most two decimal places, not negative
//   isrealtime                                       true or false
//   datetimeClient                                   yyyy-mm-ddThh:mm:ss, not later than
//                                                    the checker's clock (plus a minute for
//                                                    clocks that differ)
//   invoice_number (bill); ref_invoice_number, credit_note_number, reason_for_return (return)
//                                                    present as text (or a number)
// A return whose bill the IRD has not accepted is answered 105: the sandbox knows that from the
// bills it accepted, `dravo check` from the bill's row (row_check.h).
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace dravo::ird {

enum class MessageKind { kBill, kReturn };

// A posted body's members by key without regard to case, as the interface's binder reads them:
// the first of two keys that differ only in case wins. `object` must outlive this.
class MessageFields {
 public:
  explicit MessageFields(const nlohmann::json& object);
  const nlohmann::json* Find(std::string_view name) const;
  // A text; a JSON number is taken as its text, as a lenient binder does. nullopt when the
  // member is missing or of another type.
  std::optional<std::string> Text(std::string_view name) const;

 private:
  std::map<std::string, const nlohmann::json*> by_name_;
};

// One field that breaks the model.
struct ModelFinding {
  std::string field;  // the message's key, as the rule spells it
  std::string value;  // the value as the body holds it ("null", "(missing)"); never a password
  std::string rule;   // what the interface expects
};

// Every field of `body` that breaks the model, in the order of the list above; empty when
// none does. `now` is the checker's local time, for the client time.
std::vector<ModelFinding> CheckMessage(MessageKind kind, std::string_view body,
                                       const DateTime& now);

// "a,b,c" of the findings' fields, for short messages.
std::string FindingFields(const std::vector<ModelFinding>& findings);

}  // namespace dravo::ird
