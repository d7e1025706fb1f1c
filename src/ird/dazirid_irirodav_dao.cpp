#include "ird/dazirid_irirodav_dao.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <limits>

#include "base/error.h"
#include "db/connection.h"
#include "ird/record_to_json.h"

namespace dravo::ird {
namespace {

std::string DateText(int year, int month, int day) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}

// The client's date and time from "yyyy-mm-ddThh:mm:ss" (a blank may stand for the T).
platform::LocalTime ClientTime(const Value& client) {
  if (client.IsNull()) throw Error("the row's datetimeClient is Null; it must hold the client's time");
  const std::string text = client.ToText();
  const std::string_view pattern = "dddd-dd-ddTdd:dd:dd";
  bool readable = text.size() == pattern.size();
  for (std::size_t i = 0; readable && i < pattern.size(); ++i) {
    const char c = text[i];
    readable = pattern[i] == 'd' ? (c >= '0' && c <= '9')
               : pattern[i] == 'T' ? (c == 'T' || c == ' ')
                                   : c == pattern[i];
  }
  auto number = [&text](std::size_t at, std::size_t length) {
    return std::stoi(text.substr(at, length));
  };
  platform::LocalTime t;
  if (readable) t = {number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2)};
  if (!readable || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 ||
      t.minute > 59 || t.second > 59)
    throw Error("the row's datetimeClient '" + text +
                "' cannot be read as a date and time (yyyy-mm-ddThh:mm:ss)");
  return t;
}

// 1 when the posting counts as real time: today's date is not after the client's date and
// the clock is at most `limit` seconds past the client's time of day (or before it).
int RealTimeFlag(const Value& client_value, const platform::LocalTime& now, int limit) {
  const platform::LocalTime client = ClientTime(client_value);
  if (DateText(now.year, now.month, now.day) > DateText(client.year, client.month, client.day))
    return 0;
  const int clock_seconds = now.hour * 3600 + now.minute * 60 + now.second;
  const int client_seconds = client.hour * 3600 + client.minute * 60 + client.second;
  return clock_seconds - client_seconds <= limit ? 1 : 0;
}

// The row's Voucher_No as a 32-bit integer.
std::int32_t VoucherNoOf(const RecordSet& rows, const DocumentKind& kind) {
  const Value& value = rows.Field("Voucher_No");
  if (value.IsNull())
    throw Error(std::string("a pending row of ") + kind.table + " has no Voucher_No (Null)");
  const std::int64_t voucher = value.ToInteger();
  if (voucher < std::numeric_limits<std::int32_t>::min() ||
      voucher > std::numeric_limits<std::int32_t>::max()) {
    throw Error("Voucher_No " + std::to_string(voucher) + " of a pending row of " + kind.table +
                " does not fit in 32 bits");
  }
  return static_cast<std::int32_t>(voucher);
}

std::string KeyOf(const RecordSet& rows, const DocumentKind& kind, std::int32_t voucher) {
  const Value& value = rows.Field(kind.key_column);
  if (value.IsNull()) {
    throw Error(std::string(kind.key_column) + " of the pending row of " + kind.table +
                " with Voucher_No " + std::to_string(voucher) + " is Null");
  }
  return value.ToText();
}

}  // namespace

DAZIridIrirodavDao::DAZIridIrirodavDao(db::QuilletDao& dao, DAZIridIrirodavApi& api,
                                       const platform::Clock& clock)
    : dao_(dao), api_(api), clock_(clock) {}

int DAZIridIrirodavDao::UploadPending(const DocumentKind& kind) {
  RecordSet rows = dao_.connection().Query(
      (dao_.sql().*kind.selection)(),
      {Value::Text(dao_.StrURLUser), Value::Text(dao_.StrURLPassword)});
  int count = 0;
  for (; !rows.Eof(); rows.MoveNext()) {
    const std::int32_t voucher = VoucherNoOf(rows, kind);  // before the key, as the cycle reads
    Upload(kind, KeyOf(rows, kind, voucher), voucher);
    ++count;
  }
  return count;
}

void DAZIridIrirodavDao::UploadBill(const std::string& StrInvoiceNumber, std::int32_t LngVoucherNo) {
  Upload(kBill, StrInvoiceNumber, LngVoucherNo);
}

void DAZIridIrirodavDao::UploadBillReturn(const std::string& StrRefInvoiceNumber,
                                          std::int32_t LngVoucherNo) {
  Upload(kReturn, StrRefInvoiceNumber, LngVoucherNo);
}

// Re-reads the row, posts it and writes the answer back in one transaction.
void DAZIridIrirodavDao::Upload(const DocumentKind& kind, const std::string& number,
                                std::int32_t voucher) {
  db::Connection& connection = dao_.connection();
  const db::SqlDialect& sql = dao_.sql();
  const std::vector<Value> key{Value::Text(number)};

  RecordSet row = connection.Query((sql.*kind.query)(), key);
  if (row.RecordCount() <= 0) {
    spdlog::warn("{} has no row with number {}; nothing posted", kind.table, number);
    return;
  }
  const std::string body = RecordToJson(row);
  const auto started = std::chrono::steady_clock::now();
  const std::string response = api_.PostJson(body, kind.target);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  const IrdAnswer answer = kind.read_answer(response);
  const int real_time =
      answer.accepted
          ? RealTimeFlag(row.Field("DateTimeClient"), clock_.Now(), kind.real_time_seconds)
          : 0;

  spdlog::info("posted {} {} (voucher {}): response code {}, {}, real time {}, {} ms", kind.table,
               number, voucher, answer.code_sql_text,
               answer.accepted ? "accepted" : "not accepted", real_time, elapsed.count());

  // Either every table ends locked with the outcome written, or nothing changes and the row
  // stays pending: the transaction rolls back on any failure before Commit.
  db::Transaction transaction(connection);
  if (answer.accepted) {
    dao_.UnlockTable(kind.table);
    dao_.UnlockTable("Master");
    connection.Execute((sql.*kind.update_accepted)(answer.code_sql_text, real_time), key);
    connection.Execute(sql.UpdateMaster(1, real_time, voucher));
    dao_.LockTable(kind.table);
    dao_.LockTable("Master");
  } else {
    dao_.UnlockTable(kind.table);
    connection.Execute((sql.*kind.update_code)(answer.code_sql_text), key);
    dao_.LockTable(kind.table);
  }
  transaction.Commit();
}

}  // namespace dravo::ird
