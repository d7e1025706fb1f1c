#pragma once
// The settings store Settings.kbx: the file, its database password and the Jet reader that
// opens it travel together as one object.
#include <filesystem>
#include <string>

#include "base/record_set.h"
#include "jet/jet_reader.h"

namespace dravo::config {

// The settings-store password: DRAVO_SETTINGS_PASSWORD when set and not empty, else the
// historical default.
std::string SettingsStorePassword();

class SettingsStore {
 public:
  // `reader` must outlive the store.
  SettingsStore(jet::JetReader& reader, std::filesystem::path file, std::string password)
      : reader_(reader), file_(std::move(file)), password_(std::move(password)) {}

  // The whole table Settings. Throws dravo::Error naming the file and what is wrong (missing,
  // wrong password, damaged, no such table); the password is never part of it.
  RecordSet ReadSettings() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  jet::JetReader& reader_;
  std::filesystem::path file_;
  std::string password_;
};

}  // namespace dravo::config
