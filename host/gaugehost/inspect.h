/*
 * `gaugehost inspect`: a gauge as the host reads it, from the module's records themselves: the
 * linkage, the gauge header, the element tree with every field, the host calls the install makes,
 * the mouse rectangles and the resources.
 */
#pragma once

#include <iosfwd>
#include <string>

namespace panel {
class Module;
}

namespace gaugehost {

/*
 * Prints `module`, loaded and not yet installed: installs it (the host learns the mouse rectangles
 * only then), prints, and kills it again. Code addresses show as offsets from the module's base,
 * which differ between the two builds; everything else prints the same in both.
 */
void inspect(panel::Module& module, std::ostream& out);

/* Finds, loads and inspects the gauge; exit status 0, or 2 with a message on `err`. */
int inspect_gauge(const std::string& gauge, const std::string& modules_dir, std::ostream& out,
                  std::ostream& err);

} // namespace gaugehost
