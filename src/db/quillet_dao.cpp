#include "db/quillet_dao.h"

#include "base/error.h"

namespace dravo::db {

Connection& QuilletDao::connection() const {
  if (!ConDatabase || !ConDatabase->IsOpen())
    throw Error("not connected to the accounting database");
  return *ConDatabase;
}

bool QuilletDao::TriggerExists(const std::string& table) const {
  return connection().Query(sql().TriggerExistsQuery(table)).RecordCount() > 0;
}

void QuilletDao::UnlockTable(const std::string& table) const {
  if (!TriggerExists(table)) return;
  for (const auto& statement : sql().DropTrigger(table)) connection().Execute(statement);
}

void QuilletDao::LockTable(const std::string& table) const {
  if (TriggerExists(table)) return;
  for (const auto& statement : sql().CreateTrigger(table)) connection().Execute(statement);
}

}  // namespace dravo::db
