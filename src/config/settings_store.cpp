/*
 * Reads the table Settings from the store file through the Jet reader, with a password from the
 * environment or a fixed fallback.
 */
#include "config/settings_store.h"

#include <cstdlib>

#include "config/settings_table.h"

namespace dravo::config {

std::string SettingsStorePassword() {
  const char* value = std::getenv("DRAVO_SETTINGS_PASSWORD");
  return value != nullptr && *value != '\0' ? value : "482mq";
}

RecordSet SettingsStore::ReadSettings() const {
  return reader_.ReadTable(file_, password_, std::string(kSettingsTable));
}

}  // namespace dravo::config
