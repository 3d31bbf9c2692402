/*
 * The Windows system's own sentence for an error code, for the codes the host has no words of its
 * own for. Windows only.
 */
#pragma once

#include <windows.h>

#include <string>

namespace platform {

/* "SENTENCE (error CODE)": in English where the system has it, without its closing full stop. */
std::string system_message(DWORD code);

} // namespace platform
