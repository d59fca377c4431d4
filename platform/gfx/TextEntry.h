#pragma once
// Single-line text entry drawn over the editor: Enter or a click away commits, Escape cancels.

#include <string>

#include "platform/gfx/Types.h"

namespace gfx {

class IControl;
class IGraphics;
struct IKeyPress;

class TextEntry {
public:
    void Open(IControl& owner, const IText& text, const IRECT& bounds, const char* str, int valIdx);
    bool IsOpen() const { return mOwner != nullptr; }
    const IRECT& Bounds() const { return mBounds; }
    const std::string& Text() const { return mText; }
    IControl* Owner() const { return mOwner; }
    // Delivers the text to the owner's OnTextEntryCompletion and closes.
    void Commit();
    void Cancel();
    // Editing keys and typed text; true when used.
    bool OnKey(const IKeyPress& key);
    void Draw(IGraphics& g) const;

private:
    IControl* mOwner = nullptr;
    IText mStyle;
    IRECT mBounds;
    std::string mText;
    bool mAllSelected = false;  // the first typed text replaces the initial value
    int mValIdx = -1;
};

}  // namespace gfx
