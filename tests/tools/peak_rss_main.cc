// zx_peak_rss RESULT PROGRAM [ARGS...]: runs PROGRAM as its child and writes "EXIT MAXRSS_KB"
// to the file RESULT (EXIT -1 when a signal ended it). A process forked from a large test
// process inherits that process's peak resident size, so the tests measure a program's own
// peak through this small launcher.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: zx_peak_rss RESULT PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return 2;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    FILE* f = std::fopen(argv[1], "w");
    if (!f) return 2;
    std::fprintf(f, "%d %ld\n", code, usage.ru_maxrss);
    return std::fclose(f) == 0 ? code : 2;
}
