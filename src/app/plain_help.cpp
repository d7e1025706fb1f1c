/*
 * Rewrites CLI11's --help output in plain words. A formatter subclass overrides how each option's
 * name, value placeholder and description are written. It strips brace notation from names, swaps
 * the parser's type name for a name made by PlainValueName, and appends the default. PlainHelp
 * hands out a new such formatter.
 */
#include "app/plain_help.h"

#include <string_view>

namespace dravo::app {
namespace {

class PlainHelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    std::string name = CLI::Formatter::make_option_name(option, positional);
    // "--no-connection-reuse{false}": the value the flag sets is the parser's business.
    for (std::size_t open; (open = name.find('{')) != std::string::npos;) {
      const std::size_t close = name.find('}', open);
      name.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
    }
    return name;
  }

  std::string make_option_opts(const CLI::Option* option) const override {
    // Option text the program has set replaces the whole generated placeholder and the
    // "(required)" mark.
    if (!option->get_option_text().empty()) return " " + option->get_option_text();
    std::string out;
    const std::string type = option->get_type_name();  // none for a flag
    // A type size of 0 marks a flag, which takes no value; positional arguments get no value name
    // here either.
    if (option->get_type_size() != 0 && !type.empty() && option->nonpositional()) {
      out += " " + PlainValueName(type);
      if (option->get_expected_max() >= CLI::detail::expected_max_vector_size) out += " ...";
    }
    if (option->get_required()) out += " (required)";
    return out;
  }

  std::string make_option_desc(const CLI::Option* option) const override {
    std::string description = option->get_description();
    // Only options that take a value show their default; a flag's default is left out.
    if (option->get_type_size() != 0 && !option->get_default_str().empty())
      description += " (default " + option->get_default_str() + ")";
    return description;
  }
};

}  // namespace

std::string PlainValueName(const std::string& type_name) {
  // The last part names the value best: a check's name ("URL", "FILE") over the type's.
  const std::size_t colon = type_name.rfind(':');
  std::string name = colon == std::string::npos ? type_name : type_name.substr(colon + 1);
  // "TEXT:{yes,no}" leaves "{yes,no}" after the last colon, and that becomes "yes|no".
  if (name.size() > 2 && name.front() == '{' && name.back() == '}') {
    name = name.substr(1, name.size() - 2);
    for (char& c : name)
      if (c == ',') c = '|';
    return name;
  }
  for (std::string_view number : {"INT", "UINT", "FLOAT", "NUMBER", "POSITIVE", "NONNEGATIVE"})
    if (name.rfind(number, 0) == 0) return "NUMBER";  // also "INT in [1 - 100000]"
  if (name == "DIR") return "FOLDER";
  // A name with a space is the parser's own wording, not a word for the value.
  if (name.empty() || name.find(' ') != std::string::npos) return "VALUE";
  return name;
}

std::shared_ptr<CLI::Formatter> PlainHelp() { return std::make_shared<PlainHelpFormatter>(); }

}  // namespace dravo::app
