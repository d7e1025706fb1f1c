#pragma once
// A posting ledger that also keeps the postings a person must hear of: documents the IRD
// refused (codes 102 to 105). It forwards every posting to the real ledger first. The agent
// takes the kept postings after each tick, on the timer's thread (the uploads call Record from
// inside the tick, where nothing else may be done).
#include <vector>

#include "ird/posting_ledger.h"

namespace dravo::notify {

class NotifyingLedger : public ird::PostingLedger {
 public:
  // `inner` (optional) must outlive this object.
  explicit NotifyingLedger(ird::PostingLedger* inner) : inner_(inner) {}
  void Record(const ird::Posting& posting) override;
  // The refused postings since the last call, oldest first.
  std::vector<ird::Posting> TakeRejected();

 private:
  ird::PostingLedger* inner_;
  std::vector<ird::Posting> rejected_;
};

// Whether the IRD refused the document for good: answered 102 to 105.
bool IsRefusal(const ird::Posting& posting);

}  // namespace dravo::notify
