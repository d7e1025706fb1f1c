#pragma once
// The uploads: the cycle's walk over the pending rows of one kind, and for each row the
// re-read, the posting and the write-back of the IRD's answer under the table write lock, in
// one database transaction.
#include <cstdint>
#include <string>

#include "db/quillet_dao.h"
#include "ird/dazirid_irirodav_api.h"
#include "ird/document_kind.h"
#include "platform/clock.h"

namespace dravo::ird {

class DAZIridIrirodavDao {
 public:
  // All references must outlive the object. The uploads work on whatever connection `dao`
  // holds at the time of each call.
  DAZIridIrirodavDao(db::QuilletDao& dao, DAZIridIrirodavApi& api, const platform::Clock& clock);

  // The pending rows of `kind` of the loaded IRD account (fetched whole, in Voucher_No order):
  // for each, its Voucher_No is converted to 32 bits first, then its key to text, and the row
  // is uploaded. Returns the number of rows uploaded. Throws dravo::Error at the first row
  // that cannot be converted (Null, or a voucher beyond 32 bits) or upload that fails; the
  // rows after it wait for a later call.
  int UploadPending(const DocumentKind& kind);

  // Throw dravo::Error on any failure; a row that was not written back stays pending.
  void UploadBill(const std::string& StrInvoiceNumber, std::int32_t LngVoucherNo);
  void UploadBillReturn(const std::string& StrRefInvoiceNumber, std::int32_t LngVoucherNo);

 private:
  void Upload(const DocumentKind& kind, const std::string& number, std::int32_t voucher);

  db::QuilletDao& dao_;
  DAZIridIrirodavApi& api_;
  const platform::Clock& clock_;
};

}  // namespace dravo::ird
