#pragma once
#include <string>

#include "base/record_set.h"

namespace dravo::ird {

// The JSON body of one posting, made from the record set's current row: every field but the
// last three, keyed by its name as selected. The record set is left where it stands.
std::string RecordToJson(const RecordSet& Records);

}  // namespace dravo::ird
