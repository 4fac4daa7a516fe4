// Threads, work queues, sleep and time of the platform layer.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <vector>

#include "linux_orvik_threads.h"
#include "test_support.h"

namespace
{
// Exercises the platform layer's work queue, thread start, sleep and clock calls. The queue tests
// take a fresh arena and queue from a fixture, add callbacks with a data pointer, and then drain
// the queue on the test's own thread, because no workers exist to do it. Tests that start a thread
// get its results back through atomics. They poll with short sleeps up to a fixed number of
// rounds, so a thread that does not run makes the test fail instead of hang.
struct Recorder
{
    std::vector<int> order;
};

// The queue is handed the address of an Item, so each Item must stay in place until its entry has
// run.
struct Item
{
    Recorder* recorder;
    int value;
};

// Appends without a lock, so it suits only tests in which a single thread runs the entries.
void record_item(PlatformWorkQueue*, void* data)
{
    Item* item = (Item*)data;
    item->recorder->order.push_back(item->value);
}

struct QueueFixture : ::testing::Test
{
    OA_MemoryArena arena = {};
    PlatformWorkQueue* queue = nullptr;
    void SetUp() override
    {
        // The queue itself lives in the arena, so freeing the arena in TearDown releases it and
        // nothing is deleted separately.
        queue = allocate_struct_(&arena, PlatformWorkQueue);
        linux_init_work_queue(queue, &arena);
    }
    void TearDown() override { free_arena(&arena); }
};
} // namespace

TEST_F(QueueFixture, CompletingAnEmptyQueueLeavesCountersZero)
{
    linux_complete_all_work(queue);
    EXPECT_EQ(queue->completionGoal, 0u);
    EXPECT_EQ(queue->completionCount, 0u);
}

TEST_F(QueueFixture, EntriesRunInOrderOnTheCompletingThreadAndOnce)
{
    Recorder recorder;
    Item items[3] = {{&recorder, 1}, {&recorder, 2}, {&recorder, 3}};
    for (Item& item : items) linux_add_work_entry(queue, record_item, &item);
    // Adding must only store the entry; the callbacks run inside the completing call below.
    EXPECT_TRUE(recorder.order.empty()); // no worker threads
    linux_complete_all_work(queue);
    EXPECT_EQ(recorder.order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue->completionGoal, 0u);
    EXPECT_EQ(queue->completionCount, 0u);
    // A second completion finds nothing to run: the size stays 3, so finished entries are not
    // replayed when the counters go back to zero.
    linux_complete_all_work(queue);
    EXPECT_EQ(recorder.order.size(), 3u);
}

TEST_F(QueueFixture, AFullQueueRunsItsWaitingWorkBeforeTakingMore)
{
    Recorder recorder;
    // Sized up front because the queue keeps pointers to the elements, and growing the vector
    // would move them.
    std::vector<Item> items(256);
    for (int i = 0; i < 255; ++i)
    {
        items[i] = {&recorder, i};
        linux_add_work_entry(queue, record_item, &items[i]);
    }
    EXPECT_TRUE(recorder.order.empty());
    items[255] = {&recorder, 255};
    // The 256th add finds 255 entries waiting. It runs values 0 to 254 on this thread and then
    // leaves 255 queued, which is why the order ends in 254 until the next completion.
    linux_add_work_entry(queue, record_item, &items[255]);
    ASSERT_EQ(recorder.order.size(), 255u);
    EXPECT_EQ(recorder.order.back(), 254);
    linux_complete_all_work(queue);
    ASSERT_EQ(recorder.order.size(), 256u);
    EXPECT_EQ(recorder.order.back(), 255);
}

namespace
{
// Atomic because two threads may run entries at the same moment; a plain counter could lose
// increments and hide or fake a missed entry.
std::atomic<int> gSpinCount;
void count_item(PlatformWorkQueue*, void*) { gSpinCount.fetch_add(1); }
} // namespace

TEST_F(QueueFixture, SeveralThreadsCompletingTogetherRunEveryEntryOnce)
{
    gSpinCount = 0;
    for (int i = 0; i < 200; ++i) linux_add_work_entry(queue, count_item, nullptr);
    struct Helper
    {
        PlatformWorkQueue* queue;
        std::atomic<int> done{0};
        static void body(OA_MemoryArena*, void* data)
        {
            Helper* helper = (Helper*)data;
            linux_complete_all_work(helper->queue);
            helper->done.store(1);
        }
    };
    Helper helper;
    helper.queue = queue;
    OA_MemoryArena threadArena = {};
    linux_create_thread(&threadArena, Helper::body, &helper);
    // Both threads now drain the same queue. A total of exactly 200 shows that no entry was
    // skipped or taken twice.
    linux_complete_all_work(queue);
    // The helper may still be in its own call; it finds nothing left.
    for (int i = 0; i < 5000 && !helper.done.load(); ++i) linux_sleep(1);
    ASSERT_EQ(helper.done.load(), 1);
    EXPECT_EQ(gSpinCount.load(), 200);
    free_arena(&threadArena);
}

// Records holding pointers or a semaphore sit at their own alignment even
// where the arena's last allocation left an odd position.
TEST(PlatformThreads, TheStartRecordAndTheSemaphoreAreAlignedForWhatTheyHold)
{
    // Leaves the next free byte at 1 past a multiple of 8.
    auto misalign = [](OA_MemoryArena* arena) {
        // With 3 as the remainder of used by 8, pad is 6 and the position moves on to remainder 1.
        // At remainder 1 pad is 0, so 8 bytes are taken instead, which keeps the remainder.
        u64 pad = arena->currentBlock ? (9 - arena->currentBlock->used % 8) % 8 : 1;
        allocate_size_(arena, pad ? pad : 8, align_alloc_info(1));
    };
    OA_MemoryArena arena = {};
    misalign(&arena);
    PlatformWorkQueue queue;
    linux_init_work_queue(&queue, &arena);
    ASSERT_NE(queue.semaphore, nullptr);
    EXPECT_EQ((uintptr_t)queue.semaphore % alignof(sem_t), 0u);

    // Repeated because setting up the queue allocated from the arena and may have left it at an
    // aligned position.
    misalign(&arena);
    static std::atomic<int> ran;
    ran = 0;
    linux_create_thread(&arena, [](OA_MemoryArena*, void*) { ran.store(1); }, nullptr);
    // Takes the start record to be the arena's latest allocation, so it begins its own size before
    // the end of the used bytes.
    uintptr_t start = (uintptr_t)(arena.currentBlock->base + arena.currentBlock->used - sizeof(LinuxThreadStart));
    EXPECT_EQ(start % alignof(LinuxThreadStart), 0u);
    // The thread has read its record once its body ran.
    for (int i = 0; i < 5000 && !ran.load(); ++i) linux_sleep(1);
    ASSERT_EQ(ran.load(), 1);
    free_arena(&arena);
}

namespace
{
struct ThreadSeen
{
    std::atomic<OA_MemoryArena*> arena{nullptr};
    std::atomic<void*> data{nullptr};
    std::atomic<int> done{0};
};
ThreadSeen gSeen;
void thread_body(OA_MemoryArena* arena, void* data)
{
    gSeen.arena = arena;
    gSeen.data = data;
    // Stored last: once the test sees done set, arena and data are already in place.
    gSeen.done = 1;
}
} // namespace

TEST(PlatformThreads, ABodyGetsItsArenaAndDataUnchanged)
{
    OA_MemoryArena arena = {};
    int payload = 7;
    linux_create_thread(&arena, thread_body, &payload);
    for (int i = 0; i < 2000 && !gSeen.done; ++i) linux_sleep(1);
    ASSERT_EQ(gSeen.done.load(), 1);
    EXPECT_EQ(gSeen.arena.load(), &arena);
    EXPECT_EQ(gSeen.data.load(), &payload);
}

TEST(PlatformTime, SleepOfZeroAndTheMillisecondStamp)
{
    u64 before = linux_get_msec_stamp();
    linux_sleep(0);
    u64 between = linux_get_msec_stamp();
    linux_sleep(50);
    u64 after = linux_get_msec_stamp();
    // The stamps are unsigned, so a clock that ran backwards would wrap to a huge difference and
    // fail here.
    EXPECT_LE(between - before, 5u);
    EXPECT_GE(after - between, 50u);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    u64 expected = (u64)now.tv_sec * 1000u + (u64)now.tv_nsec / 1000000u;
    // The clock is read after the stamp, so expected is not below it. A stamp counted from another
    // starting point would miss the one-second window.
    EXPECT_LE(expected - after, 1000u);
}

TEST(PlatformTime, LocalTimeFieldsAtTheEndOfAYear)
{
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ value, so the expected UTC fields hold whatever zone
    // the machine is set to.
    tzset();
    struct Case
    {
        s64 seconds;
        PlatformLocalTime expected;
    };
    // Covers the last second of a year, the epoch itself, and the leap day of a century year.
    // Months and days count from 1 and the year is written in full.
    const Case cases[] = {
        {1798761599, {2026, 12, 31, 23, 59, 59}}, // 2026-12-31 23:59:59
        {0, {1970, 1, 1, 0, 0, 0}},
        {951782400, {2000, 2, 29, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        PlatformLocalTime t = linux_local_time_from(c.seconds);
        EXPECT_EQ(t.year, c.expected.year) << c.seconds;
        EXPECT_EQ(t.month, c.expected.month) << c.seconds;
        EXPECT_EQ(t.day, c.expected.day) << c.seconds;
        EXPECT_EQ(t.hour, c.expected.hour) << c.seconds;
        EXPECT_EQ(t.minute, c.expected.minute) << c.seconds;
        EXPECT_EQ(t.second, c.expected.second) << c.seconds;
    }
}
