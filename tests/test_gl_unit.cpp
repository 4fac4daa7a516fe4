// The OpenGL back-end as its own unit, loaded as the program loads it: its
// copy of the base library takes its blocks from the services it is handed.
#include <dlfcn.h>

#include "linux_simple_opengl.h"
#include "orvik_log.h"
#include "test_support.h"
#include "xvfb_fixture.h"

using GlUnitTest = XvfbSuite;

namespace
{
u32 gAllocations = 0;
PlatformMemoryBlock* counting_allocate(u64 size, u32 flags)
{
    ++gAllocations;
    return linux_memory_allocate(size, flags);
}
} // namespace

TEST_F(GlUnitTest, ALineThatNeedsANewBlockIsWrittenThroughTheBlocksHandedIn)
{
    const char* path = getenv("ZR5_GL_UNIT");
    ASSERT_NE(path, nullptr);
    void* unit = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(unit, nullptr) << dlerror();
    auto setBlocks = (decltype(&linux_set_renderer_blocks))dlsym(unit, "linux_set_renderer_blocks");
    auto load = (decltype(&linux_load_renderer))dlsym(unit, "linux_load_renderer");
    ASSERT_NE(setBlocks, nullptr);
    ASSERT_NE(load, nullptr);

    OA_Logger* logger = create_logger();
    ASSERT_NE(logger, nullptr);
    create_log_group(logger, OA_STR("GLOBAL"), OA_LogLevel_Debug, 0);
    logger->arena.currentBlock->used = logger->arena.currentBlock->size; // the next chunk needs a block

    gAllocations = 0;
    setBlocks(counting_allocate, linux_memory_deallocate);
    RendererLimits limits = {1024, 16, 1 << 20};
    OpenGL* gl = load((_XDisplay*)display, logger, 0, 0, 720, 320, &limits);
    ASSERT_NE(gl, nullptr);
    EXPECT_GT(gAllocations, 0u);

    OA_MemoryArena drainArena = {};
    OA_LogBuffers text = flush_log_to_buffers(logger, &drainArena, 0);
    std::string out((char*)text.out.data, text.out.size);
    EXPECT_NE(out.find("OpenGL: "), std::string::npos) << out;
    free_arena(&drainArena);
}
