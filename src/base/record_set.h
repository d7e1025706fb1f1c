#pragma once
// A query's whole result, fetched when the query was run (a client-side cursor): the exact
// row count is known, and later writes to the table do not change the rows being walked.
// Field names are kept as the select list spells them and are looked up without regard to case.
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace dravo {

class RecordSet {
 public:
  RecordSet() = default;
  RecordSet(std::vector<std::string> names, std::vector<std::vector<Value>> rows);

  long RecordCount() const { return static_cast<long>(rows_.size()); }
  // Past the last row (also when there is none).
  bool Eof() const { return position_ >= rows_.size(); }
  // Before the first row: only an empty record set stands there.
  bool Bof() const { return rows_.empty(); }
  void MoveNext();

  int FieldCount() const { return static_cast<int>(names_.size()); }
  const std::string& FieldName(int ordinal) const;
  // The current row's value. Throws dravo::Error when there is no current row, when the
  // ordinal is out of range, or when no field has the name.
  const Value& Field(int ordinal) const;
  const Value& Field(std::string_view name) const;
  bool HasField(std::string_view name) const;

  const std::vector<std::vector<Value>>& rows() const { return rows_; }

 private:
  int OrdinalOf(std::string_view name) const;  // -1 when absent

  std::vector<std::string> names_;
  std::vector<std::vector<Value>> rows_;
  std::size_t position_ = 0;
};

}  // namespace dravo
