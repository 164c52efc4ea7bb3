// Shutting down or restarting the machine: `systemctl poweroff` or `systemctl reboot`, run without a
// shell. Tests install a recorder in place of the command.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

// Runs the command (argument vector, no shell) and waits for it; true when it ran and exited 0.
bool RunPowerCommand(const std::vector<std::string>& argv);

}  // namespace platform
