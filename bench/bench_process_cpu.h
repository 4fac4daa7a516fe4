// bench_process_cpu.h: the processor time of another process, for the
// benchmarks that run the whole program. The scheduler's own count of every
// thread's time on a processor (/proc/<pid>/task/*/schedstat, in
// nanoseconds) is read where the kernel keeps it; else the user and system
// clock ticks of /proc/<pid>/stat (10 ms each), which over a few seconds
// give a coarse figure only.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace bench
{
inline double wall_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Seconds on a processor summed over the process's threads; -1 when the
// process is gone or the kernel keeps no such count.
inline double schedstat_seconds(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(dir.c_str());
    if (!tasks) return -1.0;
    double total = 0.0;
    bool any = false;
    while (dirent* entry = readdir(tasks))
    {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + entry->d_name + "/schedstat");
        unsigned long long ns = 0;
        if (in >> ns)
        {
            total += (double)ns * 1e-9;
            any = true;
        }
    }
    closedir(tasks);
    return any ? total : -1.0;
}

// User and system time from the clock ticks; -1 once the process is gone.
inline double tick_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return -1.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are 14 and 15.
    for (int n = 3; n <= 15 && fields >> field; ++n)
    {
        if (n == 14) utime = atol(field.c_str());
        if (n == 15) stime = atol(field.c_str());
    }
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

inline double process_cpu_seconds(pid_t pid)
{
    double s = schedstat_seconds(pid);
    return s >= 0.0 ? s : tick_seconds(pid);
}

// Percent of one core that the process used while run() ran; -1 when the
// process went away.
template <typename F> double cpu_percent_during(pid_t pid, F run)
{
    double before = process_cpu_seconds(pid);
    double start = wall_seconds();
    run();
    double after = process_cpu_seconds(pid);
    double wall = wall_seconds() - start;
    if (before < 0.0 || after < 0.0 || wall <= 0.0) return -1.0;
    return 100.0 * (after - before) / wall;
}
} // namespace bench
