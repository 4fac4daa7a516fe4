// file_size_limit.h: a disk that fills during a write, made for a test by a
// file size limit: run() writes with files held to `bytes`, a write beyond
// failing (its SIGXFSZ ignored) rather than ending the test; the limit and
// the signal's handling are as before afterwards.
#pragma once

#include <signal.h>
#include <sys/resource.h>

template <typename F> void with_file_size_limit(rlim_t bytes, F run)
{
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved, small;
    getrlimit(RLIMIT_FSIZE, &saved);
    small = saved;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
    run();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
}
