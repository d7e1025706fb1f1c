#pragma once
// What tells a sales bill from a sales return, described once: the staged table, the cycle's
// selection of pending rows, the key column, the re-read and write-back statements, the
// API target, the real-time threshold and how an answer is read and judged.
#include <string>
#include <string_view>

#include "base/record_set.h"
#include "db/sql_dialect.h"

namespace dravo::ird {

// The IRD's answer to one posting as the upload records it.
struct IrdAnswer {
  std::string code_sql_text;  // the response code as plain decimal text for the write-back
  bool accepted = false;      // the document counts as received: Master is synchronised
  // The body's code is one of the IRD's response codes (100-105, 200); anything else is no
  // answer of the IRD's (it reads as code 0) and the document stays pending.
  bool carries_code = false;
};

struct DocumentKind {
  const char* table;       // "SP" or "SR"
  const char* key_column;  // the column that names the document, read from the selection
  const char* target;      // the PostJson target: "S" posts to /api/bill, others to /api/billreturn
  int real_time_seconds;   // the most seconds after the client's time that still count as real time
  IrdAnswer (*read_answer)(std::string_view response);
  std::string (db::SqlDialect::*selection)() const;  // pending rows of the account
  std::string (db::SqlDialect::*query)() const;  // the re-read, whose select list is the message
  std::string (db::SqlDialect::*query_with_code)() const;  // the same, of a row with a code
  std::string (db::SqlDialect::*update_code)(std::string_view) const;
  std::string (db::SqlDialect::*update_accepted)(std::string_view, int) const;
  // For a selection that takes one row (bills): the same taking the first N rows, so that a
  // walk can pass rows whose answers wait to be written back. Null when the selection takes
  // every pending row already.
  std::string (db::SqlDialect::*selection_top)(int) const;
};

// Bills: code rounded to an integer, 200 and 101 accepted, 10 seconds.
extern const DocumentKind kBill;
// Returns: code read with its fraction, only 200 accepted, 6 seconds.
extern const DocumentKind kReturn;

// The document as people know it: a bill by its invoice number (`number`), a return by its
// credit note number and its bill's ("CN-7 of bill SI-1001"). `rows` stands on a row of the
// kind's table (the walk's selection or the re-read); a return whose credit note number is not
// there is named "of bill" and its bill's number.
std::string DocumentNameOf(const RecordSet& rows, const DocumentKind& kind,
                           const std::string& number);

}  // namespace dravo::ird
