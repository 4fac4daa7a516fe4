// orui_layout.cpp: the layout that hands out the cells controls draw in:
// rows of columns, the next cell, fills and centred columns, and the extent
// of what was laid out (a container's content size in the next frame).
#include <float.h>

#include "orui.h"
#include "orvik_log.h"

// Keeps a stack of layouts, each a rectangle with a cursor, and turns a row's column widths into
// cell rectangles. A caller pushes a rectangle, sets a row with orui_layout_row and takes cells
// with orui_layout_next; a used-up row wraps to a new one with the same columns. Cursor and row
// positions are relative to the rectangle's corner, while contentMax is absolute. Pushes and pops
// must pair up, as must the begin and end of a centred column.
const f32 gOruiSingleColumn[1] = {-1.0f};

OruiLayout* orui_get_layout(OruiState* state)
{
    return state->layoutStackIndex ? &state->layoutStack[state->layoutStackIndex - 1] : nullptr;
}

void orui_push_layout(OruiState* state, OA_Rectangle2 rect)
{
    if (state->layoutStackIndex >= ORUI_MAX_LAYOUT_STACK)
    {
        OA_ASSERT(state->layoutStackIndex, <, ORUI_MAX_LAYOUT_STACK);
        // Counted so that the matching pop lowers this count instead of removing an outer layout.
        ++state->layoutOverflow;
        return;
    }
    OruiLayout* layout = &state->layoutStack[state->layoutStackIndex++];
    *layout = OruiLayout{};
    layout->rect = rect;
    // Marks that no cell was placed yet; orui_layout_content_size reads it as zero.
    layout->contentMax = v2{-FLT_MAX, -FLT_MAX};
    layout->columnCount = 1;
    layout->widths[0] = -1.0f;
}

void orui_pop_layout(OruiState* state)
{
    if (state->layoutOverflow)
    {
        --state->layoutOverflow;
        return;
    }
    if (state->layoutStackIndex > 0) --state->layoutStackIndex;
    else OA_ASSERT(state->layoutStackIndex, >, 0);
}

v2 orui_layout_content_size(OruiLayout* layout)
{
    if (!layout) return v2{};
    v2 size;
    size.x = layout->contentMax.x == -FLT_MAX ? 0.0f : layout->contentMax.x - layout->rect.min.x;
    size.y = layout->contentMax.y == -FLT_MAX ? 0.0f : layout->contentMax.y - layout->rect.min.y;
    return size;
}

void orui_layout_row(OruiState* state, u32 columnCount, const f32* widths, f32 height, u32 flags)
{
    OruiLayout* layout = orui_get_layout(state);
    if (!layout) return;
    OA_ASSERT(columnCount, <=, ORUI_MAX_ROW_COLUMNS);
    if (columnCount > ORUI_MAX_ROW_COLUMNS) columnCount = ORUI_MAX_ROW_COLUMNS;
    if (columnCount == 0 || !widths)
    {
        columnCount = 1;
        widths = gOruiSingleColumn;
    }
    // Starts below the lowest cell so far; a second call before a cell is taken just replaces the
    // row, leaving no gap.
    layout->cursor = v2{layout->rowStartX, layout->nextRowY};
    layout->itemIndex = 0;
    layout->columnCount = columnCount;
    layout->flags = flags;
    layout->rowHeight = height;
    for (u32 i = 0; i < columnCount; ++i) layout->widths[i] = widths[i];
}

// Sizes the next cell without using it up; it does wrap a finished row, but repeating the call
// gives the same cell.
OA_Rectangle2 orui_peek_layout(OruiState* state, f32 minWidth, f32 maxWidth)
{
    OruiLayout* layout = orui_get_layout(state);
    if (!layout) return OA_Rectangle2{};
    if (layout->itemIndex >= layout->columnCount)
    {
        layout->cursor = v2{layout->rowStartX, layout->nextRowY};
        layout->itemIndex = 0;
    }
    OruiStyle* style = state->style;
    f32 areaWidth = layout->rect.max.x - layout->rect.min.x;
    f32 areaHeight = layout->rect.max.y - layout->rect.min.y;
    f32 w = layout->widths[layout->itemIndex];
    f32 h = layout->rowHeight;
    if (w == 0.0f) w = 2.0f * style->padding.x + style->size.x;
    if (h == 0.0f) h = 2.0f * style->padding.y + style->size.y;
    // Negative widths count back from the right edge: in an area of 200 with the cursor at 50, -1
    // gives 150 and -2 gives 149.
    if (w < 0.0f) w += areaWidth - layout->cursor.x + 1.0f;
    if (h < 0.0f) h += areaHeight - layout->cursor.y + 1.0f;
    if ((layout->flags & OruiLayout_Relative) && w > 0.0f && w <= 1.0f)
    {
        // Fractions share what the gaps leave: area 420, three columns, spacing 10 and rowStartX 0
        // turn 0.5 into 200.
        w *= areaWidth - layout->rowStartX - (f32)(layout->columnCount - 1) * style->spacing.x;
    }
    w = OA_MAX(w, minWidth);
    w = OA_MIN(w, maxWidth);
    v2 min = {layout->rect.min.x + layout->cursor.x, layout->rect.min.y + layout->cursor.y};
    return OA_Rectangle2{min, {min.x + w, min.y + h}};
}

OA_Rectangle2 orui_layout_next(OruiState* state, f32 minWidth, f32 maxWidth)
{
    OruiLayout* layout = orui_get_layout(state);
    if (!layout) return OA_Rectangle2{};
    OA_Rectangle2 cell = orui_peek_layout(state, minWidth, maxWidth);
    OruiStyle* style = state->style;
    layout->cursor.x += cell.max.x - cell.min.x + style->spacing.x;
    // The maximum keeps a short cell from pulling the next row up into a taller neighbour.
    layout->nextRowY = OA_MAX(layout->nextRowY, cell.max.y - layout->rect.min.y + style->spacing.y);
    layout->contentMax.x = OA_MAX(layout->contentMax.x, cell.max.x);
    layout->contentMax.y = OA_MAX(layout->contentMax.y, cell.max.y);
    ++layout->itemIndex;
    if (state->debugLayout)
    {
        orui_set_thickness(orui_draw_rect(state, cell, v4{1.0f, 0.125f, 0.125f, 1.0f},
                                          OruiRect_RoundAll | OruiRect_Outline, -1.0f),
                           orui_units(state, 0.02f));
    }
    state->lastRect = cell;
    return cell;
}

OA_Rectangle2 orui_fill(OruiState* state, f32 bottomMargin)
{
    orui_layout_row(state, 1, gOruiSingleColumn, -1.0f, 0);
    OA_Rectangle2 peeked = orui_peek_layout(state, 0.0f, FLT_MAX);
    // The peek only measured the height left, so the row is set again at the same place: 200 left
    // and a margin of 20 give 180.
    orui_layout_row(state, 1, gOruiSingleColumn, peeked.max.y - peeked.min.y - bottomMargin, 0);
    return orui_layout_next(state, 0.0f, FLT_MAX);
}

void orui_layout_begin_center(OruiState* state, f32 width, f32 height)
{
    OruiLayout* parent = orui_get_layout(state);
    if (!parent) return;
    f32 area = parent->rect.max.x - parent->rect.min.x;
    f32 spacing = state->style->spacing.x;
    // Leaves room for the gap on each side of the middle: area 400, width 200 and spacing 10 give
    // sides of 90, so the middle spans 100 to 300.
    f32 side = (area - width) * 0.5f - spacing;
    if (side > 0.0f)
    {
        f32 widths[3] = {side, width, side};
        orui_layout_row(state, 3, widths, height, 0);
    }
    else
    {
        // Wider than the area: the middle takes nearly all of it.
        f32 widths[3] = {1.0f, area - 2.0f * spacing - 2.0f, -2.0f};
        orui_layout_row(state, 3, widths, height, 0);
    }
    orui_layout_next(state, 0.0f, FLT_MAX);
    OA_Rectangle2 middle = orui_layout_next(state, 0.0f, FLT_MAX);
    orui_push_layout(state, middle);
    orui_layout_row(state, 1, gOruiSingleColumn, height, 0);
}

void orui_layout_merge(OruiLayout* parent, OruiLayout* inner)
{
    // Inner positions are shifted into the parent's coordinates first; contentMax is absolute and
    // needs no shift.
    parent->cursor.x = OA_MAX(parent->cursor.x, inner->cursor.x + inner->rect.min.x - parent->rect.min.x);
    parent->nextRowY = OA_MAX(parent->nextRowY, inner->nextRowY + inner->rect.min.y - parent->rect.min.y);
    parent->contentMax.x = OA_MAX(parent->contentMax.x, inner->contentMax.x);
    parent->contentMax.y = OA_MAX(parent->contentMax.y, inner->contentMax.y);
}

void orui_layout_end_center(OruiState* state)
{
    OruiLayout* top = orui_get_layout(state);
    if (!top) return;
    OruiLayout inner = *top;
    orui_pop_layout(state);
    OruiLayout* parent = orui_get_layout(state);
    if (!parent) return;
    // After a refused push the pop leaves the same layout on top, so there is nothing to merge.
    if (parent != top) orui_layout_merge(parent, &inner);
    // Takes the right-hand side cell that orui_layout_begin_center left over; the next row then
    // starts below both this row and the merged content.
    orui_layout_next(state, 0.0f, FLT_MAX);
    orui_layout_row(state, 1, gOruiSingleColumn, 0.0f, 0);
}
