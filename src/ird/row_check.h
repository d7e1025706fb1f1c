#pragma once
// Why the IRD will refuse a staged row, as far as its model is known (document_model.h): the
// body the row would be posted as is judged by the model, and a return's bill is looked up in
// SP, since the IRD answers 105 to a return whose bill it has not accepted. Reads only.
#include <string>
#include <vector>

#include "base/record_set.h"
#include "base/value.h"
#include "db/quillet_dao.h"
#include "ird/document_kind.h"
#include "ird/document_model.h"

namespace dravo::ird {

// The findings for the current row of `row`, a record set of the upload's re-read of `kind`
// (its select list is the message). For a return, also its bill's state, read through the
// bill's re-read on dao's connection. Throws dravo::Error when that read fails.
std::vector<ModelFinding> CheckRow(const db::QuilletDao& dao, const DocumentKind& kind,
                                   const RecordSet& row, const DateTime& now);

// One line for the log: "field 'value': rule; ..." or "no known cause found".
std::string ExplainFindings(const std::vector<ModelFinding>& findings);

}  // namespace dravo::ird
