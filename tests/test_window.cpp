// The program's window as another X client sees it, its start and end on
// a private Xvfb display, and the OpenGL context of the back-end.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>

#include "linux_simple_opengl.h"
#include "orvik_log.h"
#include "xvfb_fixture.h"

#define PROGRAM_TITLE "ZR5 Control | Orvik Audio"

struct WindowTest : XvfbSuite
{
    // The first instance starts; a second one knocks and ends with status 1,
    // and the first shows its window again.
    void expect_one_instance(const std::vector<std::string>& env)
    {
        xvfb::Child first;
        ASSERT_TRUE(first.start(program_path(), env));
        Window window = xvfb::wait_for_window(display, PROGRAM_TITLE, PROGRAM_WAIT_MS);
        ASSERT_NE(window, 0u) << first.output();

        // The window is found by its title before the program maps it: it is
        // taken down only once it stands, or the program's own map comes after.
        ASSERT_TRUE(xvfb::wait_viewable(display, window, PROGRAM_WAIT_MS)) << first.output();
        XWindowAttributes attributes = {};
        XUnmapWindow(display, window);
        XSync(display, False);
        XGetWindowAttributes(display, window, &attributes);
        ASSERT_EQ(attributes.map_state, IsUnmapped);

        xvfb::Child second;
        ASSERT_TRUE(second.start(program_path(), env));
        EXPECT_EQ(second.wait_exit(PROGRAM_WAIT_MS), 1);
        EXPECT_NE(second.output().find("Application already running"), std::string::npos) << second.output();

        EXPECT_TRUE(xvfb::wait_viewable(display, window, PROGRAM_WAIT_MS)) << "not shown again";
        EXPECT_TRUE(first.running());

        xvfb::send_delete_window(display, window);
        EXPECT_EQ(first.wait_exit(PROGRAM_WAIT_MS), 0);
    }
};

namespace
{
std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    return names;
}
} // namespace

TEST_F(WindowTest, ACloseMessageEndsTheProgramWithStatusZero)
{
    xvfb::Child program;
    ASSERT_TRUE(program.start(program_path(), program_environment()));
    Window window = xvfb::wait_for_window(display, PROGRAM_TITLE, PROGRAM_WAIT_MS);
    ASSERT_NE(window, 0u) << program.output();
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();

    // The first frame made the log file in the user data directory; without
    // a runtime directory the single-instance socket is there too, with the
    // lock file its replacement is made under.
    std::string userDir = dataHome + "/orvik-audio/zr5-control";
    std::vector<std::string> names = files_in(userDir);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].rfind("log_", 0), 0u);
    EXPECT_EQ(names[0].size(), strlen("log_2026-12-19_04-20-15.txt"));
    EXPECT_EQ(names[1], "zr5-control.socket");
    EXPECT_EQ(names[2], "zr5-control.socket.lock");
    struct stat info;
    ASSERT_EQ(lstat((userDir + "/" + names[1]).c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    ASSERT_EQ(lstat((userDir + "/" + names[2]).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(userDir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A logout (SIGHUP), a shutdown or kill (SIGTERM) and Ctrl+C (SIGINT) are
// a close of the window: the program ends with status 0, not the signal's.
TEST_F(WindowTest, AQuitSignalEndsTheProgramWithStatusZero)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
    {
        SCOPED_TRACE(strsignal(signal));
        xvfb::Child program;
        ASSERT_TRUE(program.start(program_path(), program_environment()));
        Window window = xvfb::wait_for_window(display, PROGRAM_TITLE, PROGRAM_WAIT_MS);
        ASSERT_NE(window, 0u) << program.output();
        // Before it shows, start-up ends at once by the signal.
        ASSERT_TRUE(xvfb::wait_viewable(display, window, PROGRAM_WAIT_MS)) << program.output();
        ASSERT_EQ(kill(program.pid, signal), 0);
        EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
    }
}

TEST_F(WindowTest, TheWindowsPropertiesAsAnotherClientSeesThem)
{
    // The icon property is set only where the display knows its atom, as
    // under a window manager; here the test makes it known.
    Atom iconAtom = XInternAtom(display, "_NET_WM_ICON", False);
    // The application asks for 720 x 320 times the display scale on its
    // first frame; at 96 dpi that is the size the window was made with.
    const char dpi[] = "Xft.dpi: 96\n";
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    (const unsigned char*)dpi, (int)sizeof(dpi) - 1);
    XSync(display, False);
    xvfb::Child program;
    ASSERT_TRUE(program.start(program_path(), program_environment()));
    Window window = xvfb::wait_for_window(display, PROGRAM_TITLE, PROGRAM_WAIT_MS);
    ASSERT_NE(window, 0u) << program.output();

    // The name comes first and the class hint last of the window's
    // properties: once the class hint is there, all of them are.
    XClassHint classHint = {};
    bool hasClass = false;
    for (int i = 0; i < 500 && !(hasClass = XGetClassHint(display, window, &classHint)); ++i) xvfb::nap_ms(10);
    ASSERT_TRUE(hasClass);
    EXPECT_STREQ(classHint.res_name, "zr5-control");
    EXPECT_STREQ(classHint.res_class, "zr5-control");
    XFree(classHint.res_name);
    XFree(classHint.res_class);

    XSizeHints hints = {};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(display, window, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_TRUE(hints.flags & USPosition);
    EXPECT_TRUE(hints.flags & USSize);
    EXPECT_EQ(hints.min_width, 720);
    EXPECT_EQ(hints.min_height, 320);

    Atom* protocols = nullptr;
    int count = 0;
    ASSERT_TRUE(XGetWMProtocols(display, window, &protocols, &count));
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(count >= 1 && protocols[0] == deleteWindow);
    if (protocols) XFree(protocols);

    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display, window, iconAtom, 0, 100000, False, XA_CARDINAL, &type, &format, &items,
                                 &remaining, &data),
              Success);
    EXPECT_EQ(type, XA_CARDINAL);
    EXPECT_EQ(format, 32);
    EXPECT_EQ(items, 87306u); // five icons of 16 to 256 pixels with their sizes
    if (data && items >= 2)
    {
        EXPECT_EQ(((long*)data)[0], 16);
        EXPECT_EQ(((long*)data)[1], 16);
    }
    if (data) XFree(data);

    XWindowAttributes attributes = {};
    ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
    EXPECT_EQ(attributes.width, 720);
    EXPECT_EQ(attributes.height, 320);

    // The same through xprop, where it is installed.
    if (test_want_program("xprop"))
    {
        std::string command = test_tool_shell(server->name) + "xprop -id " + std::to_string(window) +
                              " WM_NAME WM_CLASS WM_NORMAL_HINTS WM_PROTOCOLS";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string text;
        char chunk[512];
        while (size_t n = fread(chunk, 1, sizeof(chunk), pipe)) text.append(chunk, n);
        pclose(pipe);
        EXPECT_NE(text.find("WM_NAME(STRING) = \"ZR5 Control | Orvik Audio\""), std::string::npos) << text;
        EXPECT_NE(text.find("WM_CLASS(STRING) = \"zr5-control\", \"zr5-control\""), std::string::npos) << text;
        EXPECT_NE(text.find("program specified minimum size: 720 by 320"), std::string::npos) << text;
        EXPECT_NE(text.find("WM_DELETE_WINDOW"), std::string::npos) << text;
    }

    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0);
}

// Other users' instances hold their names (the bare name all users once
// shared, and the name with another user's id): the first instance of this
// user starts all the same, and its second instance knocks.
TEST_F(WindowTest, ASecondInstanceKnocksAndTheFirstShowsItsWindowAgain)
{
    std::vector<int> others;
    for (const std::string& name : {std::string("zr5-control"), "zr5-control" + std::to_string(getuid() + 1)})
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path + 1, name.data(), name.size());
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        if (bind(fd, (sockaddr*)&address, sizeof(address)) != 0)
        {
            // Held by someone else already: just as good.
            EXPECT_EQ(errno, EADDRINUSE) << name;
            close(fd);
            continue;
        }
        others.push_back(fd);
    }
    struct Closer
    {
        std::vector<int>& fds;
        ~Closer()
        {
            for (int fd : fds) close(fd);
        }
    } closer{others};

    expect_one_instance(program_environment());
}

// Another user's process in the program's network namespace (where the
// abstract names live) holds every name an instance once used, the exact
// one of this user's included, and owns the runtime directory offered: the
// program starts all the same and is still one instance.
TEST_F(WindowTest, NamesAnotherUserBoundFirstInTheNetworkNamespaceDoNotStopTheProgram)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a network namespace of the test's own and a second user";
    int saved = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    // This thread alone moves; the programs it starts are born there.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0);
    struct Back
    {
        int fd;
        ~Back()
        {
            setns(fd, CLONE_NEWNET);
            close(fd);
        }
    } back{saved};
    std::string theirs = dataHome + "/theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    pid_t other = fork();
    if (other == 0)
    {
        close(ready[0]);
        close(hold[1]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        u32 bound = 0;
        for (const std::string& name : {std::string("zr5-control"), "zr5-control" + std::to_string(0),
                                        std::string("zr5-control.socket")})
        {
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            memcpy(address.sun_path + 1, name.data(), name.size());
            int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
            if (bind(fd, (sockaddr*)&address, sizeof(address)) == 0) ++bound;
        }
        char c = (char)bound;
        if (write(ready[1], &c, 1) != 1) _exit(3);
        (void)!read(hold[0], &c, 1); // holds them until the test is done
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char bound = 0;
    ASSERT_EQ(read(ready[0], &bound, 1), 1);
    close(ready[0]);
    EXPECT_EQ(bound, 3);
    std::vector<std::string> env = program_environment();
    env.push_back("XDG_RUNTIME_DIR=" + theirs);
    expect_one_instance(env);
    close(hold[1]);
    waitpid(other, nullptr, 0);
}

TEST_F(WindowTest, WithoutADisplayTheProgramEndsWithStatusOne)
{
    xvfb::Child program;
    ASSERT_TRUE(program.start(program_path(), program_environment(false)));
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 1);
    EXPECT_NE(program.output().find("Unable to open X11 display."), std::string::npos) << program.output();
}

// As under "zr5-control | true": the reader of the output is gone.
TEST_F(WindowTest, AClosedStandardOutputIsAFailedWriteNotTheEnd)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    std::vector<std::string> envStore = program_environment(false);
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program_path();
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    xvfb::Child program;
    program.pid = pid;
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 1) << "the fatal line's own status, not a signal's";
}

TEST_F(WindowTest, TheContextIsCoreAtLeast33AndTheThreeProgramsLink)
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("DISPLAY", server->name.c_str(), 1); // the back-end's sRGB probe opens the default display
    RendererLimits limits = {65536u, 16u, 1u << 20};
    OpenGL* gl = linux_load_renderer(display, nullptr, 0, 0, 720, 320, &limits);
    ASSERT_NE(gl, nullptr);
    ASSERT_NE(gl->window, nullptr);
    ASSERT_NE(gl->window->window, 0u);
    EXPECT_EQ(gl->legacyContext, 0u);
    EXPECT_EQ(gl->textureQueue.nextTextureIndex, 1u);

    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_GE(major * 10 + minor, 33);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);

    RenderCommands* commands = linux_begin_frame(gl, nullptr, 720, 320, 720, 320, 0, 0, 720, 320);
    ASSERT_NE(commands, nullptr);
    EXPECT_EQ(commands->pushBufferAt, commands->pushBufferBase);
    EXPECT_EQ(commands->pushBufferSize, RENDER_PUSH_BUFFER_SIZE);
    EXPECT_EQ(commands->settings.width, 720u);
    linux_end_frame(gl, commands);

    u32 programs[3] = {gl->texturedProgram.common.program, gl->textProgram.common.program, gl->rectProgram.program};
    for (u32 program : programs)
    {
        ASSERT_NE(program, 0u);
        GLint linked = GL_FALSE;
        gl->glGetProgramiv(program, GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
    }
    EXPECT_NE(gl->texturedProgram.common.vertP, -1);
    EXPECT_NE(gl->texturedProgram.transform, -1);
    EXPECT_NE(gl->textProgram.smoothing, -1);
    EXPECT_NE(gl->rectProgram.innerColour, -1);
    EXPECT_NE(gl->rectProgram.cornerRadius, -1);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    // The window's event selection is what the main loop handles.
    XWindowAttributes attributes = {};
    XGetWindowAttributes(display, gl->window->window, &attributes);
    EXPECT_EQ(attributes.your_event_mask & 0x62007F, 0x62007F);
}

TEST(OpenGLTokens, AnExtensionCountsOnlyAsAWholeToken)
{
    EXPECT_EQ(opengl_has_token("GLX_ARB_a GLX_EXT_framebuffer_sRGB\tGLX_b", "GLX_EXT_framebuffer_sRGB"), 1u);
    EXPECT_EQ(opengl_has_token("GLX_EXT_framebuffer_sRGBx GLX_b", "GLX_EXT_framebuffer_sRGB"), 0u);
    EXPECT_EQ(opengl_has_token("xGLX_EXT_framebuffer_sRGB", "GLX_EXT_framebuffer_sRGB"), 0u);
    EXPECT_EQ(opengl_has_token("\n\rGLX_EXT_framebuffer_sRGB\v", "GLX_EXT_framebuffer_sRGB"), 1u);
    EXPECT_EQ(opengl_has_token("", "GLX_EXT_framebuffer_sRGB"), 0u);
    EXPECT_EQ(are_equal("abc", "abc"), 1);
    EXPECT_EQ(are_equal("abc", "abcd"), 0);
}
