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
  bool carries_code = false;  // the answer carried a number (else it reads as code 0)
  // The number as the IRD gave it when the table's column cannot hold it (a bill's beyond 32
  // bits, anything beyond a double); it is then written as the nearest 32-bit code of its sign
  // and counts as a rejection. Empty otherwise.
  std::string unfit;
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
};

// Bills: code rounded to a 32-bit integer, 200 and 101 accepted, 10 seconds.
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
