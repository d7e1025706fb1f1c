#pragma once
// --help in plain words: each option with the kind of value it takes and its default, without
// the option parser's own notation ("TEXT:NAME", "{false}", "INT in [1 - 100000]",
// "Excludes:"), which means nothing to the people who run the programs.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

namespace dravo::app {

// The name shown for an option's value, from the parser's type name: "TEXT:URL" is "URL",
// "INT:INT in [1 - 100000]" and "INT:POSITIVE" are "NUMBER", "TEXT:DIR" is "FOLDER",
// "TEXT:{yes,no}" is "yes|no".
std::string PlainValueName(const std::string& type_name);

// The formatter of a CLI::App; set it before the subcommands are added (they take it over).
std::shared_ptr<CLI::Formatter> PlainHelp();

}  // namespace dravo::app
