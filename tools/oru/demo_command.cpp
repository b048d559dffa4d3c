// demo: the whole job on simulated scanners.
#include <iostream>

#include "tools/oru/commands.h"

namespace oru::tool {

void AddDemoCommand(CLI::App& app) {
  CLI::App* demo = app.add_subcommand("demo", "enrol, verify and identify on simulated scanners");
  demo->callback([] { std::cout << "demo\n"; });
}

}  // namespace oru::tool
