/*
 * `gaugehost inspect`: a gauge as the host reads it, from the module's records themselves: the
 * linkage, the gauge header, the element tree with every field, the mouse rectangles, the variable
 * bindings, the host calls the install and the kill make, and the resources.
 */
#pragma once

#include <iosfwd>
#include <cstdint>
#include <string>
#include <vector>

namespace gaugehost {

/*
 * Finds the gauge of that name, or else the module of that name, loads it onto a panel of its own,
 * updates it once to see which variables it looks up, prints it and kills it again. Code addresses
 * show as offsets from the module's base and the module file by its name, which differ between the
 * two builds, as the version resource does (a native module has none); everything else prints the
 * same in both. Exit status 0, or 2 with a message on `err`.
 */
int inspect_gauge(const std::string& gauge, const std::string& modules_dir, std::ostream& out,
                  std::ostream& err);

/*
 * The host variables a gauge reads, learnt as inspect learns them: the module loaded on a panel of
 * its own, one cycle with every variable of the host's table at 1, and the tokens of the calls that
 * bind or look up a variable, in the order first made. The module is unloaded again, so a panel
 * that loads it afterwards gets it as at load, provided nothing else holds it loaded.
 */
bool variables_read(const std::string& path, std::vector<uint32_t>& tokens, std::string& error);

} // namespace gaugehost
