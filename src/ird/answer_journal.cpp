#include "ird/answer_journal.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/error.h"

namespace dravo::ird {
namespace {

// A file with this many more lines than outstanding entries is rewritten with those alone.
constexpr std::size_t kCompactAfterLines = 64;

std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '\t':
        out += "%09";
        break;
      case '\n':
        out += "%0A";
        break;
      case '\r':
        out += "%0D";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const std::string_view hex = text.substr(i + 1, 2);
    if (hex == "25")
      out += '%';
    else if (hex == "09")
      out += '\t';
    else if (hex == "0A")
      out += '\n';
    else if (hex == "0D")
      out += '\r';
    else
      return std::nullopt;
    i += 2;
  }
  return out;
}

// FNV-1a, 64 bits: enough to tell a torn or damaged line from a whole one.
std::string Checksum(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

std::string Line(const std::vector<std::string>& fields) {
  std::string body;
  for (const std::string& field : fields) {
    if (!body.empty()) body += '\t';
    body += Escape(field);
  }
  return body + '\t' + Checksum(body) + '\n';
}

std::string AnswerLine(const JournalEntry& e) {
  std::vector<std::string> fields{e.by_number ? "A" : "R",
                                  std::to_string(e.id),
                                  e.scope,
                                  e.table,
                                  e.key,
                                  std::to_string(e.voucher),
                                  e.code,
                                  e.accepted ? "1" : "0",
                                  std::to_string(e.real_time),
                                  e.time};
  if (!e.by_number) fields.push_back(e.name);
  return Line(fields);
}

std::string IntentLine(const JournalIntent& i) {
  return Line({"I", std::to_string(i.id), i.scope, i.table, i.key, std::to_string(i.voucher),
               i.time, i.name});
}

std::string DoneLine(std::uint64_t id) { return Line({"D", std::to_string(id)}); }

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The fields of a whole line, or nullopt when it is damaged.
std::optional<std::vector<std::string>> Fields(std::string_view line) {
  const std::size_t last_tab = line.rfind('\t');
  if (last_tab == std::string_view::npos) return std::nullopt;
  const std::string_view body = line.substr(0, last_tab);
  if (Checksum(body) != line.substr(last_tab + 1)) return std::nullopt;
  std::vector<std::string> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = body.find('\t', start);
    auto field = Unescape(body.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (!field) return std::nullopt;
    fields.push_back(std::move(*field));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// "R": an answer to one row, with the document's name last; "A" (earlier versions): an answer
// to a number.
std::optional<JournalEntry> EntryOf(const std::vector<std::string>& f) {
  const bool by_number = !f.empty() && f[0] == "A";
  if (f.size() != (by_number ? 10u : 11u) || (!by_number && f[0] != "R")) return std::nullopt;
  auto id = ParseNumber<std::uint64_t>(f[1]);
  auto voucher = ParseNumber<std::int32_t>(f[5]);
  auto real_time = ParseNumber<int>(f[8]);
  if (!id || !voucher || !real_time || (f[7] != "0" && f[7] != "1")) return std::nullopt;
  return JournalEntry{*id,      f[2],        f[3],       f[4], *voucher,
                      f[6],     f[7] == "1", *real_time, f[9], by_number ? f[4] : f[10],
                      by_number};
}

std::optional<JournalIntent> IntentOf(const std::vector<std::string>& f) {
  if ((f.size() != 7 && f.size() != 8) || f[0] != "I") return std::nullopt;
  auto id = ParseNumber<std::uint64_t>(f[1]);
  auto voucher = ParseNumber<std::int32_t>(f[5]);
  if (!id || !voucher) return std::nullopt;
  return JournalIntent{*id, f[2], f[3], f[4], *voucher, f[6], f.size() > 7 ? f[7] : f[4]};
}

// Whether the answer settles the intent: the same document of the same scope.
bool Settles(const JournalEntry& answer, const JournalIntent& intent) {
  return answer.scope == intent.scope && answer.table == intent.table && answer.key == intent.key &&
         answer.voucher == intent.voucher;
}

}  // namespace

AnswerJournal::AnswerJournal(platform::DurableFile& file) : file_(file) {
  const std::string text = file_.Read();
  std::size_t damaged = 0, done = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    const bool whole = end != std::string::npos;
    if (!whole) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++lines_;
    const auto fields = whole ? Fields(line) : std::nullopt;
    if (fields && fields->size() == 2 && (*fields)[0] == "D") {
      if (auto id = ParseNumber<std::uint64_t>((*fields)[1])) {
        std::erase_if(outstanding_, [&](const JournalEntry& e) { return e.id == *id; });
        std::erase_if(intents_, [&](const JournalIntent& i) { return i.id == *id; });
        next_id_ = std::max(next_id_, *id + 1);
        ++done;
        continue;
      }
    } else if (fields) {
      if (auto entry = EntryOf(*fields)) {
        next_id_ = std::max(next_id_, entry->id + 1);
        std::erase_if(intents_, [&](const JournalIntent& i) { return Settles(*entry, i); });
        outstanding_.push_back(std::move(*entry));
        continue;
      }
      if (auto intent = IntentOf(*fields)) {
        next_id_ = std::max(next_id_, intent->id + 1);
        intents_.push_back(std::move(*intent));
        continue;
      }
    }
    ++damaged;
  }
  if (damaged > 0)
    spdlog::warn(
        "answer journal: skipped {} damaged or half-written line(s); at worst one "
        "document is posted again",
        damaged);
  if (damaged > 0 || done > 0) Compact();
}

JournalEntry AnswerJournal::Record(JournalEntry entry) {
  entry.id = next_id_++;
  // Kept in memory whatever becomes of the file: while this run lasts, the document is not
  // posted again.
  outstanding_.push_back(entry);
  std::erase_if(intents_, [&](const JournalIntent& i) { return Settles(entry, i); });
  Append(AnswerLine(entry));
  return entry;
}

JournalIntent AnswerJournal::RecordIntent(JournalIntent intent) {
  intent.id = next_id_++;
  Append(IntentLine(intent));
  intents_.push_back(intent);
  return intent;
}

void AnswerJournal::MarkDone(std::uint64_t id) {
  // Out of the outstanding ones at once, so that nothing of this run writes it again; on disk
  // too, or a restart would write the answer back over whatever the row holds by then (an
  // operator may have set it back to pending meanwhile).
  std::erase_if(outstanding_, [&](const JournalEntry& e) { return e.id == id; });
  std::erase_if(intents_, [&](const JournalIntent& i) { return i.id == id; });
  unmarked_.push_back(id);
  Append({});
  if (lines_ >= outstanding_.size() + intents_.size() + kCompactAfterLines) Compact();
}

void AnswerJournal::Append(const std::string& line) {
  std::string text;
  for (std::uint64_t id : unmarked_) text += DoneLine(id);
  text += line;
  if (text.empty()) return;
  // The file cuts off what it wrote of a failed append, so no half line is left to swallow
  // the next one.
  file_.Append(text, /*sync=*/true);
  lines_ += unmarked_.size() + (line.empty() ? 0 : 1);
  unmarked_.clear();
}

std::optional<JournalEntry> AnswerJournal::Find(std::string_view scope, std::string_view table,
                                                std::string_view key, std::int32_t voucher) const {
  for (const JournalEntry& e : outstanding_) {
    if (e.scope == scope && e.table == table && e.key == key &&
        (e.by_number || e.voucher == voucher))
      return e;
  }
  return std::nullopt;
}

void AnswerJournal::Compact() {
  std::string text;
  for (const JournalIntent& i : intents_) text += IntentLine(i);
  for (const JournalEntry& e : outstanding_) text += AnswerLine(e);
  file_.Replace(text);
  lines_ = intents_.size() + outstanding_.size();
  unmarked_.clear();  // the new file holds no answer they would mark
}

}  // namespace dravo::ird
