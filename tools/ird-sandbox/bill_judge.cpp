#include "bill_judge.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <regex>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace dravo::sandbox {

namespace {

using nlohmann::json;

const std::regex kFiscalYear(R"(\d{4}\.\d{3})");
const std::regex kDate(R"(\d{4}\.\d{2}\.\d{2})");
// An amount as text: at most two decimal places, as the interface's model takes them (more is
// an invalid model).
const std::regex kAmount(R"(\s*-?(\d+(\.\d{0,2})?|\.\d{1,2})([eE][-+]?\d+)?\s*)");

const char* const kAmountFields[] = {
    "total_sales", "taxable_sales_vat", "vat", "excisable_amount", "excise", "taxable_sales_hst",
    "hst", "amount_for_esf", "esf", "export_sales", "tax_exempted_sales"};

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The posted object with its keys folded to lower case; the first of two keys that differ only
// in case wins, as with most binders.
class Fields {
 public:
  explicit Fields(const json& object) {
    for (const auto& [key, value] : object.items()) by_name_.emplace(Lower(key), &value);
  }

  const json* Find(const char* name) const {
    auto it = by_name_.find(Lower(name));
    return it == by_name_.end() ? nullptr : it->second;
  }

  // A required text; a JSON number is taken as its text, as a lenient binder does.
  std::optional<std::string> Text(const char* name) const {
    const json* value = Find(name);
    if (!value) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number()) return value->dump();
    return std::nullopt;
  }

  bool TextMatches(const char* name, const std::regex& pattern) const {
    auto text = Text(name);
    return text && std::regex_match(*text, pattern);
  }

  // Present, and a text, a number or null.
  bool OptionalText(const char* name) const {
    const json* value = Find(name);
    return value && (value->is_null() || value->is_string() || value->is_number());
  }

  bool Amount(const char* name) const {
    const json* value = Find(name);
    if (!value) return false;
    if (value->is_null() || value->is_number()) return true;
    return value->is_string() && std::regex_match(value->get_ref<const std::string&>(), kAmount);
  }

  bool Boolean(const char* name) const {
    const json* value = Find(name);
    return value && value->is_boolean();
  }

 private:
  std::map<std::string, const json*> by_name_;
};

// Every field both kinds share, checked for type and form.
bool CommonFieldsValid(const Fields& fields) {
  for (const char* name : {"username", "password", "seller_pan", "datetimeClient"}) {
    if (!fields.Text(name)) return false;
  }
  for (const char* name : {"buyer_pan", "buyer_name"}) {
    if (!fields.OptionalText(name)) return false;
  }
  for (const char* name : kAmountFields) {
    if (!fields.Amount(name)) return false;
  }
  return fields.TextMatches("fiscal_year", kFiscalYear) && fields.Boolean("isrealtime");
}

bool KindFieldsValid(DocumentKind kind, const Fields& fields) {
  if (kind == DocumentKind::kBill) {
    return fields.Text("invoice_number") && fields.TextMatches("invoice_date", kDate);
  }
  return fields.Text("ref_invoice_number") && fields.Text("credit_note_number") &&
         fields.Text("reason_for_return") && fields.TextMatches("credit_note_date", kDate);
}

}  // namespace

Account ParseAccount(std::string_view text) {
  auto first = text.find(':');
  auto last = text.rfind(':');
  if (first == std::string_view::npos || first == last || first == 0 ||
      last + 1 == text.size() || last == first + 1) {
    throw Error("An account must be given as USER:PASSWORD:PAN with none of the three empty");
  }
  return Account{std::string(text.substr(0, first)),
                 std::string(text.substr(first + 1, last - first - 1)),
                 std::string(text.substr(last + 1))};
}

BillJudge::BillJudge(std::vector<Account> accounts) : accounts_(std::move(accounts)) {}

int BillJudge::Judge(DocumentKind kind, std::string_view body) {
  json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return code::kInvalid;
  Fields fields(parsed);
  if (!CommonFieldsValid(fields) || !KindFieldsValid(kind, fields)) return code::kInvalid;

  std::string pan = *fields.Text("seller_pan");
  if (!KnowsAccount(*fields.Text("username"), *fields.Text("password"), pan)) {
    return code::kBadCredentials;
  }
  std::string year = *fields.Text("fiscal_year");
  if (kind == DocumentKind::kBill) {
    bool added = bills_.emplace(pan, year, *fields.Text("invoice_number")).second;
    return added ? code::kAccepted : code::kDuplicate;
  }
  DocumentKey key{pan, year, *fields.Text("credit_note_number")};
  if (credit_notes_.count(key)) return code::kDuplicate;
  if (!HasBill(pan, *fields.Text("ref_invoice_number"))) return code::kUnknownReference;
  credit_notes_.insert(std::move(key));
  return code::kAccepted;
}

void BillJudge::Forget() {
  bills_.clear();
  credit_notes_.clear();
}

bool BillJudge::KnowsAccount(const std::string& user, const std::string& password,
                             const std::string& pan) const {
  return std::any_of(accounts_.begin(), accounts_.end(), [&](const Account& account) {
    return account.user == user && account.password == password && account.pan == pan;
  });
}

// A credit note may refer to a bill of an earlier fiscal year, so the year is not compared.
bool BillJudge::HasBill(const std::string& pan, const std::string& invoice_number) const {
  return std::any_of(bills_.begin(), bills_.end(), [&](const DocumentKey& bill) {
    return std::get<0>(bill) == pan && std::get<2>(bill) == invoice_number;
  });
}

}  // namespace dravo::sandbox
