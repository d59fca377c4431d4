/*
 * Runs one text-editing session at a time on behalf of a control. A non-null mOwner is what makes
 * the session open: Open sets it, Commit and Cancel clear it, and the key handling and drawing do
 * nothing without it. Editing happens at the end of the text, with no movable caret position.
 * Nothing here requests a redraw, so the caller must do that after a change.
 */
#include "platform/gfx/TextEntry.h"

#include "platform/gfx/IControl.h"
#include "platform/gfx/IGraphics.h"
#include "platform/gfx/Utf8.h"

namespace gfx {

namespace {
constexpr size_t kMaxTextBytes = 1024;
}

void TextEntry::Open(IControl& owner, const IText& text, const IRECT& bounds, const char* str, int valIdx) {
    mOwner = &owner;
    mStyle = text;
    mBounds = bounds;
    mText = MakeValidUtf8(str ? str : "");
    mAllSelected = !mText.empty();
    mValIdx = valIdx;
}

void TextEntry::Commit() {
    if (!mOwner) return;
    IControl* owner = mOwner;
    const std::string text = mText;
    // The text is copied and the session closed before the callback, so the owner may open a new
    // entry from inside it without that entry being closed or its text mixed up.
    mOwner = nullptr;
    owner->OnTextEntryCompletion(text.c_str(), mValIdx);
}

void TextEntry::Cancel() { mOwner = nullptr; }

bool TextEntry::OnKey(const IKeyPress& key) {
    if (!mOwner) return false;
    using K = IKeyPress::Key;
    switch (key.key) {
        case K::Return: Commit(); return true;
        case K::Escape: Cancel(); return true;
        case K::BackSpace:
        case K::Delete:
            if (mAllSelected)
                mText.clear();
            else if (key.key == K::BackSpace)
                PopLastCodePoint(mText);
            mAllSelected = false;
            return true;
        // There is no caret to move, so these keys just drop the selection; typing then appends
        // instead of replacing.
        case K::Left:
        case K::Right:
        case K::Home:
        case K::End: mAllSelected = false; return true;
        case K::Other: break;
    }
    std::string typed;
    // The unsigned cast keeps bytes from 0x80 up, which belong to multi-byte characters; a tab is
    // dropped, so "a\tb" becomes "ab".
    for (char c : MakeValidUtf8(key.text))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) typed += c;  // no control characters
    if (typed.empty()) return false;
    if (mAllSelected) mText.clear();
    mAllSelected = false;
    // Input that does not fit is dropped whole, never cut inside a character, and the key still
    // counts as used.
    if (mText.size() + typed.size() <= kMaxTextBytes) mText += typed;
    return true;
}

void TextEntry::Draw(IGraphics& g) const {
    if (!mOwner) return;
    g.FillRect(mStyle.mTextEntryBGColor, mBounds);
    const float pad = 0.15f * mStyle.mSize;
    const IRECT inner(mBounds.L + pad, mBounds.T, mBounds.R - pad, mBounds.B);
    IText style = mStyle;
    style.mFGColor = mStyle.mTextEntryFGColor;
    const float width = g.MeasureText(style, mText.c_str());
    if (mAllSelected && width > 0) {
        // The highlight must follow the alignment of the drawn text. For an inner rectangle from 0
        // to 100 and a text width of 40, Center gives left 30 and a caret at 70.
        float left = inner.L;
        if (style.mAlign == EAlign::Center) left = inner.MW() - width / 2;
        if (style.mAlign == EAlign::Far) left = inner.R - width;
        IColor sel = style.mFGColor;
        sel.A = 70;
        g.FillRect(
            sel, IRECT(left, inner.MH() - 0.6f * style.mSize, left + width, inner.MH() + 0.6f * style.mSize));
    }
    g.DrawText(style, mText.c_str(), inner);
    // Caret after the text.
    float caret = inner.L + width;
    if (style.mAlign == EAlign::Center) caret = inner.MW() + width / 2;
    if (style.mAlign == EAlign::Far) caret = inner.R;
    g.DrawLine(style.mFGColor, caret + 1, inner.MH() - 0.55f * style.mSize, caret + 1,
               inner.MH() + 0.55f * style.mSize, 1.f);
}

}  // namespace gfx
