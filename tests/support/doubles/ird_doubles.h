#pragma once
// Test doubles of the IRD subsystem's seams.
#include <vector>

#include "ird/posting_ledger.h"

namespace dravo::testing {

// A posting ledger that keeps what the uploads hand it, in order.
class RecordingLedger : public ird::PostingLedger {
 public:
  std::vector<ird::Posting> postings;
  void Record(const ird::Posting& posting) override { postings.push_back(posting); }
};

}  // namespace dravo::testing
