// The program's wiring: the one place where every link of every layer is installed. A lower folder
// that must call a higher one declares an installable link (a table of function pointers, or a setter)
// with a harmless default for its own tests; WireProgram points each at its target before the main
// window exists, in the order the layers start, so that reading it shows what every upward call goes
// to.
#pragma once

#include <string>
#include <vector>

// Registers what the layers need before the main window exists (the dialog templates, the capture
// graph object), then installs every link. The program calls it once at start, before WinMain; calling
// it again installs the same links again.
void WireProgram();

// The slots of the link tables that nothing fills, as "table.slot", apart from the few that are empty
// on purpose (each says why in its declaration). Empty after WireProgram; the program refuses to start
// otherwise. A slot added to a table and not listed here stops the build.
std::vector<std::string> EmptyLinkSlots();
