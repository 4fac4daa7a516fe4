// Colour functions: the derived shades, the HSV conversions and their round
// trips, clamping, alpha.
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "orvik_log.h"
#include "orvik_vectors.h"
#include "test_support.h"

// Compares the colour components within a tolerance but alpha exactly, since the functions must
// hand alpha through without computing on it.
static void expect_colour(v4 got, v4 want, const char* what)
{
    // The table's results are rounded to six decimals: 0.266667 stands for 0.2666..., an error of
    // about 3.3e-7 before any float rounding.
    const f32 tolerance = 1.5e-6f;
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
    EXPECT_EQ(got.w, want.w) << what;
}

TEST(Colour, DerivedShades)
{
    enum Function
    {
        // Adds the amount to the largest component, clamped to [0, 1], and scales the others with
        // it. For (0.2, 0.4, 0.6) by 0.2 the largest goes from 0.6 to 0.8, a factor of 4/3, which
        // gives (0.2667, 0.5333, 0.8).
        Lighten,
        // Moves the value away from its own end: 0.39 rises by 0.1 to 0.49, while 0.4 falls to
        // 0.3. Saturation goes up by 0.05 as well, so grey 0.5 becomes 0.4 with the other two
        // components at 0.4 * 0.95 = 0.38.
        Accent,
        // Moves the value as Accent does but drops the saturation: (0.2, 0.4, 0.6) by 0.1 has
        // value 0.6, which falls to 0.5 in all three components.
        Grayscale
    };
    struct
    {
        Function function;
        v4 colour;
        f32 amount;
        v4 result;
    } cases[] = {
        {Lighten, {1, 0, 0, 1}, 0.2f, {1, 0, 0, 1}},
        {Lighten, {1, 0, 0, 1}, -0.3f, {0.7f, 0, 0, 1}},
        {Lighten, {0.2f, 0.4f, 0.6f, 0.5f}, 0.2f, {0.266667f, 0.533333f, 0.8f, 0.5f}},
        {Lighten, {0, 0, 0, 1}, 0.1f, {0.1f, 0.1f, 0.1f, 1}},
        {Lighten, {0.9f, 0.1f, 0.5f, 0.8f}, 0.1f, {1, 0.111111f, 0.555556f, 0.8f}},
        {Lighten, {0.5f, 1, 0, 1}, -0.5f, {0.25f, 0.5f, 0, 1}},
        {Lighten, {0.5f, 0.5f, 0.5f, 1}, -2.0f, {0, 0, 0, 1}},
        {Accent, {1, 0, 0, 1}, 0.2f, {0.8f, 0, 0, 1}},
        {Accent, {1, 0, 0, 1}, -0.3f, {1, 0, 0, 1}},
        {Accent, {0.5f, 0.5f, 0.5f, 1}, 0.1f, {0.4f, 0.38f, 0.38f, 1}},
        {Accent, {0, 0, 0, 1}, 0.1f, {0.1f, 0.095f, 0.095f, 1}},
        {Accent, {0.2f, 0.4f, 0.6f, 0.5f}, 0.1f, {0.141667f, 0.320833f, 0.5f, 0.5f}},
        {Accent, {0.39f, 0.39f, 0.39f, 1}, 0.1f, {0.49f, 0.4655f, 0.4655f, 1}},
        {Accent, {0.4f, 0.4f, 0.4f, 1}, 0.1f, {0.3f, 0.285f, 0.285f, 1}},
        {Grayscale, {0.2f, 0.4f, 0.6f, 0.5f}, 0.1f, {0.5f, 0.5f, 0.5f, 0.5f}},
        {Grayscale, {0.9f, 0.1f, 0.5f, 0.8f}, 0.4f, {0.5f, 0.5f, 0.5f, 0.8f}},
        {Grayscale, {0.3f, 0.3f, 0.3f, 1}, 0.1f, {0.4f, 0.4f, 0.4f, 1}},
        {Grayscale, {0, 0, 0, 1}, -0.3f, {0, 0, 0, 1}},
        {Grayscale, {1, 0, 0, 1}, -0.3f, {1, 1, 1, 1}},
        // Alpha passes through as it is, inside [0, 1] or not.
        {Lighten, {0, 0, 1, 2.5f}, -0.5f, {0, 0, 0.5f, 2.5f}},
        {Accent, {0, 1, 0, -1}, 0.2f, {0, 0.8f, 0, -1}},
        {Grayscale, {0, 1, 1, 0}, 0.2f, {0.8f, 0.8f, 0.8f, 0}},
    };
    for (auto& c : cases)
    {
        v4 got = c.function == Lighten  ? lighten(c.colour, c.amount)
                 : c.function == Accent ? colour_accent(c.colour, c.amount)
                                        : grayscale_accent(c.colour, c.amount);
        char what[128];
        // The label names the failing row, as all rows share one check. snprintf cuts it to the
        // buffer and ends it with a NUL.
        snprintf(what, sizeof(what), "function %d of (%g, %g, %g, %g) by %g", (int)c.function, c.colour.x,
                 c.colour.y, c.colour.z, c.colour.w, c.amount);
        expect_colour(got, c.result, what);
    }
}

// Hue is a fraction of a full turn, with the pure and mixed colours at multiples of 1/6. For (0.2,
// 0.4, 0.6) the spread is 0.4, so saturation is 0.4 / 0.6 and hue is (4 - 0.5) / 6 = 7/12. Greys
// have hue and saturation 0.
TEST(Colour, HsvOfTheSectors)
{
    struct
    {
        OA_Rgb rgb;
        OA_Hsv hsv;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 1}},
        {{1, 1, 0}, {1.0f / 6, 1, 1}},
        {{0, 1, 0}, {1.0f / 3, 1, 1}},
        {{0, 1, 1}, {0.5f, 1, 1}},
        {{0, 0, 1}, {2.0f / 3, 1, 1}},
        {{1, 0, 1}, {5.0f / 6, 1, 1}},
        {{1, 0, 0.5f}, {11.0f / 12, 1, 1}},
        {{0.5f, 0.25f, 0}, {1.0f / 12, 1, 0.5f}},
        {{0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},
        {{0, 0, 0}, {0, 0, 0}},
        {{0.2f, 0.4f, 0.6f}, {7.0f / 12, 2.0f / 3, 0.6f}},
    };
    for (auto& c : cases)
    {
        OA_Hsv hsv = hsv_from_rgb(c.rgb);
        EXPECT_NEAR(hsv.h, c.hsv.h, 1e-6f) << c.rgb.r << " " << c.rgb.g << " " << c.rgb.b;
        EXPECT_NEAR(hsv.s, c.hsv.s, 1e-6f) << c.rgb.r << " " << c.rgb.g << " " << c.rgb.b;
        EXPECT_NEAR(hsv.v, c.hsv.v, 1e-6f) << c.rgb.r << " " << c.rgb.g << " " << c.rgb.b;
        EXPECT_GE(hsv.h, 0.0f);
        EXPECT_LT(hsv.h, 1.0f);
        // Starts from the table's HSV and not the computed one, so an error in one direction
        // cannot hide an error in the other.
        OA_Rgb back = rgb_from_hsv(c.hsv);
        EXPECT_NEAR(back.r, c.rgb.r, 1e-6f);
        EXPECT_NEAR(back.g, c.rgb.g, 1e-6f);
        EXPECT_NEAR(back.b, c.rgb.b, 1e-6f);
    }
}

// Covers 21 * 21 * 21 = 9261 colours. ASSERT stops at the first bad one instead of reporting
// thousands.
TEST(Colour, RoundTripsOverAGrid)
{
    for (int r = 0; r <= 20; r++)
        for (int g = 0; g <= 20; g++)
            for (int b = 0; b <= 20; b++)
            {
                OA_Rgb rgb = {r / 20.0f, g / 20.0f, b / 20.0f};
                OA_Hsv hsv = hsv_from_rgb(rgb);
                // A hue rounded up to exactly 1 is the same point on the circle as 0, but
                // rgb_from_hsv gives black for 1, so it is folded back before the return trip.
                if (hsv.h == 1.0f) hsv.h = 0.0f;
                ASSERT_GE(hsv.h, 0.0f);
                ASSERT_LT(hsv.h, 1.0f);
                ASSERT_GE(hsv.s, 0.0f);
                ASSERT_LE(hsv.s, 1.0f);
                OA_Rgb back = rgb_from_hsv(hsv);
                ASSERT_NEAR(back.r, rgb.r, 2e-6f) << r << " " << g << " " << b;
                ASSERT_NEAR(back.g, rgb.g, 2e-6f) << r << " " << g << " " << b;
                ASSERT_NEAR(back.b, rgb.b, 2e-6f) << r << " " << g << " " << b;
                // The toolkit's grey of a colour: saturation 0, value kept.
                OA_Rgb grey = rgb_from_hsv(OA_Hsv{hsv.h, 0.0f, hsv.v});
                // Equality is exact here: without saturation each component is the value itself.
                ASSERT_EQ(grey.r, hsv.v);
                ASSERT_EQ(grey.g, hsv.v);
                ASSERT_EQ(grey.b, hsv.v);
            }
}

TEST(Colour, ClampingAndOddInput)
{
    // Out-of-range values and saturations clamp every component.
    OA_Rgb over = rgb_from_hsv(OA_Hsv{0.0f, 0.0f, 1.5f});
    EXPECT_EQ(over.r, 1.0f);
    EXPECT_EQ(over.g, 1.0f);
    EXPECT_EQ(over.b, 1.0f);
    OA_Rgb under = rgb_from_hsv(OA_Hsv{0.5f, 1.0f, -0.5f});
    EXPECT_EQ(under.r, 0.0f);
    EXPECT_EQ(under.g, 0.0f);
    EXPECT_EQ(under.b, 0.0f);
    OA_Rgb oversaturated = rgb_from_hsv(OA_Hsv{0.0f, 2.0f, 1.0f});
    // Unclamped, a saturation of 2 would put the smallest component at 1 - 2 = -1.
    EXPECT_EQ(oversaturated.r, 1.0f);
    EXPECT_EQ(oversaturated.b, 0.0f);
    // A hue outside [0, 1) gives black.
    OA_Rgb outside = rgb_from_hsv(OA_Hsv{1.0f, 1.0f, 1.0f});
    EXPECT_EQ(outside.r + outside.g + outside.b, 0.0f);

    // Components above 1 clamp on the way back.
    v4 bright = lighten(v4{2.0f, 1.0f, 0.0f, 1.0f}, 0.0f);
    EXPECT_EQ(bright.x, 1.0f);
    EXPECT_GE(bright.y, 0.0f);
    EXPECT_LE(bright.y, 1.0f);
    EXPECT_EQ(bright.z, 0.0f);

    // A NaN component (asserted, not fatal) yields black and keeps alpha.
    f32 nan = nanf("");
    // The NaN takes each position in turn, because the search for the largest and smallest
    // component treats the three differently.
    v4 inputs[] = {{nan, 0.2f, 0.4f, 0.7f}, {0.5f, nan, 0.2f, 0.7f}, {0.1f, 0.2f, nan, 0.7f}};
    for (v4 in : inputs)
    {
        v4 results[] = {lighten(in, 0.1f), colour_accent(in, 0.1f), grayscale_accent(in, 0.1f)};
        for (v4 out : results)
        {
            EXPECT_FALSE(isnan(out.x) || isnan(out.y) || isnan(out.z));
            EXPECT_EQ(out.x + out.y + out.z, 0.0f);
            EXPECT_EQ(out.w, 0.7f);
        }
    }
}

TEST(Colour, NanComponentIsAsserted)
{
    OA_Logger* logger = create_logger();
    ASSERT_NE(logger, nullptr);
    ASSERT_EQ(create_log_group(logger, OA_STR("GLOBAL"), OA_LogLevel_Debug, ORVIK_LOG_FLAGS_DEFAULT), 0u);
    gLogger = logger;
    // Shows whether this build formats log lines at all; if the word is not found later, the test
    // skips instead of failing.
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "%s", "probe");
    lighten(v4{0.1f, 0.2f, nanf(""), 1.0f}, 0.1f);
    // A valid colour after the NaN one must log nothing, which is why exactly one assertion is
    // expected below.
    lighten(v4{0.1f, 0.2f, 0.3f, 1.0f}, 0.1f);
    // Detached before flushing and freeing, so that nothing logs into a logger being taken apart.
    gLogger = nullptr;
    OA_MemoryArena drainArena = {};
    OA_LogBuffers buffers = flush_log_to_buffers(logger, &drainArena, 1);
    // Copies the text out, as the buffers belong to drainArena, which is freed next.
    std::string text((char*)buffers.out.data, buffers.out.size);
    text += std::string((char*)buffers.err.data, buffers.err.size);
    free_arena(&drainArena);
    free_arena(&logger->flushArena);
    // Freeing through logger->arena itself would touch the arena's fields after their memory is
    // gone, so a copy is used.
    OA_MemoryArena own = logger->arena; // the record lives in its first block
    free_arena(&own);
    if (text.find("probe") == std::string::npos) GTEST_SKIP() << "log lines are not formatted in this build";
    // NaN compares unequal to everything, so the comparison quoted here fails for a NaN in blue.
    size_t first = text.find("Assertion 'cmax == rgb.b' failed, ");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("Assertion", first + 1), std::string::npos) << text;
}
