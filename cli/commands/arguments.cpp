#include "commands/arguments.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>

#include "report/image_plan.h"

namespace kaviro::cli {

namespace {

// Options that take a value, by every name they have: a value that looks
// like an option means the value was left out.
const std::vector<std::string> kValueOptions = {
    "--lang", "--port", "-p", "--kernel-dir", "--flash-size", "-o", "--bridge", "--count", "--log"};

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

// One line for a CLI11 error, in the words kaviro-cli uses.
std::string Describe(const CLI::ParseError& error, const CLI::App* app) {
  std::string what = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
    return what.substr(0, what.find(':')) + " needs a value";
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error)) {
    // "--port excludes --hid"
    const std::size_t at = what.find(" excludes ");
    if (at != std::string::npos) {
      std::string a = what.substr(0, at), b = what.substr(at + 10);
      if (b < a) std::swap(a, b);
      return a + " and " + b + " exclude each other";
    }
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    // "The following arguments were not expected: x --prot": an unknown
    // option is what the user should look at first, else the first word.
    std::vector<std::string> extras;
    std::string rest = what.substr(what.find(": ") == std::string::npos ? 0 : what.find(": ") + 2);
    for (std::size_t start = 0; start < rest.size();) {
      const std::size_t end = std::min(rest.find(' ', start), rest.size());
      if (end > start) extras.push_back(rest.substr(start, end - start));
      start = end + 1;
    }
    for (const std::string& extra : extras) {
      if (extra.size() < 2 || extra[0] != '-') continue;
      const std::string name = extra.substr(0, extra.find('='));
      const std::string near = Closest(name, OptionNames(app));
      return "unknown option '" + name + "'" + (near.empty() ? "" : "; did you mean " + near + "?");
    }
    return "unexpected argument '" + (extras.empty() ? rest : extras.front()) + "'";
  }
  return what;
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

bool ParseArguments(const std::vector<std::string>& args, Arguments* parsed, std::string* problem,
                    std::string* command) {
  Arguments result;
  command->clear();
  // The command is the first word that is neither an option nor the value
  // of --lang: say what a misspelt one was meant to be before anything else.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--lang") {
      ++i;
      continue;
    }
    if (args[i].empty() || args[i][0] == '-') continue;
    const auto& names = CommandNames();
    if (std::find(names.begin(), names.end(), args[i]) != names.end()) break;
    const std::string near = Closest(args[i], names);
    *problem =
        "unknown command '" + args[i] + "'" + (near.empty() ? "" : "; did you mean " + near + "?");
    return false;
  }
  // A value that looks like an option: "--port --hid", "--port=-x".
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (std::find(kValueOptions.begin(), kValueOptions.end(), name) == kValueOptions.end())
      continue;
    const std::string value = equals != std::string::npos ? arg.substr(equals + 1)
                              : i + 1 < args.size()       ? args[i + 1]
                                                          : "";
    if (value.empty() || (value[0] == '-' && value.size() > 1)) {
      for (const std::string& word : args) {
        if (std::find(CommandNames().begin(), CommandNames().end(), word) != CommandNames().end()) {
          *command = word;
          break;
        }
      }
      *problem = name + " needs a value";
      return false;
    }
  }

  CLI::App app{"kaviro-cli"};
  app.set_help_flag();
  app.require_subcommand(0, 1);
  std::string lang;
  app.add_flag("-h,--help", result.help);
  app.add_flag("-V,--version", result.version);
  app.add_option("--lang", lang);
  app.add_flag("--json", result.json);

  std::string flashSize;
  const auto subcommand = [&](const char* name) {
    CLI::App* sub = app.add_subcommand(name);
    sub->fallthrough();  // --lang, --json and --help after the command
    sub->set_help_flag();
    return sub;
  };
  CLI::App* write = subcommand("write");
  write->add_option("FILE", result.file);
  CLI::Option* writePort = write->add_option("-p,--port", result.ports);
  write->add_flag("--hid", result.hid)->excludes(writePort);
  write->add_option("--kernel-dir", result.kernelDir);
  write->add_option("--flash-size", flashSize);
  CLI::Option* quiet = write->add_flag("-q,--quiet", result.quiet);
  write->add_flag("-v,--verbose", result.verbose)->excludes(quiet);
  CLI::Option* bridge = write->add_option("--bridge", result.bridge)->excludes(writePort);
  std::string count;
  CLI::Option* watch =
      write->add_flag("--watch", result.watch)->excludes(writePort)->excludes(bridge);
  write->add_option("--count", count)->needs(watch);
  write->add_option("--log", result.logFile);  // the watch, one robot or several

  CLI::App* check = subcommand("check");
  CLI::Option* checkPort = check->add_option("-p,--port", result.ports);
  check->add_flag("--hid", result.hid)->excludes(checkPort);
  check->add_option("--kernel-dir", result.kernelDir);

  CLI::App* ports = subcommand("ports");

  CLI::App* image = subcommand("image");
  image->add_option("FILE", result.file);
  image->add_option("--flash-size", flashSize);
  image->add_option("-o", result.output);

  try {
    app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
  } catch (const CLI::ParseError& error) {
    const CLI::App* where = &app;
    for (const CLI::App* sub : {write, check, ports, image}) {
      if (sub->parsed()) {
        *command = sub->get_name();
        where = sub;
      }
    }
    *problem = Describe(error, where);
    return false;
  }
  if (write->parsed()) result.command = Command::kWrite;
  if (check->parsed()) result.command = Command::kCheck;
  if (ports->parsed()) result.command = Command::kPorts;
  if (image->parsed()) result.command = Command::kImage;
  for (const CLI::App* sub : {write, check, ports, image}) {
    if (sub->parsed()) *command = sub->get_name();
  }

  if (!lang.empty()) {
    Language language;
    if (!ParseLanguage(lang, &language)) {
      *problem = "--lang takes ja or en, not '" + lang + "'";
      return false;
    }
    result.language = language;
  }
  if (!flashSize.empty()) {
    std::uint32_t size = 0;
    if (!ParseFlashSize(flashSize, &size)) {
      *problem =
          "--flash-size takes a number of bytes from 1 to 0x1000000 (decimal, or hex after "
          "0x), not '" +
          flashSize + "'";
      return false;
    }
    result.flashSize = size;
  }
  if (!count.empty()) {
    char* end = nullptr;
    const long n = std::strtol(count.c_str(), &end, 10);
    if (*end != '\0' || n < 1 || n > 1000000) {
      *problem = "--count takes a number of robots from 1 on, not '" + count + "'";
      return false;
    }
    result.count = static_cast<int>(n);
  }
  if (!result.bridge.empty()) result.hid = true;
  *parsed = std::move(result);
  return true;
}

}  // namespace kaviro::cli
