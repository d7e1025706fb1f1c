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
//
// The accounting program owns the tables: a write-back that cannot have a table's lock within
// the connection's lock wait is rolled back and its answer stays in the journal. Write-backs
// then pause (1 s, 2 s, 4 s ... at most 30 s between tries), the walk passes the rows whose
// answers wait (they are not posted again) and later documents are still posted, until the
// journal holds the limit of outstanding answers. Once a lock can be had, every waiting
// answer is written back, oldest first.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
  // Called just before each posting, after the row's re-read; a posting goes out only when it
  // returns, and what it throws ends the upload with the row still pending. None by default.
  void SetPostingGate(std::function<void()> gate) { gate_ = std::move(gate); }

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
  // Postings that went out before the agent stopped without an answer being recorded (intents
  // left in the journal): each goes into the ledger as a posting without an answer, so that an
  // answer 101 to a return's posting again lists it as in doubt, and is logged. Call once, at
  // start, after SetLedger.
  void SettleInterruptedPostings();
  // Whether the journal holds answers of the scope not yet written back.
  bool HasJournaledAnswers() const;
  // True while postings are held back because the IRD gave no answer.
  bool WaitingForIrd() const { return backoff_.waiting(); }
  // True while write-backs pause because a table could not be locked in time.
  bool WriteBacksWaiting() const { return writeback_pause_.waiting(); }
  // How many answers may wait to be written back before no new document is posted (1,000).
  void SetOutstandingLimit(std::size_t limit) { outstanding_limit_ = limit; }

 private:
  // Uploaded: posted (or found missing); WrittenBack: its journaled answer was written back;
  // Passed: its journaled answer waits to be written back; Ambiguous: other pending rows carry
  // its number, voucher and account, so none is posted; Waiting: nothing more is posted now.
  enum class Outcome { Uploaded, WrittenBack, Passed, Ambiguous, Waiting };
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
  // WriteBack unless write-backs pause; a lock not had within the lock wait starts or
  // lengthens the pause (logged when it starts, naming who holds the table, and when it
  // ends). Nullopt when the answer waits, rolled back and still in the journal.
  std::optional<bool> WriteBackOrWait(const DocumentKind& kind, const JournalEntry& answer,
                                      bool only_if_pending);
  // Who holds a lock on `table` now, as far as the database tells; "" when it cannot.
  std::string LockHolders(const std::string& table) const;
  // A journaled answer's write-back, logged; nullopt when it waits.
  std::optional<bool> WriteBackJournaled(const DocumentKind& kind, const JournalEntry& entry);
  // Outstanding answers of the scope (of `table` only, unless it is null).
  std::size_t OutstandingAnswers(const char* table) const;
  // False, logged once, while the outstanding answers reach the limit.
  bool BelowOutstandingLimit();
  void LogRewriteFailure(const JournalEntry& entry, const std::string& failure);
  // Marks a journal entry or intent done; a failure to write the mark is only logged.
  void SettleIntent(std::uint64_t id);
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
  IrdBackoff writeback_pause_{std::chrono::seconds(30)};
  std::chrono::steady_clock::time_point writebacks_waiting_since_{};
  std::size_t outstanding_limit_ = 1000;
  bool at_outstanding_limit_ = false;
  std::string scope_;
  std::vector<std::string> also_read_;
  // When each set of rows that cannot be told apart was last logged.
  std::map<std::string, std::chrono::steady_clock::time_point> ambiguous_logged_;
  // By table: how many rows the last walk passed because they cannot be told apart.
  std::map<std::string, std::size_t> ambiguous_passed_;
  std::size_t ambiguous_copies_ = 0;  // the rows of the set an Upload last found ambiguous
  // A journaled write-back that keeps failing is logged once a minute, with a count.
  RepeatFilter rewrite_failures_;
  PostingLedger* ledger_ = nullptr;
  std::function<void()> gate_;
};

}  // namespace dravo::ird
