// Reference images of the text box and the file dialogs' own windows: each
// scene drawn by a stand-in application through the real OpenGL back-end
// under Xvfb on Mesa, read back from the window and compared with a stored
// PNG, the blinking caret masked. ZR5_WRITE_REFERENCES=1 writes the images
// instead (tests/fixtures/orui/<scene>.png).
#include <png.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "orvik_types.h"
#include "xvfb_fixture.h"

#define PROGRAM_TITLE "ZR5 Control | Orvik Audio"

namespace
{
struct Image
{
    u32 width = 0, height = 0;
    std::vector<u8> rgb;
};

bool read_png(const std::string& path, Image* image)
{
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_RGB;
    image->width = png.width;
    image->height = png.height;
    image->rgb.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr) != 0;
}

bool write_png(const std::string& path, const Image& image)
{
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr) != 0;
}

struct ProbeFrame
{
    std::string line;
    std::vector<int> numbers(const std::string& name, int count) const
    {
        std::vector<int> out;
        size_t at = line.find(" " + name + " ");
        if (at == std::string::npos) return out;
        std::istringstream in(line.substr(at + name.size() + 2));
        for (int i = 0; i < count; ++i)
        {
            int v;
            if (!(in >> v)) break;
            out.push_back(v);
        }
        return out;
    }
};
} // namespace

struct PictureTest : XvfbSuite
{
    xvfb::Child program;
    std::string probeOut;
    std::string listDir;
    Window window = 0;

    void start(const std::string& scene)
    {
        TEST_NEED_PROGRAM("xdotool");
        probeOut = dataHome + "/probe.txt";
        std::vector<std::string> env = program_environment();
        env.push_back("ZR5_PROBE_OUT=" + probeOut);
        env.push_back("ZR5_PROBE_SCENE=" + scene);
        const char* probeDir = getenv("ZR5_PROBE_DIR");
        ASSERT_NE(probeDir, nullptr);
        env.push_back(std::string("LD_LIBRARY_PATH=") + probeDir);
        if (scene != "textbox")
        {
            // Beside the program, so that the path shows the same relative text on every run.
            std::string program = program_path();
            listDir = program.substr(0, program.rfind('/')) + "/orui_pictures_" + scene;
            system(("rm -rf '" + listDir + "'").c_str());
            ASSERT_EQ(mkdir(listDir.c_str(), 0700), 0);
            ASSERT_EQ(mkdir((listDir + "/presets").c_str(), 0700), 0);
            for (const char* name : {"a.zr5", "b.txt", "notes.zr5"}) std::ofstream(listDir + "/" + name) << "x";
            env.push_back("ZR5_PROBE_LIST=" + listDir);
        }
        ASSERT_TRUE(program.start(program_path(), env));
        window = xvfb::wait_for_window(display, PROGRAM_TITLE, PROGRAM_WAIT_MS);
        ASSERT_NE(window, 0u) << program.output();
        ASSERT_TRUE(wait_for([](const ProbeFrame& f) { return f.line.size() > 6; })) << program.output();
    }

    void TearDown() override
    {
        if (program.pid > 0 && window)
        {
            xvfb::send_delete_window(display, window);
            program.wait_exit(PROGRAM_WAIT_MS);
        }
        if (!listDir.empty()) system(("rm -rf '" + listDir + "'").c_str());
        XvfbSuite::TearDown();
    }

    ProbeFrame last() const
    {
        std::ifstream file(probeOut);
        std::string line, frame;
        while (std::getline(file, line))
            if (line.rfind("frame", 0) == 0) frame = line;
        return ProbeFrame{frame};
    }
    template <typename F> bool wait_for(F predicate, int timeoutMs = PROGRAM_WAIT_MS)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 20)
        {
            if (predicate(last())) return true;
            xvfb::nap_ms(20);
        }
        return false;
    }
    u64 frame_number() const
    {
        std::istringstream in(last().line.substr(std::min<size_t>(last().line.size(), 5)));
        u64 n = 0;
        in >> n;
        return n;
    }
    // Waits until the program drew two more frames: the one it described
    // last is then on the window, whatever the machine's load.
    void wait_drawn()
    {
        u64 now = frame_number();
        EXPECT_TRUE(wait_for([&](const ProbeFrame&) { return frame_number() >= now + 2; }, 20000)) << last().line;
    }
    void xdotool(const std::string& args)
    {
        ASSERT_EQ(system((test_tool_shell(server->name) + "xdotool " + args).c_str()), 0) << args;
    }
    // Moves the pointer there and waits for a frame that saw it there: a
    // press counts only over the window the frame before it hovered, and on
    // a busy machine the program's first frame alone can take seconds.
    void move_to(const std::vector<int>& p)
    {
        ASSERT_EQ(p.size(), 2u) << last().line;
        xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(p[0]) + " " +
                std::to_string(p[1]));
        EXPECT_TRUE(wait_for([&](const ProbeFrame& f) { return f.numbers("mouse", 2) == p; }, 20000)) << last().line;
    }
    void click_on(const std::vector<int>& p)
    {
        move_to(p);
        if (HasFatalFailure()) return;
        xdotool("click 1");
    }

    // The window's picture once the hover and focus fades have ended: two
    // pictures, frames apart, agree.
    Image still()
    {
        wait_drawn();
        Image shot = grab();
        for (int pictures = 0; pictures < 200; ++pictures)
        {
            wait_drawn();
            Image again = grab();
            if (again.rgb == shot.rgb) return shot;
            shot = again;
        }
        ADD_FAILURE() << "the window does not stop changing";
        return shot;
    }
    Image grab()
    {
        XWindowAttributes attributes = {};
        XGetWindowAttributes(display, window, &attributes);
        Image image;
        image.width = (u32)attributes.width;
        image.height = (u32)attributes.height;
        image.rgb.resize((size_t)image.width * image.height * 3);
        XImage* x = XGetImage(display, window, 0, 0, image.width, image.height, AllPlanes, ZPixmap);
        if (!x) return Image{};
        for (u32 y = 0; y < image.height; ++y)
            for (u32 i = 0; i < image.width; ++i)
            {
                unsigned long p = XGetPixel(x, (int)i, (int)y);
                u8* out = &image.rgb[((size_t)y * image.width + i) * 3];
                out[0] = (u8)((p >> 16) & 255);
                out[1] = (u8)((p >> 8) & 255);
                out[2] = (u8)(p & 255);
            }
        XDestroyImage(x);
        return image;
    }

    // Pixels differing by more than 24 in a channel, outside the masked
    // columns [maskX0, maskX1); at most a handful are allowed.
    void compare(const std::string& scene, Image got, int maskX0 = -1, int maskX1 = -1)
    {
        ASSERT_GT(got.width, 0u);
        for (u32 y = 0; y < got.height; ++y)
            for (int x = std::max(maskX0, 0); x < maskX1 && x < (int)got.width; ++x)
                memset(&got.rgb[((size_t)y * got.width + x) * 3], 0, 3);
        const char* fixtures = getenv("ZR5_FIXTURES");
        ASSERT_NE(fixtures, nullptr);
        std::string path = std::string(fixtures) + "/orui/" + scene + ".png";
        if (getenv("ZR5_WRITE_REFERENCES"))
        {
            mkdir((std::string(fixtures) + "/orui").c_str(), 0755);
            ASSERT_TRUE(write_png(path, got)) << path;
            return;
        }
        Image want;
        ASSERT_TRUE(read_png(path, &want)) << path;
        ASSERT_EQ(want.width, got.width);
        ASSERT_EQ(want.height, got.height);
        u32 differing = 0;
        for (size_t i = 0; i < want.rgb.size(); i += 3)
        {
            int e = std::max({abs(want.rgb[i] - got.rgb[i]), abs(want.rgb[i + 1] - got.rgb[i + 1]),
                              abs(want.rgb[i + 2] - got.rgb[i + 2])});
            if (e > 24) ++differing;
        }
        EXPECT_LE(differing, 20u) << scene << ": " << differing << " pixels differ";
        if (differing > 20) write_png(dataHome + "/../" + scene + "-got.png", got);
    }
};

TEST_F(PictureTest, TextBoxWithASelection)
{
    start("textbox");
    if (HasFatalFailure()) return;
    click_on(last().numbers("box", 2));
    ASSERT_TRUE(wait_for([](const ProbeFrame& f) { return f.line.find(" focus 1") != std::string::npos; }));
    // A frame between the keys: the program reads the modifiers once a
    // frame, and keys that come within one frame count in the box's order,
    // not in the order they were typed.
    xdotool("key End");
    wait_drawn();
    std::vector<int> end = last().numbers("caret", 2);
    ASSERT_EQ(end.size(), 2u);
    xdotool("keydown shift+ctrl");
    wait_drawn();
    xdotool("key Left");
    EXPECT_TRUE(wait_for([&](const ProbeFrame& f) { return f.numbers("caret", 2) < end; }, 20000)) << last().line;
    xdotool("keyup shift+ctrl");
    if (HasFailure()) return;
    wait_drawn();
    std::vector<int> caret = last().numbers("caret", 2);
    ASSERT_EQ(caret.size(), 2u);
    compare("textbox_selection", grab(), caret[0] - 3, caret[0] + 4);
}

TEST_F(PictureTest, OwnOpenWindow)
{
    start("open");
    if (HasFatalFailure()) return;
    click_on(last().numbers("field", 2));
    ASSERT_TRUE(wait_for([](const ProbeFrame& f) { return f.line.find(" open 1") != std::string::npos; }));
    move_to({2, 2}); // off every control
    compare("open_window", still());
}

TEST_F(PictureTest, OwnSaveWindow)
{
    start("save");
    if (HasFatalFailure()) return;
    click_on(last().numbers("field", 2));
    ASSERT_TRUE(wait_for([](const ProbeFrame& f) { return f.line.find(" open 1") != std::string::npos; }));
    move_to({2, 2});
    compare("save_window", still());
}
