// test_display_scale.cpp: the display scale from the resource database and
// from the screen's size, on Xvfb servers of known resolution.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include "linux_orvik.h"
#include "linux_orvik_scale.h"
#include "test_support.h"
#include "xvfb_support.h"

namespace
{

struct DisplayScaleTest : ::testing::Test
{
    // The 144 dpi server's screen alone gives 1.5, the 96 dpi one's 1.0.
    static XvfbServer gServer144;
    static XvfbServer gServer96;

    static void SetUpTestSuite()
    {
        XrmInitialize();
        if (!test_have_program("Xvfb") || !test_have_program("xrdb")) return;
        xvfb_start(&gServer144, "1920x1080x24", "144");
        xvfb_start(&gServer96, "1920x1080x24", "96");
    }
    static void TearDownTestSuite()
    {
        xvfb_stop(&gServer144);
        xvfb_stop(&gServer96);
    }

    void SetUp() override
    {
        TEST_NEED_PROGRAM("Xvfb");
        TEST_NEED_PROGRAM("xrdb");
        ASSERT_GT(gServer144.pid, 0);
        ASSERT_GT(gServer96.pid, 0);
        xvfb_run(gServer144, "xrdb -remove");
        xvfb_run(gServer96, "xrdb -remove");
    }

    static void load_resources(const XvfbServer& server, const char* text)
    {
        ASSERT_EQ(xvfb_run(server, "printf '%%s\\n' '%s' | xrdb -nocpp -load", text), 0) << text;
    }

    static f32 scale_of(const XvfbServer& server) { return linux_get_dpi_scale((char*)server.name.c_str()); }
};

XvfbServer DisplayScaleTest::gServer144;
XvfbServer DisplayScaleTest::gServer96;

TEST_F(DisplayScaleTest, ScreenSizeWithoutResource)
{
    // 1920 x 1080 at 96 dpi is 508 x 286 mm: 96 and the ceiling of 95.9.
    EXPECT_EQ(scale_of(gServer96), 1.0f);
    EXPECT_EQ(scale_of(gServer144), 1.5f);
}

TEST_F(DisplayScaleTest, ResourceTakesPrecedence)
{
    struct Case
    {
        const char* resources;
        f32 expected;
    };
    // On the 144 dpi server, whose screen gives 1.5.
    const Case cases[] = {
        {"Xft.dpi: 96", 1.0f},
        {"Xft.dpi: 192", 2.0f},
        {"Xft.dpi: 120.5", 120.5f / 96.0f}, // no ceiling taken
        {"Xft.dpi: 0x60", 1.0f},            // hexadecimal digits
        {"Xft.dpi: 1.92e2", 2.0f},
        {"Xft.dpi: 192dpi", 2.0f}, // text after the number is ignored
        {"Xft.antialias: 1\nXft.dpi: 48", 0.5f},
        // Without a usable value the screen decides.
        {"Xft.dpi: abc", 1.5f},
        {"Xft.dpi: 0", 1.5f},
        {"Xft.dpi: -96", 1.5f},
        {"Xft.dpi: 1e400", 1.5f}, // infinite
        {"Xft.dpi: 1e39", 1.5f},  // finite as a double, infinite as f32
        {"Xft.dpi:", 1.5f},
        {"Xft.antialias: 1", 1.5f},
    };
    for (const Case& c : cases)
    {
        load_resources(gServer144, c.resources);
        EXPECT_EQ(scale_of(gServer144), c.expected) << c.resources;
    }
}

TEST_F(DisplayScaleTest, EveryCallSeesTheCurrentSetting)
{
    load_resources(gServer96, "Xft.dpi: 192");
    EXPECT_EQ(scale_of(gServer96), 2.0f);
    load_resources(gServer96, "Xft.dpi: 144");
    EXPECT_EQ(scale_of(gServer96), 1.5f);
    xvfb_run(gServer96, "xrdb -remove");
    EXPECT_EQ(scale_of(gServer96), 1.0f);
}

// A display number that no server serves.
static std::string unused_display_name()
{
    for (int n = 4000; n < 5000; ++n)
    {
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (access(socket.c_str(), F_OK) != 0) return ":" + std::to_string(n);
    }
    return ":4999";
}

TEST_F(DisplayScaleTest, FallsBackToTheDefaultDisplayThenToOne)
{
    load_resources(gServer144, "Xft.dpi: 192");
    const char* saved = getenv("DISPLAY");
    std::string previous = saved ? saved : "";
    std::string unused = unused_display_name();

    setenv("DISPLAY", gServer144.name.c_str(), 1);
    EXPECT_EQ(linux_get_dpi_scale((char*)unused.c_str()), 2.0f);
    EXPECT_EQ(linux_get_dpi_scale(nullptr), 2.0f);

    setenv("DISPLAY", unused.c_str(), 1);
    EXPECT_EQ(linux_get_dpi_scale((char*)unused.c_str()), 1.0f);
    unsetenv("DISPLAY");
    EXPECT_EQ(linux_get_dpi_scale(nullptr), 1.0f);

    if (saved) setenv("DISPLAY", previous.c_str(), 1);
}

} // namespace
