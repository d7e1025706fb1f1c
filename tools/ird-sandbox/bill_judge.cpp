/*
 * Decides the IRD response code for one posted bill or credit note and remembers what it accepted.
 * Judge first runs the body past the document model's checks against the injected clock. It then
 * matches user, password and seller PAN against the fixed account list. Finally it looks the
 * document up in two sets keyed by seller PAN, fiscal year and number, and a credit note also
 * needs an accepted bill of the same seller. Forget empties both sets.
 */
#include "bill_judge.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "ird/document_model.h"

namespace dravo::sandbox {

namespace {

using nlohmann::json;

}  // namespace

Account ParseAccount(std::string_view text) {
  auto first = text.find(':');
  auto last = text.rfind(':');
  // The checks reject, in order: no ':', a single ':', an empty user, an empty PAN, and an empty
  // password. For "user:pa:ss:600000001", first is 4 and last is 10, giving "user", "pa:ss"
  // (length 10-4-1 = 5) and "600000001".
  if (first == std::string_view::npos || first == last || first == 0 || last + 1 == text.size() ||
      last == first + 1) {
    throw Error("An account must be given as USER:PASSWORD:PAN with none of the three empty");
  }
  return Account{std::string(text.substr(0, first)),
                 std::string(text.substr(first + 1, last - first - 1)),
                 std::string(text.substr(last + 1))};
}

DateTime LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          0};
}

BillJudge::BillJudge(std::vector<Account> accounts, std::function<DateTime()> now)
    : accounts_(std::move(accounts)), now_(std::move(now)) {}

int BillJudge::Judge(DocumentKind kind, std::string_view body) {
  const ird::MessageKind model =
      kind == DocumentKind::kBill ? ird::MessageKind::kBill : ird::MessageKind::kReturn;
  // Validity is judged before credentials, so a malformed body with a wrong password still gets
  // 104.
  if (!ird::CheckMessage(model, body, now_()).empty()) return code::kInvalid;
  json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  const ird::MessageFields fields(parsed);

  std::string pan = *fields.Text("seller_pan");
  if (!KnowsAccount(*fields.Text("username"), *fields.Text("password"), pan)) {
    return code::kBadCredentials;
  }
  std::string year = *fields.Text("fiscal_year");
  if (kind == DocumentKind::kBill) {
    // emplace reports false for a key already held, which is how a repeated bill gets 101 without
    // a separate lookup.
    bool added = bills_.emplace(pan, year, *fields.Text("invoice_number")).second;
    return added ? code::kAccepted : code::kDuplicate;
  }
  DocumentKey key{pan, year, *fields.Text("credit_note_number")};
  if (credit_notes_.count(key)) return code::kDuplicate;
  if (!HasBill(pan, *fields.Text("ref_invoice_number"))) return code::kUnknownReference;
  // Stored only after its reference was found, so a return first refused with 105 is accepted once
  // its bill arrives.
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
