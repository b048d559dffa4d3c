// oru: the command-line face of the library: devices, capture, extraction, templates, matching
// and a demonstration on the simulated scanner.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "tools/oru/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"oru: fingerprint scanner, extraction and matching tool"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "oru " ORU_VERSION);
  oru::tool::AddDeviceCommands(app);
  oru::tool::AddTemplateCommands(app);
  oru::tool::AddConvertCommand(app);
  oru::tool::AddMatchCommands(app);
  oru::tool::AddDemoCommand(app);
  oru::tool::AddEvaluateCommand(app);
  oru::tool::AddSynthCommand(app);
  oru::tool::AddQualityCommand(app);
  oru::tool::AddStoreCommands(app);
  oru::tool::AddScoresCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  } catch (const std::exception& error) {
    std::cerr << "oru: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
