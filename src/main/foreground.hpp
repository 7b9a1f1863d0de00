#pragma once

namespace portwright {

// The "debug" role: serves in the console until Ctrl-C. Returns the process's exit status.
int run_foreground();

}  // namespace portwright
