// linux_orvik_threads.cpp: detached threads, the work queues without
// workers, sleeping, the local time and the monotonic millisecond stamp.
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include "linux_orvik_threads.h"

// [SECTION] Threads
void* linux_thread_wrapper(void* start)
{
    LinuxThreadStart* record = (LinuxThreadStart*)start;
    record->function(record->arena, record->data);
    return nullptr;
}

void linux_base_create_thread(OA_MemoryArena* arena, PlatformThreadFunction* function, void* data)
{
    // The record lives in the arena, not on this stack, because this call may return before the
    // new thread reads it. The thread is handed the same arena, which must therefore outlive it.
    LinuxThreadStart* start = allocate_struct_(arena, LinuxThreadStart, align_alloc_info(alignof(LinuxThreadStart)));
    if (!start) return;
    start->arena = arena;
    start->function = function;
    start->data = data;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // A refused size is only logged; the thread is then created with the default stack size.
    if (pthread_attr_setstacksize(&attributes, LINUX_THREAD_STACK_SIZE) != 0)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "Failed to set the thread stack size to 0x%lX",
               (u64)LINUX_THREAD_STACK_SIZE);
    }
    pthread_t thread;
    pthread_create(&thread, &attributes, linux_thread_wrapper, start);
    pthread_attr_destroy(&attributes);
}

void linux_create_thread(OA_MemoryArena* arena, PlatformThreadFunction* function, void* data)
{
    linux_base_create_thread(arena, function, data);
}

// [SECTION] Work queues
u32 linux_init_work_queue(PlatformWorkQueue* queue, OA_MemoryArena* arena)
{
    clear_memory(queue, sizeof(*queue));
    sem_t* semaphore = allocate_struct_(arena, sem_t, align_alloc_info(alignof(sem_t)));
    if (semaphore && sem_init(semaphore, 0, 0) == 0) queue->semaphore = semaphore;
    return 0;
}

void linux_add_work_entry(PlatformWorkQueue* queue, PlatformWorkQueueCallback* callback, void* data)
{
    u32 write = queue->nextEntryToWrite;
    u32 next = (write + 1) % PLATFORM_WORK_QUEUE_SIZE;
    // One slot stays free so that equal indexes mean an empty queue. When the ring is full, the
    // adding thread runs the waiting entries itself before it writes. The write index is not
    // claimed atomically, so only one thread at a time may add.
    if (next == __atomic_load_n(&queue->nextEntryToRead, __ATOMIC_ACQUIRE)) linux_complete_all_work(queue);

    PlatformWorkQueueEntry* entry = queue->entries + write;
    entry->callback = callback;
    entry->data = data;
    // The goal rises before the entry is published; the release store after it makes callback and
    // data visible to whoever reads the new index.
    __atomic_fetch_add(&queue->completionGoal, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&queue->nextEntryToWrite, next, __ATOMIC_RELEASE);
    if (queue->semaphore) sem_post((sem_t*)queue->semaphore);
}

void linux_complete_all_work(PlatformWorkQueue* queue)
{
    // A callback must not complete its own queue: its entry is counted only after it returns, so
    // the loop would never end.
    for (;;)
    {
        u32 goal = __atomic_load_n(&queue->completionGoal, __ATOMIC_ACQUIRE);
        if (__atomic_load_n(&queue->completionCount, __ATOMIC_ACQUIRE) == goal) break;
        u32 read = __atomic_load_n(&queue->nextEntryToRead, __ATOMIC_ACQUIRE);
        // Nothing is left to take, but an entry taken by another thread is not counted yet, so
        // this spins until it is.
        if (read == __atomic_load_n(&queue->nextEntryToWrite, __ATOMIC_ACQUIRE)) continue;
        u32 next = (read + 1) % PLATFORM_WORK_QUEUE_SIZE;
        if (__atomic_compare_exchange_n(&queue->nextEntryToRead, &read, next, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
        {
            // Copied out first, as a callback that adds entries may reuse this slot.
            PlatformWorkQueueEntry entry = queue->entries[read];
            entry.callback(queue, entry.data);
            __atomic_fetch_add(&queue->completionCount, 1, __ATOMIC_ACQ_REL);
        }
    }
    // No other thread may be adding here, or the goal it raised would be lost.
    __atomic_store_n(&queue->completionGoal, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&queue->completionCount, 0, __ATOMIC_RELEASE);
}

// [SECTION] Sleep and time
void linux_sleep(u32 milliseconds)
{
    // The product has 32 bits, so it is exact up to 4294967 ms, about 71 minutes.
    u32 microseconds = milliseconds * 1000u;
    if (microseconds) usleep(microseconds);
}

PlatformLocalTime linux_local_time_from(s64 seconds)
{
    time_t moment = (time_t)seconds;
    // Zeroed so that no field is read uninitialised when the conversion fails.
    struct tm local = {};
    localtime_r(&moment, &local);
    PlatformLocalTime result;
    result.year = OA_SAFE_TRUNCATE_U16((s64)local.tm_year + 1900);
    result.month = OA_SAFE_TRUNCATE_U8((s64)local.tm_mon + 1);
    result.day = OA_SAFE_TRUNCATE_U8((s64)local.tm_mday);
    result.hour = OA_SAFE_TRUNCATE_U8((s64)local.tm_hour);
    result.minute = OA_SAFE_TRUNCATE_U8((s64)local.tm_min);
    result.second = OA_SAFE_TRUNCATE_U8((s64)local.tm_sec);
    return result;
}

PlatformLocalTime linux_get_local_time()
{
    return linux_local_time_from((s64)time(nullptr));
}

u64 linux_get_msec_stamp()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678901 ns give 12345. Setting the system's time does not move this clock, so
    // stamps serve for differences, not dates.
    return (u64)now.tv_sec * 1000u + (u64)now.tv_nsec / 1000000u;
}
