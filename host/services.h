/*
 * What the host's own files share and nobody else needs: the host the services table serves and the
 * table itself, which a load hands to the module.
 */
#pragma once

#include "../frame/panel_abi.h"

namespace panel {

class Host;

/* The host the handlers serve, set as it is made; a fault handler reads it too. */
extern Host* serving;

extern const PANEL_SERVICES host_services;

} // namespace panel
