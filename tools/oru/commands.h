// The subcommands of the oru tool; each registers itself on the application.
#pragma once

#include <CLI/CLI.hpp>

namespace oru::tool {

void AddDeviceCommands(CLI::App& app);
void AddTemplateCommands(CLI::App& app);
void AddMatchCommands(CLI::App& app);
void AddDemoCommand(CLI::App& app);
void AddEvaluateCommand(CLI::App& app);
void AddSynthCommand(CLI::App& app);
void AddConvertCommand(CLI::App& app);
void AddQualityCommand(CLI::App& app);
void AddStoreCommands(CLI::App& app);
void AddScoresCommand(CLI::App& app);

}  // namespace oru::tool
