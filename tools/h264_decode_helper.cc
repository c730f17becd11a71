// The helper process of out-of-process decoding. The component spawns it with the channel as
// descriptor 3 and the lifeline as descriptor 4 (nothing else open but the standard three),
// an empty environment and the service name as its only argument; it ends with its client.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "decoder/component/fork_helper.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZX_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZX_LEAK_CHECK 1
#endif
#endif
#ifdef ZX_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    // Ended with the thread that spawned it; should the client have gone before this line,
    // the lifeline has hung up already and the helper ends at its first wait.
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int status = zx::RunDecodeHelper(argc > 0 ? argv[0] : "", 3, 4);
#ifdef ZX_LEAK_CHECK
    // The process ends without exit handlers: leaks are looked for here.
    __lsan_do_leak_check();
#endif
    _exit(status == 0 ? 0 : 1);
}
