/*
 * Writes and reads a monthly CSV ledger of postings and tracks returns whose posting got no
 * answer. LedgerLine turns a Posting into one CRLF-ended row, which LedgerFile::Append adds to the
 * month's file, writing the header first into a new file. ParseLedger reads a file back, skipping
 * blank and header rows and counting unreadable ones as damaged without losing the rows after
 * them. LedgerFile keeps a map from a return's row to the time of its first unanswered posting,
 * filled at construction and updated by each Record, so a later 101 for that row is flagged as in
 * doubt.
 */
#include "ird/posting_ledger.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "base/text_codec.h"

namespace dravo::ird {
namespace {

// Ledgers of earlier versions have the first ten columns only.
constexpr std::size_t kColumns = 12;
// ReadPosting and ParseLedger accept rows of either width; a 10-column row leaves fiscal_year and
// credit_note empty.
constexpr std::size_t kEarlierColumns = 10;
// ParseLedger skips any row of 10 or 12 fields whose first is time_sent, so a header repeated
// mid-file is not counted as damaged.
constexpr const char* kHeader =
    "time_sent,ms_to_answer,table,number,voucher,http_status,code,outcome,real_time,"
    "connection_kept,fiscal_year,credit_note";

// A field as RFC 4180 writes it: between double quotes (inner ones doubled) when it holds a
// comma, a quote or a line break, or starts or ends with a blank.
std::string CsvField(std::string_view text) {
  // E.g. a,b comes back as "a,b" in quotes and say "hi" as "say ""hi"""; a plain number is
  // returned unchanged.
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

template <typename Number>
std::optional<Number> ReadNumber(std::string_view text) {
  Number number{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  // The whole text must be the number: "12x", "" and " 12" give nullopt, as does a value out of
  // the type's range.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return number;
}

// "yyyy-mm-ddThh:mm:ss+hh:mm" (or -hh:mm).
std::optional<platform::LocalTime> ReadTime(std::string_view text) {
  // Each 'd' must be a digit and '+' takes either sign, so after this loop every number() call
  // below reads digits and its dereference holds.
  const std::string_view pattern = "dddd-dd-ddTdd:dd:dd+dd:dd";
  if (text.size() != pattern.size()) return std::nullopt;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = text[i];
    const bool ok = pattern[i] == 'd'   ? (c >= '0' && c <= '9')
                    : pattern[i] == '+' ? (c == '+' || c == '-')
                                        : c == pattern[i];
    if (!ok) return std::nullopt;
  }
  auto number = [&text](std::size_t at, std::size_t length) {
    return *ReadNumber<int>(text.substr(at, length));
  };
  platform::LocalTime t{number(0, 4),  number(5, 2),  number(8, 2),
                        number(11, 2), number(14, 2), number(17, 2)};
  // E.g. "+05:45" gives 345 minutes and "-03:30" gives -210.
  t.utc_offset_minutes = (text[19] == '-' ? -1 : 1) * (number(20, 2) * 60 + number(23, 2));
  if (number(20, 2) > 23 || number(23, 2) > 59) return std::nullopt;
  // Bounds are per field: day 1 to 31, second up to 60.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
      t.second > 60)
    return std::nullopt;
  return t;
}

// A plain decimal response code: optional minus, digits, optional fraction.
bool IsCodeText(std::string_view text) {
  // "101", "-1" and "1.5" pass; "", "-", "1." and ".5" fail.
  std::size_t i = text.empty() || text[0] != '-' ? 0 : 1;
  const std::size_t digits_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits_start) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  const std::size_t fraction_start = ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i == text.size() && i > fraction_start;
}

std::optional<Posting> ReadPosting(const std::vector<std::string>& f) {
  // Any failed check rejects the whole row, which ParseLedger then counts as damaged.
  if (f.size() != kColumns && f.size() != kEarlierColumns) return std::nullopt;
  Posting p;
  const auto sent = ReadTime(f[0]);
  const auto ms = ReadNumber<std::int64_t>(f[1]);
  const auto voucher = ReadNumber<std::int32_t>(f[4]);
  // Time, ms and voucher must parse, ms must not be negative and the table must be SP or SR.
  if (!sent || !ms || *ms < 0 || (f[2] != "SP" && f[2] != "SR") || !voucher) return std::nullopt;
  p.sent = *sent;
  p.milliseconds = *ms;
  p.table = f[2];
  p.number = f[3];
  p.voucher = *voucher;
  // An empty status stays unset, as for a posting with no answer; otherwise it must lie in 100 to
  // 999.
  if (!f[5].empty()) {
    const auto status = ReadNumber<long>(f[5]);
    if (!status || *status < 100 || *status > 999) return std::nullopt;
    p.http_status = *status;
  }
  // The code may be empty or plain decimal text and is kept as text, so "101" compares as written.
  if (!f[6].empty() && !IsCodeText(f[6])) return std::nullopt;
  p.code = f[6];
  if (f[7] == "accepted") {
    p.outcome = PostingOutcome::kAccepted;
  } else if (f[7] == "rejected") {
    p.outcome = PostingOutcome::kRejected;
  } else if (f[7] == "no answer") {
    p.outcome = PostingOutcome::kNoAnswer;
  } else {
    return std::nullopt;
  }
  // real_time and connection_kept each take their two values or empty, which leaves the optional
  // unset.
  if (f[8] == "0" || f[8] == "1") {
    p.real_time = f[8] == "1" ? 1 : 0;
  } else if (!f[8].empty()) {
    return std::nullopt;
  }
  if (f[9] == "yes" || f[9] == "no") {
    p.connection_kept = f[9] == "yes";
  } else if (!f[9].empty()) {
    return std::nullopt;
  }
  if (f.size() == kColumns) {
    p.fiscal_year = f[10];
    p.credit_note = f[11];
  }
  return p;
}

// A return's row: its bill's number and its voucher (ledgers of earlier versions name no
// credit note).
std::string RowOf(const Posting& p) { return p.number + "\t" + std::to_string(p.voucher); }

// Reads the record that starts at `i` into fields (RFC 4180; LF or CRLF ends a record) and
// moves `i` past it. A record whose quotes do not close or that has text after a closing quote
// is nullopt; an empty line is a record of one empty field.
std::optional<std::vector<std::string>> ReadRecord(std::string_view text, std::size_t& i) {
  // Starts with one empty field, so an empty line returns one empty field and a trailing comma
  // adds an empty last field.
  std::vector<std::string> fields(1);
  bool broken = false;
  bool at_field_start = true;
  for (;;) {
    if (i >= text.size()) break;
    const char c = text[i];
    // A lone CR is not a line end and stays in the field.
    if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      i += c == '\r' ? 2 : 1;
      break;
    }
    // A quote opens a quoted field only at a field's start; elsewhere it is ordinary text.
    if (c == '"' && at_field_start) {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '"') {
          // A doubled quote inside a quoted field stands for one quote.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            fields.back() += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        fields.back() += text[i++];
      }
      at_field_start = false;
      // A quote still open at the end of the text breaks the record.
      if (!closed) {
        broken = true;
        break;
      }
      // Only a comma or a line end may follow a closing quote, so "ab"c breaks the record.
      if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
        broken = true;  // text after the closing quote: skip to the line's end
        while (i < text.size() && text[i] != '\n') ++i;
        if (i < text.size()) ++i;
        break;
      }
      continue;
    }
    if (c == ',') {
      fields.emplace_back();
      at_field_start = true;
      ++i;
      continue;
    }
    fields.back() += c;
    at_field_start = false;
    ++i;
  }
  if (broken) return std::nullopt;
  return fields;
}

// Where the line after the one holding `at` starts.
std::size_t NextLine(std::string_view text, std::size_t at) {
  // A last line without LF ends at the text's end.
  const std::size_t end = text.find('\n', at);
  return end == std::string_view::npos ? text.size() : end + 1;
}

// Whether the file's last byte ends a line (an empty or unreadable file counts as ended).
bool EndsWithLineEnd(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // With ate, tellg gives the size; an empty or unopenable file counts as ended, so no line end is
  // added for it.
  if (!in || in.tellg() <= 0) return true;
  in.seekg(-1, std::ios::end);
  char last = '\n';
  in.get(last);
  return !in || last == '\n';
}

}  // namespace

// Times compare field by field, UTC offset included, so one instant written with two offsets is
// not equal.
bool Posting::operator==(const Posting& o) const {
  const auto time = [](const platform::LocalTime& t) {
    return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.utc_offset_minutes);
  };
  return time(sent) == time(o.sent) && milliseconds == o.milliseconds && table == o.table &&
         number == o.number && voucher == o.voucher && http_status == o.http_status &&
         code == o.code && outcome == o.outcome && real_time == o.real_time &&
         connection_kept == o.connection_kept && fiscal_year == o.fiscal_year &&
         credit_note == o.credit_note;
}

std::optional<platform::LocalTime> ReadLedgerTime(std::string_view text) { return ReadTime(text); }

std::string LedgerTimeText(const platform::LocalTime& t) {
  // The sign is written apart from the magnitude: -210 gives "-03:30" and 345 gives "+05:45"; %
  // 100 keeps the hour part to two digits.
  const int offset = t.utc_offset_minutes < 0 ? -t.utc_offset_minutes : t.utc_offset_minutes;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.utc_offset_minutes < 0 ? '-' : '+',
                offset / 60 % 100, offset % 60);
  return text;
}

// Any value outside the two named cases is written as "no answer", the text ReadPosting reads as
// kNoAnswer.
const char* OutcomeText(PostingOutcome outcome) {
  switch (outcome) {
    case PostingOutcome::kAccepted:
      return "accepted";
    case PostingOutcome::kRejected:
      return "rejected";
    case PostingOutcome::kNoAnswer:
      break;
  }
  return "no answer";
}

std::string LedgerFileName(int year, int month) {
  char name[32];
  // E.g. 2024 and 12 give "ledger-2024-12.csv"; the modulos hold year and month to four and two
  // digits.
  std::snprintf(name, sizeof name, "ledger-%04d-%02d.csv", year % 10000, month % 100);
  return name;
}

std::string DocumentName(const Posting& p) {
  // Returns from 10-column ledgers have no credit note and are named by their bill number alone.
  if (p.table != "SR" || p.credit_note.empty()) return p.number;
  return p.credit_note + " of bill " + p.number;
}

std::string LedgerHeader() { return std::string(kHeader) + "\r\n"; }

// Fields follow the header's order; empty optionals give empty fields, which ReadPosting reads
// back as unset.
std::string LedgerLine(const Posting& p) {
  std::string line = LedgerTimeText(p.sent);
  line += ',' + std::to_string(p.milliseconds);
  line += ',' + CsvField(p.table);
  line += ',' + CsvField(p.number);
  line += ',' + std::to_string(p.voucher);
  line += ',' + (p.http_status ? std::to_string(*p.http_status) : std::string());
  line += ',' + CsvField(p.code);
  line += ',' + CsvField(OutcomeText(p.outcome));
  line += ',' + (p.real_time ? std::to_string(*p.real_time) : std::string());
  line += ',' + (p.connection_kept ? std::string(*p.connection_kept ? "yes" : "no") : "");
  line += ',' + CsvField(p.fiscal_year);
  line += ',' + CsvField(p.credit_note);
  return line + "\r\n";
}

LedgerContent ParseLedger(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a spreadsheet's BOM
  LedgerContent content;
  // Each pass reads one record from i, and ReadRecord moves i past it.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::optional<std::vector<std::string>> record = ReadRecord(text, i);
    // Blank lines and header rows, wherever they occur, are skipped without being counted.
    if (record && record->size() == 1 && (*record)[0].empty()) continue;
    if (record && (record->size() == kColumns || record->size() == kEarlierColumns) &&
        (*record)[0] == "time_sent")
      continue;
    std::optional<Posting> posting = record ? ReadPosting(*record) : std::nullopt;
    if (posting) {
      content.postings.push_back(std::move(*posting));
    } else {
      // A torn line (a write cut short, then the next line appended) may open a quote that
      // swallows the lines after it: only its own line counts as damaged.
      ++content.damaged;
      // Restarts at the line after the record's first line, not where ReadRecord stopped.
      i = NextLine(text, start);
    }
  }
  return content;
}

LedgerFile::LedgerFile(std::filesystem::path folder, const platform::Clock& clock)
    : folder_(std::move(folder)), clock_(clock) {
  // Returns left without an answer before a restart, from this month's and last month's
  // ledgers; a ledger that cannot be read only means fewer returns are recognised in doubt.
  const platform::LocalTime now = clock_.Now();
  // E.g. in January 2025 it reads ledger-2024-12.csv and then ledger-2025-01.csv; the older file
  // goes first, so a later answer for a row erases its earlier no answer.
  const int last_year = now.month == 1 ? now.year - 1 : now.year;
  const int last_month = now.month == 1 ? 12 : now.month - 1;
  for (const std::string& name :
       {LedgerFileName(last_year, last_month), LedgerFileName(now.year, now.month)}) {
    std::ifstream in(folder_ / name, std::ios::binary);
    if (!in) continue;
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    for (const Posting& posting : ParseLedger(text).postings) {
      if (posting.table != "SR") continue;
      if (posting.outcome == PostingOutcome::kNoAnswer) {
        // emplace keeps the first time a row went unanswered; later no answers do not replace it.
        unanswered_returns_.emplace(RowOf(posting), LedgerTimeText(posting.sent));
      } else {
        unanswered_returns_.erase(RowOf(posting));
      }
    }
  }
}

void LedgerFile::Record(const Posting& posting) {
  // A write failure is logged, not thrown, so the posting still reaches NoteInDoubt below.
  try {
    Append(posting);
    // A successful write ends the run of failures, so the next failure is logged afresh.
    failures_.Clear();
  } catch (const std::exception& e) {
    const std::string message = std::string("the posting ledger cannot be written: ") + e.what() +
                                "; postings go on without their record there";
    // Logs only when Admit returns a count, and shows that count when it is above one.
    if (const auto in_a_row = failures_.Admit(message, clock_.Steady())) {
      if (*in_a_row > 1) {
        spdlog::error("{} ({} times in a row)", message, *in_a_row);
      } else {
        spdlog::error("{}", message);
      }
    }
  }
  NoteInDoubt(posting);
}

void LedgerFile::Append(const Posting& posting) {
  const std::filesystem::path path =
      folder_ / LedgerFileName(posting.sent.year, posting.sent.month);
  // Reopens when the month's file changes or the stream has failed; otherwise the open stream is
  // reused.
  if (path != open_path_ || !out_.is_open() || !out_.good()) {
    out_.close();
    open_path_.clear();
    std::error_code error;
    // The error_code overloads keep a failed query from throwing; a missing or empty file gets the
    // header.
    const bool fresh =
        !std::filesystem::exists(path, error) || std::filesystem::file_size(path, error) == 0;
    // errno is cleared so the message reports only this open's error, and the stream's state from
    // the previous file is cleared before opening.
    errno = 0;
    out_.clear();
    out_.open(path, std::ios::binary | std::ios::app);
    if (!out_.is_open())
      throw std::runtime_error(Utf8FromPath(path) + ": " +
                               (errno != 0 ? std::strerror(errno) : "cannot be opened"));
    if (fresh) {
      out_ << LedgerHeader();
    } else if (!EndsWithLineEnd(path)) {
      out_ << "\r\n";  // a line torn by an earlier failed write ends here, alone
    }
    // Set only once the file is open and its start written, so a throw above forces a reopen next
    // time.
    open_path_ = path;
  }
  out_ << LedgerLine(posting);
  // Flushing puts each line in the file before Record returns; a failed write closes the stream,
  // so the next Append reopens and checks the line end again.
  out_.flush();
  if (!out_.good()) {
    out_.close();
    throw std::runtime_error(Utf8FromPath(path) + ": the line could not be written");
  }
}

void LedgerFile::NoteInDoubt(const Posting& posting) {
  // Only returns (SR) are tracked.
  if (posting.table != "SR") return;
  if (posting.outcome == PostingOutcome::kNoAnswer) {
    unanswered_returns_.emplace(RowOf(posting), LedgerTimeText(posting.sent));
    return;
  }
  // A row with no earlier unanswered posting needs nothing more.
  const auto first = unanswered_returns_.find(RowOf(posting));
  if (first == unanswered_returns_.end()) return;
  // A 101 answer after an unanswered posting of the same row is reported as in doubt; any other
  // answer only clears the row.
  if (posting.code == "101") {
    spdlog::warn(
        "SR {} (voucher {}): in doubt: the IRD may hold the first posting; check it in "
        "the IRD's portal (first posted {} without an answer, answered 101 on the "
        "posting of {}). If the IRD holds the credit note, record the return as accepted in "
        "the accounting program (its voucher synchronised); if it does not, post it again with "
        "dravo retry --returns --code 101 --voucher {}",
        DocumentName(posting), posting.voucher, first->second, LedgerTimeText(posting.sent),
        posting.voucher);
    // The callback runs only when one has been set.
    if (in_doubt_) in_doubt_(posting);
  }
  // The row is cleared after any answer, so each doubt is reported once.
  unanswered_returns_.erase(first);
}

}  // namespace dravo::ird
