#pragma once
// One rectangular element of an editor: draws itself and takes the mouse and text-entry events
// that the graphics context routes to it.

#include "platform/gfx/Types.h"

namespace gfx {

class IGraphics;

class IControl {
public:
    explicit IControl(const IRECT& bounds) : mRECT(bounds) {}
    virtual ~IControl() = default;
    IControl(const IControl&) = delete;
    IControl& operator=(const IControl&) = delete;

    virtual void Draw(IGraphics& g) = 0;

    // Coordinates are kit coordinates; dX/dY the movement since the previous drag event.
    virtual void OnMouseDown(float x, float y, const IMouseMod& mod) {}
    virtual void OnMouseUp(float x, float y, const IMouseMod& mod) {}
    virtual void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {}
    virtual void OnMouseDblClick(float x, float y, const IMouseMod& mod) {}
    virtual void OnMouseWheel(float x, float y, const IMouseMod& mod, float d) {}
    virtual void OnMouseOver(float x, float y, const IMouseMod& mod) {}
    virtual void OnMouseOut() {}
    // The text of a committed entry opened with IGraphics::CreateTextEntry for this control.
    virtual void OnTextEntryCompletion(const char* text, int valIdx) {}
    // The window is closing: end whatever the control has open (a drag's host gesture, say).
    virtual void OnDetach() {}

    const IRECT& GetRECT() const { return mRECT; }
    void SetRECT(const IRECT& r) { mRECT = r; }
    int GetTag() const { return mTag; }
    IGraphics* GetUI() const { return mGraphics; }
    void SetDirty();

private:
    friend class IGraphics;
    IRECT mRECT;
    int mTag = -1;
    IGraphics* mGraphics = nullptr;
};

}  // namespace gfx
