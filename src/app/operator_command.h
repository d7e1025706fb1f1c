#pragma once
// What the operator's commands (dravo status, dravo retry) share: the services they are given,
// the connection to the accounting database made the way the agent makes it, and what each
// IRD answer code means to the people who run the agent.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "config/set_database.h"
#include "config/settings_store.h"
#include "db/connection.h"
#include "db/quillet_dao.h"
#include "platform/clock.h"

namespace dravo::app {

// Everything an operator's command needs from outside. References must outlive the command.
struct OperatorServices {
  config::SettingsStore settings;
  db::ConnectionFactory& connections;
  const platform::Clock& clock;
  std::ostream& out;                        // the command's report
  std::ostream& err;                        // why it could not do its work
  std::filesystem::path state_folder = {};  // the agent's records: answer journal, ledgers
};

// Connects like the agent's start-up: the active row of the settings store, the shared
// connection in `dao` and the IRD account. Throws dravo::Error when the settings store cannot
// be read, no row of it is in use, or the database cannot be reached.
void ConnectForOperator(const OperatorServices& services, config::SettingsState& state,
                        db::QuilletDao& dao);

// A response code as the database holds it ("105", "200.5", "105.00"), read as a number.
// nullopt when it is not a plain decimal number.
std::optional<double> CodeNumber(std::string_view code);

// What an IRD answer code means and what to do about it, for a row of `table` ("SP" or "SR")
// that holds it. 101 is "already received" for both; for bills it counts as accepted.
struct CodeAdvice {
  std::string meaning;
  std::string what_to_do;
};
CodeAdvice AdviceFor(std::string_view table, std::string_view code);

// "yyyy-mm-ddThh:mm:ss".
std::string TimeText(const platform::LocalTime& time);

}  // namespace dravo::app
