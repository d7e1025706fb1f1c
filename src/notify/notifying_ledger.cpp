#include "notify/notifying_ledger.h"

#include <utility>

namespace dravo::notify {

bool IsRefusal(const ird::Posting& posting) {
  return posting.outcome == ird::PostingOutcome::kRejected &&
         (posting.code == "102" || posting.code == "103" || posting.code == "104" ||
          posting.code == "105");
}

void NotifyingLedger::Record(const ird::Posting& posting) {
  if (inner_ != nullptr) inner_->Record(posting);
  // Bounded: the caller takes them every tick, and a tick posts a bounded number.
  if (IsRefusal(posting) && rejected_.size() < 1000) rejected_.push_back(posting);
}

std::vector<ird::Posting> NotifyingLedger::TakeRejected() { return std::exchange(rejected_, {}); }

}  // namespace dravo::notify
