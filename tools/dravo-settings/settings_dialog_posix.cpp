// Linux: no settings window; dravo-settings without a command prints its usage.
#include "settings_dialog.h"

namespace dravo::settings_tool {

std::optional<int> RunSettingsDialog(const DialogOptions&) { return std::nullopt; }

}  // namespace dravo::settings_tool
