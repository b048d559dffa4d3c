// oru: the command-line face of the library: devices, capture, extraction, templates, matching
// and a demonstration on the simulated scanner.
#include <CLI/CLI.hpp>
#include <cctype>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "tools/oru/commands.h"
#include "tools/oru/tool_support.h"

namespace {

bool LooksNegative(const std::string& argument) {
  return argument.size() > 1 && argument[0] == '-' &&
         std::isdigit(static_cast<unsigned char>(argument[1]));
}

// The arguments with a negative value joined to the long option before it (`--scale -5` as
// `--scale=-5`): CLI11 would take "-5" for a short option and refuse it as unexpected.
std::vector<std::string> JoinNegativeValues(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (LooksNegative(argument) && !arguments.empty() && arguments.back().starts_with("--") &&
        arguments.back().find('=') == std::string::npos && arguments.back() != "--") {
      arguments.back() += "=" + argument;
    } else {
      arguments.push_back(argument);
    }
  }
  return arguments;
}

// The first argument that is not an option, when it names no command.
std::string UnknownCommand(const CLI::App& app, const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument.starts_with("-")) continue;
    for (const CLI::App* command : app.get_subcommands({})) {
      if (command->check_name(argument)) return {};
    }
    return argument;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  namespace tool = oru::tool;
  CLI::App app{"oru: fingerprint scanner, extraction and matching tool"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "oru " ORU_VERSION);
  app.name("oru");
  app.footer(
      "Exit status:\n"
      "  0  done\n"
      "  1  a failure: an unreadable or invalid input, a failed write, nothing to evaluate\n"
      "  2  arguments not understood\n"
      "  3  an image or template without minutiae given to match or identify");
  // One plain line per mistake, without CLI11's pointer to --help on a second line.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return "oru: " + std::string(error.what()) + '\n';
  });
  tool::AddDeviceCommands(app);
  tool::AddTemplateCommands(app);
  tool::AddConvertCommand(app);
  tool::AddMatchCommands(app);
  tool::AddDemoCommand(app);
  tool::AddEvaluateCommand(app);
  tool::AddSynthCommand(app);
  tool::AddQualityCommand(app);
  tool::AddStoreCommands(app);
  tool::AddScoresCommand(app);
  tool::ShowRangesAsValueNames(app);
  std::vector<std::string> arguments = JoinNegativeValues(argc, argv);
  if (const std::string unknown = UnknownCommand(app, arguments); !unknown.empty()) {
    std::cerr << "oru: unknown command " << unknown << " (oru --help lists the commands)\n";
    return tool::kExitUsage;
  }
  if (arguments.empty()) {
    std::cerr << "oru: a command is required (oru --help lists the commands)\n";
    return tool::kExitUsage;
  }
  try {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app.parse(reversed);
  } catch (const CLI::RuntimeError& error) {
    // A status handed on from a process the tool ran; that process has reported.
    return error.get_exit_code();
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? 0 : tool::kExitUsage;
  } catch (const tool::StatusError& error) {
    std::cerr << "oru: " << error.what() << '\n';
    return error.status();
  } catch (const std::exception& error) {
    std::cerr << "oru: " << error.what() << '\n';
    return tool::kExitFailure;
  }
  // A report that did not reach its reader (a full disk, a closed pipe) is a failure too.
  if (!std::cout.flush()) {
    std::cerr << "oru: writing the standard output failed\n";
    return tool::kExitFailure;
  }
  return 0;
}
