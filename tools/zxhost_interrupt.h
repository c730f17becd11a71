// Interrupts of a zxhost run (SIGINT, SIGTERM): the first asks the run to stop at the next
// picture boundary, so that what it has written stays whole (a stream ends after a complete
// picture, a y4m after a complete frame) and the summary is printed; a second ends the process
// at once. An interrupted run exits with kExitInterrupted.
#pragma once

namespace zxhost {

inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

// Installs the handlers (once per process; later calls do nothing).
void InstallInterruptHandlers();
// Whether an interrupt has come.
bool Interrupted();
// A descriptor that turns readable once an interrupt has come (for poll beside an input), or
// -1 before the handlers are installed.
int InterruptFd();
// "zxhost: interrupted (SIGINT): ..." on standard error, when one came.
void ReportInterrupt(const char* what);

}  // namespace zxhost
