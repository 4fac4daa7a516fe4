// linux_orvik_threads.h: detached threads, the work queues without workers,
// sleeping, the local time and the monotonic millisecond stamp.
//
// Contract: a thread's start record comes from the creator's arena; the
// queues run their entries on the thread that completes them.
#pragma once

#include "orvik_memory.h"
#include "orvik_platform.h"

// [SECTION] Threads, work queues, sleep and time
// The start record a new thread reads; taken from the creator's arena.
struct LinuxThreadStart
{
    OA_MemoryArena* arena;
    PlatformThreadFunction* function;
    void* data;
};

#define LINUX_THREAD_STACK_SIZE 1048576u

void linux_base_create_thread(OA_MemoryArena* arena, PlatformThreadFunction* function, void* data);
void linux_create_thread(OA_MemoryArena* arena, PlatformThreadFunction* function, void* data);
void* linux_thread_wrapper(void* start);
// Sets up an empty queue with its semaphore (taken from the arena); the
// worker threads it started for the queue: none, its entries run on the
// thread that completes it.
u32 linux_init_work_queue(PlatformWorkQueue* queue, OA_MemoryArena* arena);
void linux_add_work_entry(PlatformWorkQueue* queue, PlatformWorkQueueCallback* callback, void* data);
void linux_complete_all_work(PlatformWorkQueue* queue);
void linux_sleep(u32 milliseconds);
PlatformLocalTime linux_get_local_time();
// The local time of a given moment (seconds of the epoch); the services
// table's slot reads the clock and calls this.
PlatformLocalTime linux_local_time_from(s64 seconds);
u64 linux_get_msec_stamp();
