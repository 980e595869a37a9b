// A fatal error of the bottom floor (memory exhausted): the host fills in its
// own fatal exit at start-up (report, message box); until then, or in a
// program without the host, the message goes to standard error and the
// process exits with 1.
#pragma once

typedef void (*CommonFatalHook)(const char* message);  // must not return
void common_set_fatal_hook(CommonFatalHook hook);
[[noreturn]] void common_fatal(const char* message);
