// Mouse, wheel and text entry: every parameter change is one complete host gesture.
#include <cmath>

#include "editor/IntegratedCanvas.h"
#include "editor/ParamNames.h"
#include "editor/ValueText.h"
#include "shell/OrvaneIntegratedPOC.h"

using namespace gfx;

namespace orvane {

// Searches from the back, so where areas overlap the one added last wins. The result points into
// hits, so it must not be used after that list changes. Null means nothing was hit.
const IntegratedCanvas::Hit* IntegratedCanvas::hitAt(float x, float y) const {
    for (auto it = hits.rbegin(); it != hits.rend(); ++it)
        if (it->rect.Contains(x, y)) return &*it;
    return nullptr;
}

void IntegratedCanvas::OnMouseDown(float x, float y, const IMouseMod&) {
    // A button-up that never came leaves a drag open: end its gesture before anything else.
    if (dragParam >= 0) {
        plugin.EndInformHostOfParamChangeFromUI(dragParam);
        dragParam = -1;
        faderDrag = false;
    }
    const Hit* hit = hitAt(x, y);
    if (!hit) return;
    // The meaning depends on the kind: a parameter id for knobs and switches, a page number, a row
    // or an action code for others.
    const int v = hit->value;
    // Opens the host gesture that OnMouseUp closes. The start position is read once; OnMouseDrag
    // then adds to dragValue instead of asking for the parameter again.
    auto startDrag = [&](bool readout) {
        readoutDrag = readout;
        revealParameter(v);
        dragParam = v;
        dragValue = normalized(v);
        plugin.BeginInformHostOfParamChangeFromUI(v);
    };
    switch (hit->kind) {
        case kKnob: startDrag(false); break;
        case kReadout: startDrag(true); break;
        // Always drives boost, whatever value the hit carries. Setting readoutDrag makes only
        // vertical movement count.
        case kFader:
            readoutDrag = true;
            faderDrag = true;
            dragParam = param::boost;
            dragValue = normalized(param::boost);
            plugin.BeginInformHostOfParamChangeFromUI(param::boost);
            break;
        case kSwitch:
            plugin.setUIParameter(v, isOn(v) ? 0.0 : 1.0);
            if (v == param::low_cut_on || v == param::high_cut_on) toneOverlayUntil = now + 2.4;
            {
                const struct {
                    int sw, topic;
                } reveals[] = {{param::dehum_on, param::dehum},
                               {param::declick_on, param::declick},
                               {param::wind_on, param::wind},
                               {param::debreath_on, param::debreath},
                               {param::deplosive_on, param::deplosive}};
                // A switch without an entry here leaves the current topic and its timer alone.
                for (const auto& r : reveals) {
                    if (r.sw == v) {
                        topic = r.topic;
                        educationUntil = now + 2.4;
                    }
                }
            }
            break;
        case kListen:
            // Clicking the active listen button turns it off. Clearing the other selector means
            // module and effect listening are not both left on by a click.
            plugin.listen.exchange(plugin.listen.load() == v ? 0 : v);
            plugin.fxListen.exchange(0);
            break;
        case kFxListen:
            plugin.fxListen.exchange(plugin.fxListen.load() == v ? 0 : v);
            plugin.listen.exchange(0);
            break;
        case kPage:
            // Clicking the button of the open page returns to page 0. The topic is reset as well,
            // so the plot does not keep showing a control from the page just left.
            page = page == v ? 0 : v;
            topic = page == 2 ? 2 : 1;
            favoritesOpen = false;
            educationUntil = toneOverlayUntil = 0.0;
            break;
        case kReset:
            clearLevelRange();
            plugin.resetModule(v);
            break;
        case kFavoritesButton:
            favoritesOpen = !favoritesOpen;
            favoritesFirstRow = 0;
            nameDialogOpen = false;
            break;
        case kPlotView:
            topic = 1;
            plotMode = v == 1;
            educationUntil = toneOverlayUntil = 0.0;
            break;
        case kPlotZoom:
            zoom = std::clamp(zoom - v, 0, 3);
            plotMode = false;
            educationUntil = toneOverlayUntil = 0.0;
            break;
        case kScoop: plugin.setUIParameter(param::scoop_on, v); break;
        case kAssistantButton:
            favoritesOpen = false;
            assistantOpen = true;
            break;
        case kAssistantStrength: startAssistant(std::clamp(v, 0, 2)); break;
        case kAssistantClose:
            assistantOpen = false;
            stopAssistant();
            break;
        case kFavoriteRow: {
            FavoriteValues values{};
            // The row is checked against the current count and must load before anything is
            // applied. If either fails, the selection stays as it was and the list still closes.
            if (v >= 0 && v < favoritesCount() && favoriteValues(v, values)) {
                plugin.applyFavorite(values);
                selectedFavorite = v;
            }
            favoritesOpen = false;
            educationUntil = toneOverlayUntil = 0.0;
            break;
        }
        case kFavoriteAction:
            // Action codes: 0 and 2 open the name entry, 1 overwrites the selected favourite with
            // the current settings, and 3 erases it.
            if (v == 0) {
                startPresetName(false);
            } else if (v == 2) {
                startPresetName(true);
            } else if (v == 1) {
                favoritesMessage = favoritesUpdate(selectedFavorite, presetSnapshot());
                favoritesOpen = false;
            } else if (v == 3) {
                favoritesMessage = favoritesErase(selectedFavorite);
                // An empty message means success. The selection is then dropped, because its index
                // no longer refers to the erased favourite.
                if (favoritesMessage.empty()) selectedFavorite = -1;
                favoritesOpen = false;
            }
            break;
        case kNameClose: nameDialogOpen = false; break;
        case kNameCommit:
            // Committing the open entry leads to OnTextEntryCompletion, which does the saving and
            // closes the dialog.
            if (IGraphics* ui = GetUI(); ui && ui->HasOpenTextEntry()) ui->CommitTextEntry();
            break;
        case kNameField: startPresetName(renaming); break;
        case kAnalyse: chooseMusicFile(); break;
        case kMenuUpdate:
            aboutOpen = menuOpen = nameDialogOpen = favoritesOpen = assistantOpen = false;
            updatesOpen = true;
            requestUpdateCheck(false);
            break;
        case kCheckUpdates: requestUpdateCheck(true); break;
        case kDownloadUpdate: openUpdateLink(); break;
        case kUpdateClose: updatesOpen = false; break;
        case kMenuGear:
            menuOpen = !menuOpen;
            updatesOpen = aboutOpen = nameDialogOpen = favoritesOpen = assistantOpen = false;
            break;
        case kMenuOutside: menuOpen = false; break;
        case kMenuAbout:
            menuOpen = false;
            aboutOpen = true;
            break;
        case kAboutClose: aboutOpen = false; break;
        default: break;  // labels react to double clicks only
    }
    SetDirty();
}

void IntegratedCanvas::OnMouseDrag(float, float, float dX, float dY, const IMouseMod& mod) {
    if (dragParam < 0) return;
    // Only extends a picture that is already showing; a timer at 0 stays off during the drag.
    if (educationUntil > 0) educationUntil = now + (dragParam == param::demusic ? 1.0 : 2.4);
    if (toneOverlayUntil > 0) toneOverlayUntil = now + 2.4;
    // Screen y grows downwards, hence the minus. Knobs react to movement right and up together,
    // readouts and the fader to vertical movement alone.
    const double movement = readoutDrag ? -dY : dX - dY;
    // A full sweep takes 300 pixels, or 3000 with Shift: 30 pixels up move the value by 0.1 or by
    // 0.01.
    double divisor = mod.S ? 3000.0 : 300.0;
    if (faderDrag) divisor = (mod.S ? 1320.0 : 132.0) * scaleY;
    // Clamping the running value on each event discards overshoot, so turning back at the end of
    // the range takes effect at once.
    dragValue = std::clamp(dragValue + movement / divisor, 0.0, 1.0);
    plugin.SendParameterValueFromUI(dragParam, dragValue);
    SetDirty();
}

// Returning early without a drag keeps every End call paired with a Begin. Clearing dragParam
// ensures the gesture is not closed twice.
void IntegratedCanvas::OnMouseUp(float, float, const IMouseMod&) {
    if (dragParam < 0) return;
    if (dragParam == param::demusic) educationUntil = now + 1.0;
    plugin.EndInformHostOfParamChangeFromUI(dragParam);
    dragParam = -1;
    faderDrag = false;
    SetDirty();
}

// On a knob or label this restores the default value as a gesture of its own; on a readout it
// opens a number entry.
void IntegratedCanvas::OnMouseDblClick(float x, float y, const IMouseMod&) {
    const Hit* hit = hitAt(x, y);
    if (!hit) return;
    const int p = hit->value;
    if (hit->kind == kKnob || hit->kind == kLabel) {
        revealParameter(p);
        sendGesture(p, toNormalized(p, orvane::spec(static_cast<Param>(p)).defaultValue));
        SetDirty();
    } else if (hit->kind == kReadout) {
        // A press on the readout starts a drag, so one may still be open here. It is closed first
        // so that the typed value is sent as a separate gesture.
        if (dragParam >= 0) {
            plugin.EndInformHostOfParamChangeFromUI(dragParam);
            dragParam = -1;
            faderDrag = false;
        }
        // Tells OnTextEntryCompletion that the text is a number for this parameter and not a
        // favourite's name.
        textEntryParam = p;
        IGraphics* ui = GetUI();
        if (!ui) return;
        const float width = std::min(100.f * scaleX, hit->rect.W());
        const IRECT r(hit->rect.MW() - width / 2, hit->rect.T, hit->rect.MW() + width / 2, hit->rect.B);
        IText style(18 * scaleY, text, "Orvane", EAlign::Center);
        style.mTextEntryBGColor = IColor(255, 18, 18, 16);
        style.mTextEntryFGColor = text;
        ui->CreateTextEntry(*this, style, r, orvane::formatEntryValue(value(p)).c_str(), -1);
        SetDirty();
    }
}

void IntegratedCanvas::OnMouseWheel(float x, float y, const IMouseMod& mod, float d) {
    if (favoritesOpen) {
        // Stops scrolling when the last eight favourites are in view: with 10 the first row is at
        // most 2. The inner max gives 0 for short lists, since std::clamp requires an upper bound
        // no lower than the lower one.
        favoritesFirstRow = std::clamp(favoritesFirstRow - static_cast<int>(std::trunc(d)), 0,
                                       std::max(0, favoritesCount() - 8));
        SetDirty();
        return;
    }
    const Hit* found = nullptr;
    // Does not use hitAt, because other kinds of area lying on top should not stop the wheel from
    // reaching a knob or readout.
    for (auto it = hits.rbegin(); it != hits.rend() && !found; ++it)
        if ((it->kind == kKnob || it->kind == kReadout) && it->rect.Contains(x, y)) found = &*it;
    if (!found || !std::isfinite(d)) return;
    const int p = found->value;
    revealParameter(p);
    // One wheel step moves the control by 1% of its range, or 0.1% with Shift.
    const double n = std::clamp(normalized(p) + d * (mod.S ? 0.001 : 0.01), 0.0, 1.0);
    sendGesture(p, toNormalized(p, fromNormalized(p, n)));
    SetDirty();
}

void IntegratedCanvas::OnMouseOver(float x, float y, const IMouseMod&) {
    const bool over = infoZone.Contains(x, y);
    // Redraws only when the pointer crosses the edge of the zone, not on every movement.
    if (over != infoHover) {
        infoHover = over;
        SetDirty();
    }
}

void IntegratedCanvas::OnMouseOut() {
    infoHover = false;
    SetDirty();
}

void IntegratedCanvas::OnTextEntryCompletion(const char* typed, int valIdx) {
    const std::string str = typed ? typed : "";
    if (textEntryParam >= 0) {
        const int p = textEntryParam;
        // Cleared before the value is used, so a later entry for a name is not taken for a number.
        textEntryParam = -1;
        // Text that is not a number changes nothing and sends no gesture to the host.
        if (const std::optional<double> number = orvane::parseTypedNumber(str)) {
            sendGesture(p, toNormalized(p, orvane::typedValueForParameter(p, *number)));
            revealParameter(p);
        }
    } else if (valIdx == -1) {
        std::string message;
        if (renaming) {
            message = favoritesRename(selectedFavorite, str);
        } else {
            message = favoritesAdd(str, presetSnapshot());
            // Selects the new favourite, counting on it having been added at the end of the list.
            if (message.empty()) selectedFavorite = favoritesCount() - 1;
        }
        favoritesMessage = message;
        // On an error the dialog stays open with the message set, so the user can try another
        // name.
        if (message.empty()) nameDialogOpen = false;
    }
    SetDirty();
}

}  // namespace orvane
