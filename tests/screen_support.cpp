// screen_support.cpp: the headless screen driver of screen_support.h.
#include "screen_support.h"

#include <string.h>

#include "linux_font_data.h"
#include "oaff_builder.h"
#include "orui_harness.h"

namespace
{
// Render arrays for the frame's render group, shared by the harnesses of
// one test process (one harness at a time).
TestCommands& screen_render_arrays()
{
    // Built on the first call and kept until the process ends, so the array pointers the
    // constructor copies out of it outlive the harness that holds them.
    static TestCommands arrays(720, 320);
    return arrays;
}

// Half open: the min edges belong to the rect, the max edges do not. With x from 0 to 10, x = 0 is
// inside and x = 10 is not, so a point on the edge two neighbours share lies in one of them only,
// and an empty rect holds nothing.
bool screen_inside(OA_Rectangle2 r, v2 p) { return p.x >= r.min.x && p.y >= r.min.y && p.x < r.max.x && p.y < r.max.y; }
f32 screen_area(OA_Rectangle2 r) { return (r.max.x - r.min.x) * (r.max.y - r.min.y); }
} // namespace

ScreenHarness::ScreenHarness(f32 displayScale, f32 uiScale)
{
    // Two pointers to one queue: upload_to() may turn `queue` elsewhere, while ownQueue still
    // names the one to delete.
    queue = ownQueue = new TextureQueue();
    // Sized once, before its address is taken: the queue keeps a raw pointer into this vector,
    // which a later resize could leave dangling.
    transfer.resize(OA_MEGABYTES(16));
    queue->nextTextureIndex = 1;
    queue->transferMemoryCount = (u32)transfer.size();
    queue->transferMemory = transfer.data();
    h.memory.renderer = (OpenGL*)queue;
    blob = FontBlob{OA_STR("font"), OA_Buffer{gInterfaceFontBlobSize, (u8*)gInterfaceFontBlob}};
    h.memory.platform.fontBlobs = &blob;
    h.memory.platform.fontBlobCount = 1;

    // Only pointers and capacities are copied, so the memory stays the shared arrays' and a frame
    // overwrites what an earlier one left there.
    RenderCommands& arrays = screen_render_arrays().commands;
    RenderCommands& c = h.commands;
    c.pushBufferSize = arrays.pushBufferSize;
    c.pushBufferBase = arrays.pushBufferBase;
    c.pushBufferAt = arrays.pushBufferBase;
    c.maxVertexCount = arrays.maxVertexCount;
    c.vertices = arrays.vertices;
    c.maxIndexCount = arrays.maxIndexCount;
    c.indices = arrays.indices;
    c.maxVertexTextureCount = arrays.maxVertexTextureCount;
    c.textures = arrays.textures;
    c.displayScale = displayScale;
    c.uiScale = uiScale;
    c.settings.width = width;
    c.settings.height = height;
    // Far outside the window, so the first frame has no control under the pointer: at 720 x 320
    // the pixel is (-9640, -9840).
    move(point_at(v2{-1e4f, -1e4f}));
}

ScreenHarness::~ScreenHarness()
{
    // The application's state goes with the harness; the queue after it.
    h.memory.renderer = nullptr;
    // A queue given to upload_to() is not freed here, it stays its back-end's. The member h is
    // destroyed after this body runs, which is why its renderer pointer is cleared before the
    // delete.
    delete ownQueue;
}

void ScreenHarness::upload_to(TextureQueue* backend)
{
    // From here on `queue` differs from ownQueue, and frame() no longer empties it: taking the
    // uploads is up to the back-end.
    queue = backend;
    h.memory.renderer = (OpenGL*)backend;
}

void ScreenHarness::clear_edges()
{
    AppInput& in = h.input;
    // isDown is left as it is: a button or key pressed in one frame counts as held in the next
    // ones until something writes 0 to it.
    for (ButtonState& b : in.mouseButtons) b.pressed = b.released = b.transitions = 0;
    for (ButtonState& k : in.keys) k.pressed = k.released = k.transitions = 0;
    in.wheel = 0;
    in.text = OA_String{};
    in.eventCount = 0;
}

// The order matters: the caller has set the input, the application draws with it, the edges are
// dropped, the window takes its new size, and present() comes last. Buffers are rewound at the
// start and not at the end, so h.commands still holds the finished frame when present() reads it.
void ScreenHarness::frame()
{
    // The back-end takes the uploads and empties the push buffer (a real
    // one took them at its last frame).
    if (queue == ownQueue)
    {
        queue->opCount = 0;
        queue->transferMemoryFirstUsed = queue->transferMemoryLastUsed;
    }
    h.commands.pushBufferAt = h.commands.pushBufferBase;
    h.commands.vertexCount = h.commands.indexCount = h.commands.textureCount = 0;
    h.commands.settings.width = width;
    h.commands.settings.height = height;
    // A request is whatever the frame writes over the zeros.
    h.commands.requestedWindowWidth = 0;
    h.commands.requestedWindowHeight = 0;
    h.frame(dt);
    // Kept before the size changes below: point_at() must convert with the size the records were
    // laid out for.
    drawnWidth = width;
    drawnHeight = height;
    clear_edges();
    if (h.commands.requestedWindowWidth || h.commands.requestedWindowHeight)
    {
        // The request is recorded as asked, before the cut to the screen: with screenHeight 600, a
        // request of 720 x 820 is listed as such while the window becomes 720 x 600.
        sizeRequests.push_back({h.commands.requestedWindowWidth, h.commands.requestedWindowHeight});
        // The pointer stays where it is on the screen: its clip position
        // follows the new size.
        v2 pixel = h.input.mousePosition;
        width = h.commands.requestedWindowWidth;
        height = h.commands.requestedWindowHeight;
        if (screenWidth && width > screenWidth) width = screenWidth;
        if (screenHeight && height > screenHeight) height = screenHeight;
        // Clip positions run from -1 at the left or top edge to 1 at the right or bottom. Pixel
        // 360 is 0 in a window 720 wide and -0.5 once it is 1440 wide.
        h.input.mouseClipPosition = v2{pixel.x / ((f32)width * 0.5f) - 1.0f, pixel.y / ((f32)height * 0.5f) - 1.0f};
    }
    if (present) present();
}

void ScreenHarness::sync(u32 speakers)
{
    // The application's state is null until a frame has run, and the handler lives in it.
    if (!h.app()) frame();
    Zr5MidiHandler* handler = &h.app()->midiHandler;
    handler->manager.speakerCount.store(speakers);
    // The records as they are stand for the loudspeakers' reports.
    for (u32 k = 0; k < ZR5_SPEAKER_RECORDS; k++)
    {
        handler->guard[k] = Zr5SpeakerGuard{};
        handler->guard[k].loggedLower = ZR5_GUARD_NOTHING_SAID;
    }
    // Bounded, so a sync that never completes ends in the failed expectation below instead of a
    // hang.
    for (int i = 0; i < 10 && h.app()->syncState != SyncState_Synced; ++i)
    {
        frame();
        // No speaker thread here: the sync it was asked for ends at once.
        handler->syncInProgress.store(0);
    }
    EXPECT_EQ(h.app()->syncState, (u32)SyncState_Synced);
    frame(); // the first frame without the popup
}

void ScreenHarness::settle()
{
    // At least two frames run, since a quiet first one does not count as settled. A frame is quiet
    // when it adds no entry to sizeRequests, so asking for the present size again counts as a
    // change. Requests in frame 0 alone return after frame 1.
    for (int i = 0; i < 10; ++i)
    {
        size_t before = sizeRequests.size();
        frame();
        if (sizeRequests.size() == before && i > 0) return;
    }
    ADD_FAILURE() << "the window size does not settle";
}

void ScreenHarness::frames(int count)
{
    for (int i = 0; i < count; ++i) frame();
}

std::vector<ScreenItem> ScreenHarness::items()
{
    std::vector<ScreenItem> found;
    OruiState* state = ui();
    // Carried from record to record: a Clip record holds for what is walked after it, until the
    // next Clip record.
    OA_Rectangle2 clip = ORUI_UNCLIPPED;
    for (u32 offset : orui_walk(state))
    {
        OruiCommand header;
        // Copied out instead of cast, which reads correctly whatever the alignment of the record's
        // offset.
        memcpy(&header, state->commandList + offset, sizeof(header));
        if (header.type == OruiCommand_Clip)
        {
            OruiClipCommand c;
            memcpy(&c, state->commandList + offset, sizeof(c));
            clip = c.rect;
        }
        else if (header.type == OruiCommand_Text)
        {
            OruiTextCommand t;
            memcpy(&t, state->commandList + offset, sizeof(t));
            std::string text = orui_record_text(state, offset);
            // Points into `text` without a copy, so `text` must outlive the call. text_op() is
            // called here for the bounds it returns, with null as its first argument.
            OA_String s = {(u32)text.size(), (u8*)text.data()};
            OA_Rectangle2 bounds = text_op(nullptr, t.font, v3{t.position.x, t.position.y, 0.0f}, s, 1, t.colour,
                                           t.xAxis, t.yAxis);
            found.push_back({OruiCommand_Text, text, 0, bounds, clip});
        }
        else if (header.type == OruiCommand_Icon)
        {
            OruiIconCommand icon;
            memcpy(&icon, state->commandList + offset, sizeof(icon));
            found.push_back({OruiCommand_Icon, std::string(), icon.kind, icon.rect, clip});
        }
    }
    return found;
}

std::vector<std::string> ScreenHarness::texts()
{
    // Drawing order and duplicates are kept: callers count equal texts to reach the last one
    // drawn.
    std::vector<std::string> all;
    for (ScreenItem& item : items())
        if (item.type == OruiCommand_Text) all.push_back(item.text);
    return all;
}

bool ScreenHarness::shows(const std::string& text)
{
    for (const std::string& t : texts())
        if (t == text) return true;
    return false;
}

// Toolkit coordinates have their origin in the window's centre: at 720 x 320, (0, 0) becomes pixel
// (360, 160). The result always counts as found, even outside the window, and x and y drop the
// fraction.
ScreenPoint ScreenHarness::point_at(v2 p)
{
    ScreenPoint point;
    point.found = true;
    point.rect = OA_Rectangle2{p, p};
    point.at = p;
    // Found in what the last frame drew: at the size it drew at.
    point.pixel = v2{p.x + (f32)drawnWidth * 0.5f, p.y + (f32)drawnHeight * 0.5f};
    point.x = (int)point.pixel.x;
    point.y = (int)point.pixel.y;
    return point;
}

ScreenPoint ScreenHarness::text_point(const std::string& text, int nth)
{
    for (const ScreenItem& item : items())
    {
        // The countdown comes last in the condition, so only matching texts use it up. With nth =
        // 1 the first match is skipped and lowers it to 0, and the second is taken.
        if (item.type != OruiCommand_Text || item.text != text || nth-- > 0) continue;
        ScreenPoint p =
            point_at(v2{0.5f * (item.rect.min.x + item.rect.max.x), 0.5f * (item.rect.min.y + item.rect.max.y)});
        p.rect = item.rect;
        return p;
    }
    return ScreenPoint{};
}

void ScreenHarness::sync_ring(u32 n)
{
    if (!h.app()) frame();
    Zr5Speaker* speakers = app()->midiHandler.manager.speakers;
    // Records 1 to Zr5_MaxSpeakers are the ring's positions, and those above n are marked absent
    // in case an earlier call had set them. Record 0 is set apart below.
    for (u32 k = 1; k <= Zr5_MaxSpeakers; ++k)
    {
        speakers[k].present = k <= n ? 1 : 0;
        speakers[k].source = 0x20;
        speakers[k].firmware = 0x18;
    }
    for (SpeakerSection sec : {SpeakerSection_Front, SpeakerSection_Rear, SpeakerSection_Surround})
    {
        // 0 means a ring of n has no such section. Otherwise the pair is b and b + 1, and the
        // second gets the right switch: b = 1 marks record 2.
        u8 b = zr5_section_first(n, sec);
        if (b) speakers[b + 1].source = 0x20 | Zr5Source_RightSwitch;
    }
    speakers[0].source = 0x20;
    // Last, because the frames it runs work on the records set above.
    sync(n);
}

void ScreenHarness::open_settings()
{
    // Alt+O toggles the panel, so one already open is closed first. The window settles in between,
    // and the opening then makes its own size request.
    if (app()->settingsOpen == 1)
    {
        key('o', KeyModifier_LeftAlt);
        settle();
    }
    key('o', KeyModifier_LeftAlt);
    settle();
}

// The offsets of the drawn records in walk order, each with the number of
// the root segment it lies in (a jump starts a new one).
static std::vector<std::pair<u32, u32>> screen_walk_segments(OruiState* state)
{
    std::vector<std::pair<u32, u32>> visited;
    u8* base = state->commandList;
    u8* end = base + state->commandListIndex;
    u8* at = base;
    u32 segment = 0;
    // The step limit ends a walk whose jumps lead back in a circle.
    for (u32 steps = 0; at < end && steps < 100000; ++steps)
    {
        OruiCommand header;
        memcpy(&header, at, sizeof(header));
        // A size below the header's would leave the walk standing still or inside a record, and
        // one past the end would read beyond the list: either stops it with what was found so far.
        if (header.size < sizeof(OruiCommand) || at + header.size > end) break;
        if (header.type == OruiCommand_Jump)
        {
            u8* destination = (u8*)orui_get_jump((OruiCommand*)at);
            if (!destination || destination < base || destination > end) break;
            // Jump records themselves are not listed, they only raise the number.
            ++segment;
            at = destination;
            continue;
        }
        visited.push_back({(u32)(at - base), segment});
        at += header.size;
    }
    return visited;
}

// The smallest filled rect of the same root, drawn before the record at
// `limit`, that holds p: a control under a popup never counts.
static bool screen_control_rect(OruiState* state, u32 limit, v2 p, OA_Rectangle2* out)
{
    std::vector<std::pair<u32, u32>> walk = screen_walk_segments(state);
    u32 segment = 0;
    for (auto& record : walk)
        if (record.first == limit) segment = record.second;
    bool found = false;
    for (auto& record : walk)
    {
        u32 offset = record.first;
        // Rects from here on are drawn over the record, not behind it.
        if (offset == limit) break;
        if (record.second != segment) continue;
        OruiCommand header;
        memcpy(&header, state->commandList + offset, sizeof(header));
        if (header.type != OruiCommand_Rect) continue;
        OruiRectCommand r;
        memcpy(&r, state->commandList + offset, sizeof(r));
        if ((r.flags & OruiRect_Outline) || !screen_inside(r.rect, p)) continue;
        // Of a panel of 300 x 200 and a button of 80 x 24 inside it, the button wins with 1920
        // against 60000. On equal areas the first drawn stays. Without any match *out is not
        // written, which screen_find() relies on.
        if (!found || screen_area(r.rect) < screen_area(*out))
        {
            *out = r.rect;
            found = true;
        }
    }
    return found;
}

static ScreenPoint screen_find(ScreenHarness* s, bool icon, const std::string& text, u32 kind, int nth)
{
    OruiState* state = s->ui();
    int seen = 0;
    for (u32 offset : orui_walk(state))
    {
        OruiCommand header;
        memcpy(&header, state->commandList + offset, sizeof(header));
        OA_Rectangle2 bounds;
        if (!icon && header.type == OruiCommand_Text)
        {
            if (orui_record_text(state, offset) != text) continue;
            OruiTextCommand t;
            memcpy(&t, state->commandList + offset, sizeof(t));
            OA_String str = {(u32)text.size(), (u8*)text.data()};
            bounds = text_op(nullptr, t.font, v3{t.position.x, t.position.y, 0.0f}, str, 1, t.colour, t.xAxis, t.yAxis);
        }
        else if (icon && header.type == OruiCommand_Icon)
        {
            OruiIconCommand c;
            memcpy(&c, state->commandList + offset, sizeof(c));
            if (c.kind != kind) continue;
            bounds = c.rect;
        }
        else
            continue;
        // Counts matches only, since other records have left the loop body by now. nth = 0 takes
        // the first.
        if (seen++ != nth) continue;
        v2 centre = {(bounds.min.x + bounds.max.x) * 0.5f, (bounds.min.y + bounds.max.y) * 0.5f};
        // Starts as the record's own bounds, which remain when no filled rect holds its centre.
        // The result of the call below can therefore be ignored.
        OA_Rectangle2 control = bounds;
        screen_control_rect(state, offset, centre, &control);
        // Aims at the control's centre, not the label's, which may sit at one side of it.
        ScreenPoint p = s->point_at(v2{(control.min.x + control.max.x) * 0.5f, (control.min.y + control.max.y) * 0.5f});
        p.rect = control;
        return p;
    }
    return ScreenPoint{};
}

ScreenPoint ScreenHarness::find(const std::string& text, int nth) { return screen_find(this, false, text, 0, nth); }
ScreenPoint ScreenHarness::find_icon(u32 kind, int nth) { return screen_find(this, true, std::string(), kind, nth); }

void ScreenHarness::move(const ScreenPoint& p)
{
    // A point not found fails the test but does not stop it: the pointer still goes to p.pixel,
    // which is (0, 0) in a default ScreenPoint.
    EXPECT_TRUE(p.found) << "no such control on the screen";
    h.input.mousePosition = p.pixel;
    h.input.mouseClipPosition = v2{p.pixel.x / ((f32)width * 0.5f) - 1.0f, p.pixel.y / ((f32)height * 0.5f) - 1.0f};
}

void ScreenHarness::arrive(const ScreenPoint& p)
{
    v2 before = h.input.mouseClipPosition;
    move(p);
    // No frame is spent when the pointer is already there. double_click() needs this: its second
    // click adds no arrival frame, so the two releases lie exactly two frames apart.
    if (before.x != h.input.mouseClipPosition.x || before.y != h.input.mouseClipPosition.y) frame();
}

void ScreenHarness::hover(const ScreenPoint& p, int frameCount)
{
    move(p);
    frames(frameCount);
}

// The pointer arrives a frame before the button, as with a real pointer:
// the toolkit finds the window under it from the previous frame.
void ScreenHarness::click(const ScreenPoint& p)
{
    arrive(p);
    ButtonState& left = h.input.mouseButtons[MouseButton_Left];
    // Down and up within one frame: the button ends up, released, after two transitions.
    left = ButtonState{0, 0, 1, 2};
    frame();
}

void ScreenHarness::double_click(const ScreenPoint& p)
{
    click(p);
    frame();
    click(p);
}

void ScreenHarness::press(const ScreenPoint& p)
{
    arrive(p);
    h.input.mouseButtons[MouseButton_Left] = ButtonState{1, 1, 0, 1};
    frame();
}

void ScreenHarness::hold(int frameCount)
{
    for (int i = 0; i < frameCount; ++i)
    {
        // Written anew for each frame, so hold() also works without a press() before it.
        h.input.mouseButtons[MouseButton_Left].isDown = 1;
        frame();
    }
}

void ScreenHarness::release()
{
    h.input.mouseButtons[MouseButton_Left] = ButtonState{0, 0, 1, 1};
    frame();
}

void ScreenHarness::drag(const ScreenPoint& from, const ScreenPoint& to, int steps)
{
    press(from);
    for (int i = 1; i <= steps; ++i)
    {
        // Runs from 1/steps to 1, so the last step lands on `to`: from x = 100 to 180 in 8 steps
        // the pointer visits 110, 120 and so on to 180. With steps = 0 the button is pressed and
        // released in place.
        f32 t = (f32)i / (f32)steps;
        // Copied from `from` to keep its found flag, which move() checks. Only the pixel is
        // changed, and move() reads nothing else.
        ScreenPoint step = from;
        step.pixel = v2{from.pixel.x + (to.pixel.x - from.pixel.x) * t, from.pixel.y + (to.pixel.y - from.pixel.y) * t};
        move(step);
        hold(1);
    }
    release();
}

void ScreenHarness::key(u32 key, u32 modifiers)
{
    h.input.modifiers = modifiers;
    h.input.keys[key] = ButtonState{0, 0, 1, 2};
    frame();
    // clear_edges() leaves the modifiers alone, so they are reset here or they would hold for
    // later actions.
    h.input.modifiers = 0;
}

void ScreenHarness::hold_key(u32 key, u32 modifiers, int frameCount)
{
    h.input.modifiers = modifiers;
    h.input.keys[key] = ButtonState{1, 1, 0, 1};
    frame();
    // The press counts as the first of frameCount: 5 gives one press, four repeats and then the
    // release, six frames in all. A count below 1 still presses for one frame.
    for (int i = 1; i < frameCount; ++i)
    {
        // The platform's auto-repeat: two transitions, the key still down.
        h.input.keys[key] = ButtonState{1, 0, 0, 2};
        frame();
    }
    h.input.keys[key] = ButtonState{0, 0, 1, 1};
    frame();
    h.input.modifiers = 0;
}

void ScreenHarness::type(const std::string& text)
{
    // Longer text is cut without a failure at APP_INPUT_TEXT_MAX bytes, not characters. The
    // terminator goes after them, so the buffer needs one byte more than that limit.
    size_t size = text.size() < APP_INPUT_TEXT_MAX ? text.size() : APP_INPUT_TEXT_MAX;
    memcpy(h.input.textBuffer, text.data(), size);
    h.input.textBuffer[size] = 0;
    h.input.text = OA_String{(u32)size, h.input.textBuffer};
    frame();
}
