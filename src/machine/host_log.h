// The frontend's log callback: the binding points it at the frontend's logger (or at its own
// writer to standard error) before the machine is built.
#pragma once

#include "platform/virezedo.h"

extern retro_log_printf_t log_cb;
