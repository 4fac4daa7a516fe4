// The toolkit in the program's real window: xdotool clicks and drags land
// as the X server delivers them, a press and its release often inside one
// frame, and a stand-in application reports what the toolkit made of them.
#include <png.h>
#include <string.h>

#include <sstream>

#include "xvfb_fixture.h"

// SetUp finds the program's window by this title, so it has to match the title the program gives
// its window.
#define PROGRAM_TITLE "ZR5 Control | Orvik Audio"

namespace
{
// One report line of the probe file. Values are looked up by name in the raw text, so the order of
// the fields doesn't matter to numbers().
struct ProbeFrame
{
    std::string line;
    // A plain substring search: callers put spaces into the part to end a word or number, so "
    // clicks 1 " doesn't match "clicks 10".
    bool has(const std::string& part) const { return line.find(part) != std::string::npos; }
    // The numbers after a name: "min 10 20" gives {10, 20}.
    std::vector<int> numbers(const std::string& name, int count) const
    {
        std::vector<int> out;
        // The spaces on both sides keep "min" from matching inside a longer word; the + 2 below
        // skips them both.
        size_t at = line.find(" " + name + " ");
        if (at == std::string::npos) return out;
        std::istringstream in(line.substr(at + name.size() + 2));
        for (int i = 0; i < count; ++i)
        {
            int v;
            // Stops at the first word that isn't a number, so the result can be shorter than
            // count, and it is empty when the name is missing. Callers tell a missing value by the
            // size.
            if (!(in >> v)) break;
            out.push_back(v);
        }
        return out;
    }
};
// RGB pixels, rows top first.
struct RgbImage
{
    int width = 0;
    int height = 0;
    // Three bytes a pixel with no padding between rows: pixel (x, y) starts at (y * width + x) *
    // 3.
    std::vector<unsigned char> pixels;
};

bool read_png(const std::string& path, RgbImage* out)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Set between the two read calls: libpng then converts whatever the file holds to 8-bit RGB,
    // and PNG_IMAGE_SIZE below depends on this format.
    image.format = PNG_FORMAT_RGB;
    out->width = (int)image.width;
    out->height = (int)image.height;
    out->pixels.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr) != 0;
}

bool write_png(const std::string& path, const RgbImage& in)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)in.width;
    image.height = (png_uint_32)in.height;
    image.format = PNG_FORMAT_RGB;
    // The stride of 0 tells libpng that the rows are packed without gaps, as RgbImage keeps them.
    return png_image_write_to_file(&image, path.c_str(), 0, in.pixels.data(), 0, nullptr) != 0;
}

// A part of a window as RGB (a 24-bit TrueColor visual).
RgbImage grab(Display* display, Window window, int x, int y, int width, int height)
{
    RgbImage out;
    XImage* image = XGetImage(display, window, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    // Without an image the result keeps width 0 and no pixels, which the caller has to check.
    if (!image) return out;
    out.width = width;
    out.height = height;
    out.pixels.resize((size_t)width * height * 3);
    for (int py = 0; py < height; ++py)
    {
        for (int px = 0; px < width; ++px)
        {
            unsigned long p = XGetPixel(image, px, py);
            unsigned char* at = &out.pixels[((size_t)py * width + px) * 3];
            // The mask picks the channel and its count of trailing zero bits shifts it down: with
            // mask 0xff0000 the shift is 16, and pixel 0x123456 gives 0x12.
            at[0] = (unsigned char)((p & image->red_mask) >> __builtin_ctzl(image->red_mask));
            at[1] = (unsigned char)((p & image->green_mask) >> __builtin_ctzl(image->green_mask));
            at[2] = (unsigned char)((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
        }
    }
    XDestroyImage(image);
    return out;
}
} // namespace

struct OruiWindowTest : XvfbSuite
{
    xvfb::Child program;
    // The program gets this path through ZR5_PROBE_OUT, and each query below reads the file again
    // from its start.
    std::string probeOut;
    Window window = 0;

    void SetUp() override
    {
        XvfbSuite::SetUp();
        // A fatal failure or skip in the base SetUp only returns from that function, so it must be
        // checked here before going on.
        if (HasFatalFailure() || IsSkipped()) return;
        TEST_NEED_PROGRAM("xdotool");
        probeOut = dataHome + "/probe.txt";
        std::vector<std::string> env = program_environment();
        env.push_back("ZR5_PROBE_OUT=" + probeOut);
        const char* probeDir = getenv("ZR5_PROBE_DIR");
        ASSERT_NE(probeDir, nullptr);
        // Makes the dynamic loader look in the probe directory before the system's default ones.
        env.push_back(std::string("LD_LIBRARY_PATH=") + probeDir);
        ASSERT_TRUE(program.start(program_path(), env));
        window = xvfb::wait_for_window(display, PROGRAM_TITLE, PROGRAM_WAIT_MS);
        ASSERT_NE(window, 0u) << program.output();
        // The window can exist before the first report; the tests read their positions from last()
        // at once and need one to be there.
        ASSERT_TRUE(wait_for([](const ProbeFrame& f) { return f.has(" button "); })) << program.output();
    }

    void TearDown() override
    {
        // TearDown also runs after a SetUp that stopped early, when there may be no program or
        // window to close.
        if (program.pid > 0 && window)
        {
            xvfb::send_delete_window(display, window);
            program.wait_exit(PROGRAM_WAIT_MS);
        }
        XvfbSuite::TearDown();
    }

    std::vector<ProbeFrame> frames() const
    {
        std::vector<ProbeFrame> result;
        std::ifstream file(probeOut);
        std::string line;
        while (std::getline(file, line))
            if (line.rfind("frame ", 0) == 0) result.push_back({line});
        return result;
    }

    ProbeFrame last() const
    {
        std::vector<ProbeFrame> all = frames();
        return all.empty() ? ProbeFrame{} : all.back();
    }

    // Until the program drew `count` more frames (so a move was seen before
    // the press that follows it); generous for a loaded machine.
    bool wait_frames(size_t count, int timeoutMs = PROGRAM_WAIT_MS)
    {
        // Counted from the moment of the call: with 10 frames reported, wait_frames(2) returns
        // once there are 12.
        size_t target = frames().size() + count;
        for (int waited = 0; waited <= timeoutMs; waited += 20)
        {
            if (frames().size() >= target) return true;
            xvfb::nap_ms(20);
        }
        return false;
    }

    // Looks only at the newest frame of each poll, so a state that lasts a few frames can be
    // missed. Predicates should ask for something that stays, such as a counter.
    template <typename F> bool wait_for(F predicate, int timeoutMs = PROGRAM_WAIT_MS)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 20)
        {
            std::vector<ProbeFrame> all = frames();
            if (!all.empty() && predicate(all.back())) return true;
            xvfb::nap_ms(20);
        }
        return false;
    }

    // Runs xdotool against the program's window (coordinates inside it).
    void xdotool(const std::string& args)
    {
        std::string command = test_tool_shell(server->name) + "xdotool " + args;
        // A failure here leaves only this helper; the test itself runs on to its next check.
        ASSERT_EQ(system(command.c_str()), 0) << args;
    }

    // Needs at least two values in p, while numbers() may return fewer.
    std::string at(const std::vector<int>& p) { return std::to_string(p[0]) + " " + std::to_string(p[1]); }
    std::string on_window() { return "mousemove --window " + std::to_string(window) + " "; }
};

TEST_F(OruiWindowTest, ClickOnTheCloseButtonClosesTheWindow)
{
    std::vector<int> close = last().numbers("close", 2);
    ASSERT_EQ(close.size(), 2u) << last().line;
    xdotool(on_window() + at(close));
    ASSERT_TRUE(wait_frames(2)); // the hover root is found in the frame before the press
    xdotool("click 1");
    EXPECT_TRUE(wait_for([](const ProbeFrame& f) { return f.has(" open 0"); })) << last().line;
}

TEST_F(OruiWindowTest, DragOfTheTitleMovesTheWindow)
{
    std::vector<int> title = last().numbers("title", 2);
    std::vector<int> start = last().numbers("min", 2);
    ASSERT_EQ(title.size(), 2u) << last().line;
    xdotool(on_window() + at(title));
    ASSERT_TRUE(wait_frames(2));
    xdotool("mousedown 1");
    ASSERT_TRUE(wait_frames(2));
    for (int step = 1; step <= 4; ++step)
    {
        // Each step is measured from the title's first position, not from where the window has
        // moved since.
        xdotool(on_window() + std::to_string(title[0] + 15 * step) + " " + std::to_string(title[1] + 10 * step));
        ASSERT_TRUE(wait_frames(2));
    }
    xdotool("mouseup 1");
    // The last of the four steps is 4 * 15 = 60 right and 4 * 10 = 40 down.
    std::vector<int> expected = {start[0] + 60, start[1] + 40};
    EXPECT_TRUE(wait_for([&](const ProbeFrame& f) { return f.numbers("min", 2) == expected; })) << last().line;
}

TEST_F(OruiWindowTest, ClicksOnTheButtonAndTheCheckboxCountOnce)
{
    ProbeFrame first = last();
    xdotool(on_window() + at(first.numbers("button", 2)));
    ASSERT_TRUE(wait_frames(2));
    xdotool("click 1");
    EXPECT_TRUE(wait_for([](const ProbeFrame& f) { return f.has(" clicks 1 "); })) << last().line;
    xdotool(on_window() + at(first.numbers("check", 2)));
    ASSERT_TRUE(wait_frames(2));
    xdotool("click 1");
    EXPECT_TRUE(wait_for([](const ProbeFrame& f) { return f.has(" toggles 1 checked 1"); })) << last().line;
    // Gives a click counted twice a few frames to show up before the counters are read again.
    ASSERT_TRUE(wait_frames(3));
    EXPECT_TRUE(last().has(" clicks 1 toggles 1 checked 1")) << last().line;
}

// Labels, a button and a checkbox in the generated font, after a click on
// each, against a stored image: at most 0.1% of the pixels may differ by
// more than 40 in a channel and the mean difference stays below 0.3 (the
// rasteriser's rounding; a text moved by 3 pixels is far outside).
// ZR5_UPDATE_GOLDEN=1 writes the stored image instead.
TEST_F(OruiWindowTest, LooksAsStored)
{
    ProbeFrame first = last();
    xdotool(on_window() + at(first.numbers("button", 2)));
    ASSERT_TRUE(wait_frames(2));
    xdotool("click 1");
    ASSERT_TRUE(wait_for([](const ProbeFrame& f) { return f.has(" clicks 1 "); })) << last().line;
    xdotool(on_window() + at(first.numbers("check", 2)));
    ASSERT_TRUE(wait_frames(2));
    xdotool("click 1");
    ASSERT_TRUE(wait_for([](const ProbeFrame& f) { return f.has(" checked 1"); })) << last().line;
    // Takes the pointer off the checkbox, so that its hover look can fade before the picture.
    xdotool(on_window() + "2 2");
    ASSERT_TRUE(wait_frames(2));

    std::vector<int> min = last().numbers("min", 2);
    ASSERT_EQ(min.size(), 2u);
    // Once the hover and focus fades have ended: two pictures, frames apart,
    // agree.
    RgbImage shot = grab(display, window, min[0], min[1], 400, 240);
    for (int pictures = 0;; ++pictures)
    {
        ASSERT_LT(pictures, 200) << "the window does not stop changing";
        ASSERT_TRUE(wait_frames(2));
        RgbImage again = grab(display, window, min[0], min[1], 400, 240);
        if (again.pixels == shot.pixels) break;
        // Each picture is compared with the one just before it, not with the first.
        shot = again;
    }
    // Two failed grabs are both empty and so compare equal above; this check catches them.
    ASSERT_EQ(shot.width, 400);
    const char* dir = getenv("ZR5_GOLDEN_DIR");
    ASSERT_NE(dir, nullptr);
    std::string path = std::string(dir) + "/orui_controls.png";
    // Only the variable's presence counts, so a value of 0 also writes the image and skips the
    // comparison.
    if (getenv("ZR5_UPDATE_GOLDEN"))
    {
        ASSERT_TRUE(write_png(path, shot));
        return;
    }
    RgbImage stored;
    ASSERT_TRUE(read_png(path, &stored)) << path;
    // The loop below indexes both images by the size of shot, so the sizes must agree first.
    ASSERT_EQ(stored.width, shot.width);
    ASSERT_EQ(stored.height, shot.height);
    size_t differing = 0;
    double total = 0;
    for (size_t i = 0; i < shot.pixels.size(); i += 3)
    {
        int worst = 0;
        for (int c = 0; c < 3; ++c)
        {
            int d = abs((int)shot.pixels[i + c] - (int)stored.pixels[i + c]);
            worst = d > worst ? d : worst;
            total += d;
        }
        // Channel differences of 10, 50 and 5 make one differing pixel and add 65 to the total.
        if (worst > 40) ++differing;
    }
    size_t count = shot.pixels.size() / 3;
    // For 400 x 240 = 96000 pixels the limit is 96.
    EXPECT_LE(differing, count / 1000) << "pixels off: " << differing;
    // The mean is taken over channel values, not pixels: 288000 of them here, so the total must
    // stay below 86400.
    EXPECT_LT(total / (double)shot.pixels.size(), 0.3);
    if (HasFailure() && getenv("ZR5_SHOT_OUT")) write_png(getenv("ZR5_SHOT_OUT"), shot);
}
