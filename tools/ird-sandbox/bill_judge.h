#pragma once
// How the sandbox judges one bill or credit note (sales return) posted to it, the way the IRD
// billing interface answers: a response code, sent back as the bare text of the number.
//
//   200  accepted (and remembered)
//   100  user name, password and seller PAN do not match an account the sandbox knows
//   101  already received: the same seller PAN, fiscal year and invoice number (bill) or
//        credit note number (return)
//   104  not a valid bill or return: the interface's model as src/ird/document_model.h
//        describes it (the same rules `dravo check` applies)
//   105  a return whose ref_invoice_number is not a bill of that seller already accepted
//
// Keys are matched without regard to case, as a lenient model binder does (a bill's buyer PAN
// arrives as "Buyer_pan"). BillJudge is not thread-safe; the server serialises calls.
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/value.h"

namespace dravo::sandbox {

struct Account {
  std::string user;
  std::string password;
  std::string pan;
};

// Parses "USER:PASSWORD:PAN", splitting on the first and the last ':' so that a password may
// hold ':' (a user name or PAN may not). Throws dravo::Error when a part is missing or empty.
Account ParseAccount(std::string_view text);

enum class DocumentKind { kBill, kReturn };

// The computer's local time.
DateTime LocalNow();

namespace code {
inline constexpr int kAccepted = 200;
inline constexpr int kBadCredentials = 100;
inline constexpr int kDuplicate = 101;
inline constexpr int kInvalid = 104;
inline constexpr int kUnknownReference = 105;
}  // namespace code

class BillJudge {
 public:
  // `now` gives the local time, against which a client time in the future is judged.
  explicit BillJudge(std::vector<Account> accounts, std::function<DateTime()> now = &LocalNow);

  // Judges one body posted to /api/bill (kBill) or /api/billreturn (kReturn) and, when it is
  // accepted, remembers it so that a second one gets 101.
  int Judge(DocumentKind kind, std::string_view body);

  // Forgets every bill and credit note received; the accounts stay.
  void Forget();

 private:
  // seller PAN, fiscal year, document number
  using DocumentKey = std::tuple<std::string, std::string, std::string>;

  bool KnowsAccount(const std::string& user, const std::string& password,
                    const std::string& pan) const;
  bool HasBill(const std::string& pan, const std::string& invoice_number) const;

  std::vector<Account> accounts_;
  std::function<DateTime()> now_;
  std::set<DocumentKey> bills_;
  std::set<DocumentKey> credit_notes_;
};

}  // namespace dravo::sandbox
