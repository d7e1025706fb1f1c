/*
 * Tests PlainValueName against a table of type names. Then runs the real dravo command-line parser
 * with --help, capturing standard output. Checks that chosen options appear in plain form and that
 * no parser notation is left anywhere in the text.
 */
#include "app/plain_help.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "app/options.h"

namespace dravo::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(PlainValueName, NamesTheValueInWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"TEXT", "TEXT"},
      {"TEXT:URL", "URL"},
      {"TEXT:FILE", "FILE"},
      {"TEXT:DIR", "FOLDER"},
      {"TEXT:NAME", "NAME"},
      {"INT", "NUMBER"},
      {"INT:POSITIVE", "NUMBER"},
      {"INT:INT in [1 - 100000]", "NUMBER"},
      {"TEXT:{yes,no}", "yes|no"},
      {"TEXT:DURATION", "DURATION"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(PlainValueName(type), name) << type;
}

// dravo --help, as a shop's IT helper reads it: every option, no parser notation.
TEST(PlainHelp, DravoHelpShowsNoParserNotation) {
  std::ostringstream out;
  // Standard output is sent to the string stream so the help can be read, and restored before any
  // check so failures print normally.
  std::streambuf* previous = std::cout.rdbuf(out.rdbuf());
  const char* argv[] = {"dravo", "--help"};
  const ParsedOptions parsed = ParseOptions(2, argv);
  std::cout.rdbuf(previous);
  // --help yields no options and exit code 0.
  EXPECT_FALSE(parsed.options);
  EXPECT_EQ(parsed.exit_code, 0);
  const std::string help = out.str();
  EXPECT_THAT(help, HasSubstr("--no-connection-reuse "));
  // "NUMBER" proves the integer type name was replaced by a plain one.
  EXPECT_THAT(help, HasSubstr("--log-max-size NUMBER "));
  // The default comes after the whole description and just before the line's end.
  EXPECT_THAT(help, HasSubstr("the oldest removed; so the log takes at most about --log-files x "
                              "--log-max-size (default 5)\n"));
  EXPECT_THAT(help, HasSubstr("--install-service NAME "));
  EXPECT_THAT(help, HasSubstr("--ca-file FILE "));
  // "VALUE" is listed too, so that no option falls back to the catch-all name.
  for (const char* notation :
       {"{false}", "TEXT:", "INT:", "Excludes", " in [", "POSITIVE", "VALUE"})
    EXPECT_THAT(help, Not(HasSubstr(notation))) << help;
}

}  // namespace
}  // namespace dravo::app
