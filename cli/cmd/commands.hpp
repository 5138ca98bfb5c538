// The builders of the root's subcommand groups; each handler closes over the shared runtime.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/cmd/runtime.hpp"
#include "cli/verbix/command.hpp"

namespace norvel::cmd {

using Handler = std::function<Result<void>(Runtime&, const std::vector<std::string>&)>;

// A run handler that passes the start-up guard before it runs.
inline verbix::RunFunc withRuntime(std::shared_ptr<Runtime> runtime, Handler run) {
  return [runtime = std::move(runtime), run = std::move(run)](
             verbix::Command&, const std::vector<std::string>& args) -> Result<void> {
    if (auto ready = ensureRuntime(runtime.get()); !ready)
      return ready;
    return run(*runtime, args);
  };
}

std::unique_ptr<verbix::Command> newConfigCommand(std::shared_ptr<Runtime> runtime);
std::unique_ptr<verbix::Command> newProfileCommand(std::shared_ptr<Runtime> runtime);

}  // namespace norvel::cmd
