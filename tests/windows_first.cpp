/*
 * A translation unit that includes <windows.h> before the contract header, as a host or a tool
 * that uses the system's drawing would: the header's names must not meet the system's macros. Its
 * own flags and values are the system's, which the assertions hold it to.
 */
#include <windows.h>

#include "../frame/panel_abi.h"

static_assert(GAUGE_DT_CENTER == DT_CENTER && GAUGE_DT_VCENTER == DT_VCENTER &&
              GAUGE_DT_SINGLELINE == DT_SINGLELINE);
static_assert(GAUGE_FW_NORMAL == FW_NORMAL);
static_assert(GAUGE_DEFAULT_CHARSET == DEFAULT_CHARSET);
static_assert(sizeof(COLORREF) == 4);
