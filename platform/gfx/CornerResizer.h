#pragma once
// The corner resizer: a square in the editor's lower right corner; dragging it changes the draw
// scale (the editor keeps its layout and grows or shrinks as a whole).

#include "platform/gfx/IControl.h"

namespace gfx {

class CornerResizer final : public IControl {
public:
    CornerResizer(const IRECT& bounds, float size) : IControl(bounds), mSize(size) {}
    void Draw(IGraphics& g) override;
    void OnMouseDown(float x, float y, const IMouseMod& mod) override;
    void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override;
    void OnMouseUp(float x, float y, const IMouseMod& mod) override { mDragging = false; }
    // Keeps the square in the corner of an editor of this size (kit coordinates).
    void Place(float width, float height) { SetRECT(IRECT(width - mSize, height - mSize, width, height)); }

private:
    float mSize;
    bool mDragging = false;
    float mStartScale = 1.f;
    float mStartPxX = 0.f, mStartPxY = 0.f;  // pointer in window pixels at the press
    float mPxX = 0.f, mPxY = 0.f;
};

}  // namespace gfx
