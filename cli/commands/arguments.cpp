#include "commands/arguments.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>

#include "commands/usage_texts.h"
#include "console/console.h"
#include "report/image_plan.h"
#include "report/texts.h"

namespace kaviro::cli {

namespace {

std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The option names a command knows, for suggestions.
std::vector<std::string> OptionNames(const CLI::App* app) {
  std::vector<std::string> names;
  for (const CLI::App* level = app; level; level = level->get_parent()) {
    for (const CLI::Option* option : level->get_options()) {
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
  }
  return names;
}

// "unknown option '--prot'; did you mean --port?"
Message WithSuggestion(const Message& problem, const std::string& near) {
  if (near.empty()) return problem;
  return Compose(texts::kDidYouMean, {problem, Message{near, near}});
}

// The options given in app (and the levels above it that it falls through to).
std::vector<const CLI::Option*> GivenOptions(const CLI::App* app) {
  std::vector<const CLI::Option*> given;
  for (const CLI::App* level = app; level; level = level->get_parent()) {
    for (const CLI::Option* option : level->get_options()) {
      if (option->count() > 0) given.push_back(option);
    }
  }
  return given;
}

// An option that takes a value, given without one ("--port" last, "--port
// --hid", "--port=", "--port=-x"): each takes zero or one value, so that
// CLI11 never takes the next option for its value, and an empty or
// option-like one is told here.
bool MissingValue(const CLI::App* app, Message* problem) {
  for (const CLI::Option* option : GivenOptions(app)) {
    if (option->get_items_expected_max() == 0) continue;  // a flag
    for (const std::string& value : option->results()) {
      if (!value.empty() && !(value[0] == '-' && value.size() > 1)) continue;
      const std::string name = option->get_name();
      *problem = Say(texts::kNeedsValue, name.c_str());
      return true;
    }
  }
  return false;
}

// The two options given together that exclude each other, named in order.
bool Conflict(const CLI::App* app, Message* problem) {
  for (const CLI::Option* option : GivenOptions(app)) {
    for (const CLI::Option* other : option->get_excludes()) {
      if (other->count() == 0) continue;
      std::string a = option->get_name(), b = other->get_name();
      if (b < a) std::swap(a, b);
      *problem = Say(texts::kExcludeEachOther, a.c_str(), b.c_str());
      return true;
    }
  }
  return false;
}

// An option given without the one it needs.
bool MissingNeed(const CLI::App* app, Message* problem) {
  for (const CLI::Option* option : GivenOptions(app)) {
    for (const CLI::Option* needed : option->get_needs()) {
      if (needed->count() > 0) continue;
      const std::string a = option->get_name(), b = needed->get_name();
      *problem = Say(texts::kRequires, a.c_str(), b.c_str());
      return true;
    }
  }
  return false;
}

// What was left over: before a command a misspelt command; in a command an
// unknown option (what the user should look at first), else the first word.
bool LeftOver(const CLI::App* app, const CLI::App* command, Message* problem) {
  const std::vector<std::string> extras = app->remaining(true);
  if (extras.empty()) return false;
  if (!command) {
    for (const std::string& word : extras) {
      if (word.empty() || word[0] == '-') continue;
      *problem =
          WithSuggestion(Say(texts::kUnknownCommand, word.c_str()), Closest(word, CommandNames()));
      return true;
    }
  }
  for (const std::string& extra : extras) {
    if (extra.size() < 2 || extra[0] != '-') continue;
    const std::string name = extra.substr(0, extra.find('='));
    *problem = WithSuggestion(Say(texts::kUnknownOption, name.c_str()),
                              Closest(name, OptionNames(command ? command : app)));
    return true;
  }
  *problem = Say(texts::kUnexpectedArgument, extras.front().c_str());
  return true;
}

}  // namespace

const std::vector<std::string>& CommandNames() {
  static const std::vector<std::string> names = {"write", "check", "ports", "image"};
  return names;
}

std::string Closest(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  std::size_t bestDistance = 3;  // two edits at most: further is a guess, not a typo
  for (const std::string& candidate : candidates) {
    const std::size_t distance = EditDistance(word, candidate);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = candidate;
    }
  }
  return best;
}

bool ParseArguments(const std::vector<std::string>& args, Arguments* parsed, Message* problem,
                    std::string* command) {
  Arguments result;
  command->clear();

  CLI::App app{"kaviro-cli"};
  // On Windows CLI11 would take "/tmp/x.mot" for an option: paths may start
  // with a slash there too. Inherited by the commands added below.
  app.allow_windows_style_options(false);
  // Left-over words and unknown options are told by LeftOver, not by CLI11.
  app.allow_extras();
  app.set_help_flag();
  app.require_subcommand(0, 1);
  std::string lang;
  app.add_flag("-h,--help", result.help);
  app.add_flag("-V,--version", result.version);
  app.add_option("--lang", lang)
      ->expected(0, 1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--json", result.json);

  std::string flashSize;
  const auto subcommand = [&](const char* name) {
    CLI::App* sub = app.add_subcommand(name);
    sub->fallthrough();  // --lang, --json and --help after the command
    sub->allow_extras();
    sub->set_help_flag();
    return sub;
  };
  // Every option with a value takes zero or one: see MissingValue. One given
  // twice takes the last, but --port, which may be given for each robot.
  const auto valued = [](CLI::Option* option) {
    return option->expected(0, 1)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  CLI::App* write = subcommand("write");
  write->add_option("FILE", result.file);
  CLI::Option* writePort = write->add_option("-p,--port", result.ports)
                               ->expected(0, 1)
                               ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  write->add_flag("--hid", result.hid)->excludes(writePort);
  valued(write->add_option("--kernel-dir", result.kernelDir));
  valued(write->add_option("--flash-size", flashSize));
  write->add_flag("--ignore-checksums", result.ignoreChecksums);
  CLI::Option* quiet = write->add_flag("-q,--quiet", result.quiet);
  write->add_flag("-v,--verbose", result.verbose)->excludes(quiet);
  CLI::Option* bridge = valued(write->add_option("--bridge", result.bridge))->excludes(writePort);
  std::string count;
  CLI::Option* watch =
      write->add_flag("--watch", result.watch)->excludes(writePort)->excludes(bridge);
  valued(write->add_option("--count", count))->needs(watch);
  // The record: the watch, several robots, one robot.
  valued(write->add_option("--log", result.logFile));
  valued(write->add_option("--trace", result.traceFile))->excludes(watch);

  CLI::App* check = subcommand("check");
  CLI::Option* checkPort = check->add_option("-p,--port", result.ports)
                               ->expected(0, 1)
                               ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  check->add_flag("--hid", result.hid)->excludes(checkPort);
  valued(check->add_option("--kernel-dir", result.kernelDir));

  CLI::App* ports = subcommand("ports");

  CLI::App* image = subcommand("image");
  image->add_option("FILE", result.file);
  valued(image->add_option("--flash-size", flashSize));
  image->add_flag("--ignore-checksums", result.ignoreChecksums);
  valued(image->add_option("-o", result.output));

  bool refused = false;
  std::string refusal;
  try {
    app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
  } catch (const CLI::ParseError& error) {
    refused = true;
    refusal = error.what();
  }
  const CLI::App* where = nullptr;
  for (const CLI::App* sub : {write, check, ports, image}) {
    if (sub->parsed()) {
      *command = sub->get_name();
      where = sub;
    }
  }
  const CLI::App* level = where ? where : &app;
  // The language of the messages, as soon as it is known: a usage error
  // speaks it too.
  Language language;
  const bool langGiven = !lang.empty() || app.get_option("--lang")->count() > 0;
  if (!lang.empty() && ParseLanguage(lang, &language)) parsed->language = language;

  // A word before the command that names none comes first, then a value left
  // out ("--port --hid" is that, not a conflict), then what CLI11 refused.
  if (!where && LeftOver(&app, where, problem)) return false;
  if (MissingValue(level, problem)) return false;
  if (refused && (Conflict(level, problem) || MissingNeed(level, problem))) return false;
  if (LeftOver(&app, where, problem)) return false;
  if (refused) {
    // None of the options above is refused otherwise: say it as CLI11 does.
    *problem = {refusal, refusal};
    return false;
  }

  result.command = write->parsed()   ? Command::kWrite
                   : check->parsed() ? Command::kCheck
                   : ports->parsed() ? Command::kPorts
                   : image->parsed() ? Command::kImage
                                     : Command::kNone;
  if (langGiven) {
    if (!ParseLanguage(lang, &language)) {
      *problem = Say(texts::kLangTakes, lang.c_str());
      return false;
    }
    result.language = language;
  }
  if (!flashSize.empty()) {
    std::uint32_t size = 0;
    if (!ParseFlashSize(flashSize, &size)) {
      *problem = Say(texts::kFlashSizeTakes, flashSize.c_str());
      return false;
    }
    result.flashSize = size;
  }
  if (!count.empty()) {
    char* end = nullptr;
    const long n = std::strtol(count.c_str(), &end, 10);
    if (*end != '\0' || n < 1 || n > 1000000) {
      *problem = Say(texts::kCountTakes, count.c_str());
      return false;
    }
    result.count = static_cast<int>(n);
  }
  if (!result.bridge.empty()) result.hid = true;
  // As esptool takes ESPTOOL_PORT: the port when none is named otherwise.
  const bool portNamed = !result.ports.empty() || result.hid || result.watch;
  if (!portNamed && (result.command == Command::kWrite || result.command == Command::kCheck)) {
    const std::string fromEnvironment = Environment("KAVIRO_PORT");
    if (!fromEnvironment.empty()) result.ports.push_back(fromEnvironment);
  }
  *parsed = std::move(result);
  return true;
}

}  // namespace kaviro::cli
