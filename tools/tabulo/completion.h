// Shell completion for bash and zsh, made from the command definitions
// themselves (the CLI11 app), so that a new command or option completes as
// soon as it is defined.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace tabulo::cli {

// The completion script for shell ("bash" or "zsh") of the app's visible
// commands; throws UsageError for another shell.
std::string completion_script(const CLI::App& app, const std::string& shell);

}  // namespace tabulo::cli
