// Routing of mouse and keys to controls, the text entry and the corner resizer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gfx/IGraphics.h"

using namespace gfx;

namespace {
// Writes each callback into log as a short string, so a test can compare which events came, in
// what order and with what values. Drag distances are cut to whole numbers, and Draw is empty
// because only routing matters here.
struct Recorder : IControl {
    explicit Recorder(const IRECT& r) : IControl(r) {}
    std::vector<std::string> log;
    void Draw(IGraphics&) override {}
    void OnMouseDown(float x, float y, const IMouseMod& m) override { log.push_back("down"); }
    void OnMouseUp(float, float, const IMouseMod&) override { log.push_back("up"); }
    void OnMouseDrag(float, float, float dX, float dY, const IMouseMod&) override {
        log.push_back("drag " + std::to_string(static_cast<int>(dX)) + " " +
                      std::to_string(static_cast<int>(dY)));
    }
    void OnMouseDblClick(float, float, const IMouseMod&) override { log.push_back("dbl"); }
    void OnMouseWheel(float, float, const IMouseMod&, float d) override { log.push_back("wheel"); }
    void OnTextEntryCompletion(const char* text, int valIdx) override {
        log.push_back(std::string("text ") + text + " " + std::to_string(valIdx));
    }
    void OnDetach() override { log.push_back("detach"); }
};

// A key press that carries text and leaves the key code at its default; key() below does the
// opposite.
IKeyPress typed(const char* s) {
    IKeyPress k;
    k.text = s;
    return k;
}
IKeyPress key(IKeyPress::Key which) {
    IKeyPress k;
    k.key = which;
    return k;
}

struct Input : ::testing::Test {
    IGraphics g{300, 200, 60, 1.f};
    Recorder* back = new Recorder(IRECT(0, 0, 300, 200));
    // Attached after back, so it lies on top where the two overlap; back alone is hit outside 100
    // to 200 by 50 to 150.
    Recorder* front = new Recorder(IRECT(100, 50, 200, 150));
    void SetUp() override {
        g.AttachControl(back);
        g.AttachControl(front);
        g.AttachTextEntryControl();
    }
};
}  // namespace

TEST_F(Input, TheTopmostControlTakesTheClickAndKeepsTheDrag) {
    g.OnMouseDown(150, 100, {});
    g.OnMouseMove(160, 90, {});
    g.OnMouseMove(260, 190, {});  // outside the control: still its drag
    g.OnMouseUp(260, 190, {});
    // Each drag reports the distance from the previous position, not from the press: (150, 100) to
    // (160, 90) gives 10 and -10, then on to (260, 190) gives 100 and 100.
    EXPECT_EQ(front->log, (std::vector<std::string>{"down", "drag 10 -10", "drag 100 100", "up"}));
    EXPECT_TRUE(back->log.empty());
    g.OnMouseDown(10, 10, {});
    EXPECT_EQ(back->log, std::vector<std::string>{"down"});
}

TEST_F(Input, EnterCommitsEscapeCancelsAndAClickAwayCommits) {
    g.CreateTextEntry(*front, IText(), IRECT(100, 50, 200, 80), "12", 7);
    ASSERT_TRUE(g.HasOpenTextEntry());
    EXPECT_TRUE(g.OnKeyDown(typed("3")));  // replaces the selected initial text
    g.OnKeyDown(typed(",5"));
    // The text goes from "3" to "3,5", loses the 5 here, and becomes "3,7" with the next key.
    g.OnKeyDown(key(IKeyPress::Key::BackSpace));
    g.OnKeyDown(typed("7"));
    EXPECT_EQ(g.TextEntryText(), "3,7");
    g.OnKeyDown(key(IKeyPress::Key::Return));
    EXPECT_FALSE(g.HasOpenTextEntry());
    // The 7 at the end is the index given to CreateTextEntry, handed back so the control knows
    // which value was edited.
    EXPECT_EQ(front->log.back(), "text 3,7 7");

    front->log.clear();
    g.CreateTextEntry(*front, IText(), IRECT(100, 50, 200, 80), "abc", -1);
    g.OnKeyDown(key(IKeyPress::Key::Escape));
    EXPECT_FALSE(g.HasOpenTextEntry());
    // Cancelling makes no completion call at all, so the control cannot mistake it for an empty
    // text.
    EXPECT_TRUE(front->log.empty());

    g.CreateTextEntry(*front, IText(), IRECT(100, 50, 200, 80), "name", -1);
    g.OnMouseDown(150, 60, {});  // inside the entry: keeps editing
    EXPECT_TRUE(g.HasOpenTextEntry());
    g.OnMouseDown(10, 10, {});  // away: commits, and the click still lands
    EXPECT_FALSE(g.HasOpenTextEntry());
    EXPECT_EQ(front->log, std::vector<std::string>{"text name -1"});
    EXPECT_EQ(back->log, std::vector<std::string>{"down"});
    EXPECT_FALSE(g.OnKeyDown(typed("x"))) << "no entry open, no key taken";
}

TEST_F(Input, TypedControlCharactersAndInvalidBytesNeverReachTheText) {
    g.CreateTextEntry(*front, IText(), IRECT(100, 50, 200, 80), "", 0);
    g.OnKeyDown(typed("a\x01\x1b"));
    g.OnKeyDown(typed("\xFF"));
    // The control characters 01 and 1B are dropped, while the lone FF byte turns into U+FFFD,
    // whose UTF-8 form is EF BF BD.
    EXPECT_EQ(g.TextEntryText(), "a\xEF\xBF\xBD");
}

TEST_F(Input, ClosingTheWindowTellsEveryControlAndDropsTheEntry) {
    g.CreateTextEntry(*front, IText(), IRECT(100, 50, 200, 80), "5", 3);
    // This press lands on front and starts a drag, which OnDetach has to end: the later move must
    // add nothing after "detach".
    g.OnMouseDown(150, 100, {});
    g.OnDetach();
    EXPECT_FALSE(g.HasOpenTextEntry());
    EXPECT_EQ(front->log.back(), "detach");
    EXPECT_EQ(back->log.back(), "detach");
    g.OnMouseMove(170, 120, {});  // no drag survives the close
    EXPECT_EQ(front->log.back(), "detach");
}

TEST_F(Input, TheCornerResizerScalesTheEditor) {
    g.AttachCornerResizer(20);
    int heardW = 0;
    g.SetResizeListener([&](int w, int) { heardW = w; });
    // Inside the 20 unit square at the bottom right corner, which starts at (280, 180).
    g.OnMouseDown(295, 195, {});
    g.OnMouseMove(445, 220, {});  // 150 wider in window pixels: 1.5 times
    g.OnMouseUp(445, 220, {});
    EXPECT_NEAR(g.GetDrawScale(), 1.5f, 1e-4f);
    // 300 plus 150 is 450. The pointer went down by only 25, so the width sets the scale.
    EXPECT_EQ(heardW, 450);
    EXPECT_TRUE(back->log.empty()) << "the resizer lies on top of the editor's control";
}
