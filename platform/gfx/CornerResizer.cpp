/*
 * Turns pointer movement into a draw scale: the press stores the scale and pointer position, and
 * each drag adds its movement and sets the scale from the total since the press.
 */
#include "platform/gfx/CornerResizer.h"

#include "platform/gfx/IGraphics.h"

namespace gfx {

void CornerResizer::Draw(IGraphics& g) {
    const IRECT& r = GetRECT();
    const IColor grip(150, 163, 158, 150);
    for (int i = 1; i <= 3; ++i) {
        const float d = r.W() * 0.25f * static_cast<float>(i);
        g.DrawLine(grip, r.R - d, r.B - 2, r.R - 2, r.B - d, 1.f);
    }
}

void CornerResizer::OnMouseDown(float x, float y, const IMouseMod&) {
    IGraphics* ui = GetUI();
    if (!ui) return;
    mDragging = true;
    mStartScale = ui->GetDrawScale();
    mStartPxX = mPxX = x * mStartScale;
    mStartPxY = mPxY = y * mStartScale;
}

void CornerResizer::OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod&) {
    IGraphics* ui = GetUI();
    if (!ui || !mDragging) return;
    // Movements arrive in kit coordinates at the scale of the moment; follow them in pixels.
    mPxX += dX * ui->GetDrawScale();
    mPxY += dY * ui->GetDrawScale();
    const float w0 = ui->Width() * mStartScale, h0 = ui->Height() * mStartScale;
    // The direction that grew more decides: from 800 by 600 pixels, 80 to the right and 0 down
    // gives max(1.1, 1), so 1.1 times the starting scale.
    const float grow = std::max((w0 + mPxX - mStartPxX) / w0, (h0 + mPxY - mStartPxY) / h0);
    ui->SetDrawScale(mStartScale * grow);
}

}  // namespace gfx
