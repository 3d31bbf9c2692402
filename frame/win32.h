/*
 * The Windows pieces a module uses: the entry point's types and wsprintfA. On Windows they are the
 * system's; the native build supplies its own with the same semantics.
 */
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdint>

typedef int BOOL;
typedef uint32_t DWORD;
typedef void* HINSTANCE;
typedef void* LPVOID;
#define WINAPI
#define TRUE 1
#define FALSE 0
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

extern "C" {
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

/* As the system's: at most 1024 characters including the terminating zero; returns the length. */
int wsprintfA(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
}
#endif
