#pragma once
// The uploads: the cycle's walk over the pending rows of one kind, and for each row the
// re-read, the posting and the write-back of the IRD's answer under the table write lock, in
// one database transaction.
//
// Every answer that carries a code is recorded in the answer journal before the write-back,
// and a row whose answer is in the journal gets only its write-back retried: the IRD never
// receives a document twice because the database could not be written, and the database
// records the IRD's first answer. While the IRD gives no answer, postings are spaced out
// (IrdBackoff) and the rows wait.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/repeat_filter.h"
#include "db/quillet_dao.h"
#include "ird/answer_journal.h"
#include "ird/dazirid_irirodav_api.h"
#include "ird/document_kind.h"
#include "ird/ird_backoff.h"
#include "ird/posting_ledger.h"
#include "platform/clock.h"

namespace dravo::ird {

class DAZIridIrirodavDao {
 public:
  // All references must outlive the object. The uploads work on whatever connection `dao`
  // holds at the time of each call.
  DAZIridIrirodavDao(db::QuilletDao& dao, DAZIridIrirodavApi& api, const platform::Clock& clock,
                     AnswerJournal& journal);

  // The database and IRD account now connected (e.g. "server/database/user"); journal entries
  // of another scope are left alone. Set after each connection. Entries recorded under one of
  // `also_read` (the same database and account named another way, e.g. by an earlier
  // version) are this scope's too.
  void SetScope(std::string scope, std::vector<std::string> also_read = {}) {
    scope_ = std::move(scope);
    also_read_ = std::move(also_read);
  }
  // Where each posting is recorded for history (must outlive the object); none by default.
  void SetLedger(PostingLedger* ledger) { ledger_ = ledger; }

  // The pending rows of `kind` of the loaded IRD account (fetched whole, in Voucher_No order):
  // for each, its Voucher_No is converted to 32 bits first, then its key to text, and the row
  // is uploaded. Returns the number of rows uploaded; stops before a row that would have to
  // be posted while the IRD is being waited for. Throws dravo::Error at the first row that
  // cannot be converted (Null, or a voucher beyond 32 bits) or upload that fails; the rows
  // after it wait for a later call.
  int UploadPending(const DocumentKind& kind);

  // Throw dravo::Error on any failure; a row that was not written back stays pending.
  void UploadBill(const std::string& StrInvoiceNumber, std::int32_t LngVoucherNo);
  void UploadBillReturn(const std::string& StrRefInvoiceNumber, std::int32_t LngVoucherNo);

  // Writes back every outstanding journaled answer of the scope whose row still waits
  // (Response_Code 0); an answer whose row no longer waits is dropped unwritten. Returns how
  // many were written. A write-back that fails is logged (once a minute while it repeats) and
  // its answer kept for the next call.
  int ReplayJournal();
  // Whether the journal holds answers of the scope not yet written back.
  bool HasJournaledAnswers() const;
  // True while postings are held back because the IRD gave no answer.
  bool WaitingForIrd() const { return backoff_.waiting(); }

 private:
  enum class Outcome { Uploaded, Waiting };
  // `number` and `voucher` name the staged row (with the account); `name` is the document as
  // people know it, for the log.
  Outcome Upload(const DocumentKind& kind, const std::string& number, std::int32_t voucher,
                 std::string name);
  bool OwnScope(const std::string& scope) const;
  std::optional<JournalEntry> FindAnswer(const DocumentKind& kind, const std::string& number,
                                         std::int32_t voucher) const;
  // The parameters that name one pending row of the account: number, voucher, user, password.
  std::vector<Value> RowParams(const std::string& number, std::int32_t voucher) const;
  // Rows that cannot be told apart: a warning, once a minute for each.
  void LogAmbiguous(const DocumentKind& kind, const std::string& name, std::int32_t voucher,
                    std::int64_t copies);
  // Unlocks, updates and relocks in one transaction, then marks the journal entry done. With
  // `only_if_pending`, a row that no longer waits is left as it is. Returns whether it wrote.
  bool WriteBack(const DocumentKind& kind, const JournalEntry& answer, bool only_if_pending);
  // A journaled answer's write-back, logged.
  bool WriteBackJournaled(const DocumentKind& kind, const JournalEntry& entry);
  void LogRewriteFailure(const JournalEntry& entry, const std::string& failure);
  std::string Now() const;
  // For an answer 104 or 105: "; dravo check: " and what the check finds in the row (or that
  // it finds no known cause), for the posting's log line. Empty for other answers.
  std::string ExplainRejection(const DocumentKind& kind, const RecordSet& row,
                               const IrdAnswer& answer) const;
  // Records the posting in the ledger, if there is one: `response` is null when none came,
  // `answer` null when the response carried no answer of the IRD's (a server error).
  void Record(const DocumentKind& kind, const RecordSet& row, const std::string& number,
              std::int32_t voucher, const platform::LocalTime& sent,
              std::chrono::steady_clock::duration elapsed, const platform::HttpResponse* response,
              const IrdAnswer* answer, int real_time);

  db::QuilletDao& dao_;
  DAZIridIrirodavApi& api_;
  const platform::Clock& clock_;
  AnswerJournal& journal_;
  IrdBackoff backoff_;
  std::string scope_;
  std::vector<std::string> also_read_;
  // When each set of rows that cannot be told apart was last logged.
  std::map<std::string, std::chrono::steady_clock::time_point> ambiguous_logged_;
  // A journaled write-back that keeps failing is logged once a minute, with a count.
  RepeatFilter rewrite_failures_;
  PostingLedger* ledger_ = nullptr;
};

}  // namespace dravo::ird
