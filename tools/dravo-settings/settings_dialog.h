#pragma once
// The settings window: dravo-settings started without a command. On Windows a small native
// window edits the settings store and tests the form's values; elsewhere there is none and the
// program prints its usage as before.
#include <filesystem>
#include <optional>
#include <string>

namespace dravo::settings_tool {

struct DialogOptions {
  std::filesystem::path file;  // the settings store; created on Save when missing
  std::string ird_url;         // the address Test checks (the agent's default unless given)
  std::string ca_file;         // empty: the system's trust
};

// Shows the window until it is closed and returns the exit code; std::nullopt where this
// system has no settings window.
std::optional<int> RunSettingsDialog(const DialogOptions& options);

}  // namespace dravo::settings_tool
