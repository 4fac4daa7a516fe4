// bench_process_cpu.h: the processor time of another process, for the
// benchmarks that run the whole program. The scheduler's own count of every
// thread's time on a processor (/proc/<pid>/task/*/schedstat, in
// nanoseconds) is read where the kernel keeps it; else the user and system
// clock ticks of the thread's stat (10 ms each), which over a few seconds
// give a coarse figure only. The threads of the ALSA library's stand-in are
// counted apart (stand_in_thread).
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

// User and system time from the clock ticks of a stat file (the process's
// or one thread's); -1 once it is gone.
inline double stat_file_seconds(const std::string& statPath)
{
    std::ifstream in(statPath);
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

// One thread's time on a processor where the kernel keeps the count, else
// its clock ticks; -1 once it is gone.
inline double thread_cpu_seconds(const std::string& taskDir, bool ticks)
{
    if (ticks) return stat_file_seconds(taskDir + "/stat");
    std::ifstream in(taskDir + "/schedstat");
    unsigned long long ns = 0;
    return in >> ns ? (double)ns * 1e-9 : -1.0;
}

// The ALSA library's stand-in runs the simulated ring inside the program's
// process, on threads of its own: with the real library no such thread
// exists, so they are no part of the program's cost.
inline bool stand_in_thread(const std::string& taskDir)
{
    std::ifstream in(taskDir + "/comm");
    std::string name;
    std::getline(in, name);
    return name == "ring sim" || name == "ring host";
}

// Seconds on a processor summed over the process's threads: all of them,
// and the program's own (the main thread, its workers, the MIDI thread and
// the driver's). -1 when the process is gone.
struct ThreadSeconds
{
    double all = -1.0, own = -1.0;
};

inline ThreadSeconds thread_seconds(pid_t pid, bool ticks)
{
    ThreadSeconds result;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(dir.c_str());
    if (!tasks) return result;
    double all = 0.0, own = 0.0;
    bool any = false;
    while (dirent* entry = readdir(tasks))
    {
        if (entry->d_name[0] == '.') continue;
        std::string taskDir = dir + "/" + entry->d_name;
        double seconds = thread_cpu_seconds(taskDir, ticks);
        if (seconds < 0.0) continue; // ended meanwhile, or no count kept
        any = true;
        all += seconds;
        if (!stand_in_thread(taskDir)) own += seconds;
    }
    closedir(tasks);
    if (any) result.all = all, result.own = own;
    return result;
}

inline ThreadSeconds process_thread_seconds(pid_t pid)
{
    ThreadSeconds s = thread_seconds(pid, false);
    return s.all >= 0.0 ? s : thread_seconds(pid, true);
}

inline double process_cpu_seconds(pid_t pid) { return process_thread_seconds(pid).all; }

// Percent of one core that the process used while run() ran, over all its
// threads and over the program's own; -1 when the process went away.
template <typename F> ThreadSeconds cpu_percents_during(pid_t pid, F run)
{
    ThreadSeconds before = process_thread_seconds(pid);
    double start = wall_seconds();
    run();
    ThreadSeconds after = process_thread_seconds(pid);
    double wall = wall_seconds() - start;
    ThreadSeconds percent;
    if (before.all < 0.0 || after.all < 0.0 || wall <= 0.0) return percent;
    percent.all = 100.0 * (after.all - before.all) / wall;
    percent.own = 100.0 * (after.own - before.own) / wall;
    return percent;
}

// Percent of one core over all the process's threads while run() ran.
template <typename F> double cpu_percent_during(pid_t pid, F run)
{
    return cpu_percents_during(pid, run).all;
}
} // namespace bench
