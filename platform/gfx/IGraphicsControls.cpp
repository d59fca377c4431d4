// The control side of the graphics context: attaching, frames, routing of input, text entry.
#include <cairo.h>

#include "platform/gfx/CornerResizer.h"
#include "platform/gfx/IGraphics.h"
#include "platform/gfx/TextEntry.h"

namespace gfx {

// A control that has not been attached has no context yet, so the call does nothing then;
// AttachControl requests the first frame itself.
void IControl::SetDirty() {
    if (mGraphics) mGraphics->SetAllControlsDirty();
}

// The list's smart pointer takes ownership of the control, so callers pass a heap object that
// nothing else owns and keep the returned pointer only as a borrowed one. List order is both
// drawing order and, in reverse, hit-test order.
IControl* IGraphics::AttachControl(IControl* control, int tag) {
    control->mGraphics = this;
    control->mTag = tag;
    mControls.emplace_back(control);
    // The resizer stays on top of everything attached after it.
    if (mResizer && control != mResizer) {
        // The new control sits in the last slot, which the loop leaves out. With the list [a,
        // resizer] and a new b, the push gives [a, resizer, b] and the swap gives [a, b, resizer],
        // so the other controls keep their order.
        for (size_t i = 0; i + 1 < mControls.size(); ++i) {
            if (mControls[i].get() == mResizer) {
                std::swap(mControls[i], mControls.back());
                break;
            }
        }
    }
    mDirty = true;
    return control;
}

// When several controls share a tag, the one nearest the front of the list wins.
IControl* IGraphics::GetControlWithTag(int tag) const {
    for (const auto& c : mControls)
        if (c->mTag == tag) return c.get();
    return nullptr;
}

void IGraphics::AttachTextEntryControl() {
    mTextEntryEnabled = true;
    if (!mTextEntry) mTextEntry = std::make_unique<TextEntry>();
}

IRECT IGraphics::CornerResizerBounds() const { return mResizer ? mResizer->GetRECT() : IRECT(); }

void IGraphics::AttachCornerResizer(float sizePx) {
    if (mResizer) return;
    auto* resizer = new CornerResizer(IRECT(), sizePx);
    resizer->Place(static_cast<float>(mWidth), static_cast<float>(mHeight));
    // Set before AttachControl, which then sees the resizer itself as the new control and skips
    // the swap; the push has already put it last.
    mResizer = resizer;
    AttachControl(resizer);
}

// The result tells the caller whether a new frame was painted; X11Window::Frame copies to the
// window on true.
bool IGraphics::Draw(bool force) {
    if (!force && !mDirty) return false;
    // Cleared before the controls draw, so that a flag set again during drawing survives and leads
    // to another frame.
    mDirty = false;
    cairo_t* cr = mContexts.front();
    // Just the bottom control is tested. If its rectangle spans the whole surface, the black clear
    // is skipped, which relies on that control painting all of its area.
    const bool covered = !mControls.empty() && mControls.front()->GetRECT().L <= 0 &&
                         mControls.front()->GetRECT().T <= 0 && mControls.front()->GetRECT().R >= mWidth &&
                         mControls.front()->GetRECT().B >= mHeight;
    if (!covered) {
        cairo_save(cr);
        // SOURCE overwrites the old pixels instead of blending over them; the save and restore
        // keep this operator from reaching the controls' own drawing.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    for (const auto& c : mControls) c->Draw(*this);
    if (mTextEntry) mTextEntry->Draw(*this);
    cairo_surface_flush(mSurface);
    return true;
}

void IGraphics::OnTimer() {
    mChooser.Poll();
    ReapDetachedChildren();
}

// Searches from the back of the list, because later controls are drawn over earlier ones and the
// topmost one must get the click.
IControl* IGraphics::controlAt(float x, float y) const {
    for (auto it = mControls.rbegin(); it != mControls.rend(); ++it)
        if ((*it)->GetRECT().Contains(x, y)) return it->get();
    return nullptr;
}

void IGraphics::OnMouseDown(float x, float y, const IMouseMod& mod) {
    if (mTextEntry && mTextEntry->IsOpen()) {
        if (mTextEntry->Bounds().Contains(x, y)) return;  // clicks inside keep editing
        // Committing comes before the hit test, so the owner has its new value before the same
        // click goes on to the control under it.
        mTextEntry->Commit();
        mDirty = true;
    }
    mLastX = x, mLastY = y;
    mCaptured = controlAt(x, y);
    if (mCaptured) mCaptured->OnMouseDown(x, y, mod);
}

void IGraphics::OnMouseUp(float x, float y, const IMouseMod& mod) {
    IControl* c = mCaptured;
    // Released before the handler runs, so anything the handler sets off already finds no captured
    // control.
    mCaptured = nullptr;
    if (c) c->OnMouseUp(x, y, mod);
}

void IGraphics::OnMouseMove(float x, float y, const IMouseMod& mod) {
    // Deltas count from the last press or move: a press at (10, 10) followed by a move to (13, 9)
    // gives dX 3 and dY -1.
    const float dX = x - mLastX, dY = y - mLastY;
    mLastX = x, mLastY = y;
    // The captured control keeps receiving drags even when the pointer is outside its rectangle,
    // and hover stays frozen until release.
    if (mCaptured) {
        if (dX != 0 || dY != 0) mCaptured->OnMouseDrag(x, y, dX, dY, mod);
        return;
    }
    if (!mMouseOver) return;
    IControl* over = controlAt(x, y);
    // The old control hears of the exit before the new one hears of the entry; moving within one
    // control sends no exit.
    if (over != mHovered && mHovered) mHovered->OnMouseOut();
    mHovered = over;
    if (over) over->OnMouseOver(x, y, mod);
}

void IGraphics::OnMouseDblClick(float x, float y, const IMouseMod& mod) {
    if (mTextEntry && mTextEntry->IsOpen()) {
        if (mTextEntry->Bounds().Contains(x, y)) return;
        mTextEntry->Commit();
        mDirty = true;
    }
    mLastX = x, mLastY = y;
    if (IControl* c = controlAt(x, y)) c->OnMouseDblClick(x, y, mod);
}

void IGraphics::OnMouseWheel(float x, float y, const IMouseMod& mod, float d) {
    if (IControl* c = controlAt(x, y)) c->OnMouseWheel(x, y, mod, d);
}

void IGraphics::OnMouseOut() {
    if (mHovered) mHovered->OnMouseOut();
    mHovered = nullptr;
}

bool IGraphics::OnKeyDown(const IKeyPress& key) {
    if (!mTextEntry || !mTextEntry->IsOpen()) return false;
    const bool used = mTextEntry->OnKey(key);
    if (used) mDirty = true;
    return used;
}

void IGraphics::OnDetach() {
    // Cancelled rather than committed, so no completion callback reaches the owner during detach.
    if (mTextEntry) mTextEntry->Cancel();
    mCaptured = nullptr;
    mHovered = nullptr;
    for (const auto& c : mControls) c->OnDetach();
}

void IGraphics::CreateTextEntry(IControl& control, const IText& text, const IRECT& bounds, const char* str,
                                int valIdx) {
    // AttachTextEntryControl sets this flag and creates the entry together, so the flag also
    // guards the pointer used below.
    if (!mTextEntryEnabled) return;
    mTextEntry->Open(control, text, bounds, str, valIdx);
    mDirty = true;
}

bool IGraphics::HasOpenTextEntry() const { return mTextEntry && mTextEntry->IsOpen(); }

void IGraphics::CommitTextEntry() {
    if (mTextEntry && mTextEntry->IsOpen()) {
        mTextEntry->Commit();
        mDirty = true;
    }
}

void IGraphics::CancelTextEntry() {
    if (mTextEntry && mTextEntry->IsOpen()) {
        mTextEntry->Cancel();
        mDirty = true;
    }
}

std::string IGraphics::TextEntryText() const {
    // An open entry with no text also gives an empty string; HasOpenTextEntry tells the two cases
    // apart.
    return HasOpenTextEntry() ? mTextEntry->Text() : std::string();
}

bool IGraphics::PromptForFile(const std::string& title, const std::vector<std::string>& extensions,
                              FileChooser::Callback callback) {
    return mChooser.Open(title, extensions, std::move(callback));
}

}  // namespace gfx
