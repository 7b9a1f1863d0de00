/*
 * Turns the process's argument words into Args or an EarlyExit. A failure to get the words, a
 * parse error and a help request each become text and a status for main to print and return.
 * Otherwise the two positional words fill Args in order.
 */
#include "main/command_line.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>

namespace portwright {

namespace {

class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string name) const override {
    return fmt::format("Usage: {} [COMMAND] [USER_HOME]\n", name);
  }
  // The arguments are free words; "TEXT" beside them would only confuse.
  std::string make_option_opts(const CLI::Option*) const override { return {}; }
};

// Status 2 on standard error, with the same usage line that UsageFormatter prints.
EarlyExit usage_error(std::string_view program, std::string_view problem) {
  return {2,
          fmt::format("error: {}\n\nUsage: {} [COMMAND] [USER_HOME]\n\nFor more information, try '--help'.\n",
                      problem, program),
          true};
}

}  // namespace

std::variant<Args, EarlyExit> parse_command_line(std::string_view program,
                                                 const Result<std::vector<std::string>>& words) {
  // Words the platform could not turn into strings are reported like any other parse error.
  if (!words) return usage_error(program, words.error().text);

  CLI::App app;
  app.name(std::string(program));
  app.formatter(std::make_shared<UsageFormatter>());
  app.set_help_flag("-h,--help", "Print help");
  std::string command;
  std::string user_home;
  const auto* command_option = app.add_option("COMMAND", command);
  const auto* user_home_option = app.add_option("USER_HOME", user_home);

  // CLI11 takes the words last to first.
  std::vector<std::string> reversed(words->rbegin(), words->rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return EarlyExit{0, app.help(), false};
  } catch (const CLI::ParseError& error) {
    return usage_error(program, error.what());
  }

  Args args;
  // count() tells an absent word from an empty one, so an empty word still sets the field.
  if (command_option->count() > 0) args.command = command;
  if (user_home_option->count() > 0) args.user_home = user_home;
  return args;
}

}  // namespace portwright
