/*
 * Opens plug-in editors offscreen and brings them into named states, ready to be drawn and saved
 * as pictures. A state's function works on an editor that is already open: it picks a page, writes
 * parameters and sends mouse events to places found in the last frame's hit list. Editor creates
 * the instance directly and can give it fixed readings, while PlayingEditor goes through the VST3
 * factory and shows what play() feeds it and keepOpen() lets it finish. Their audio comes from
 * readRecording, and makeMusicScene turns such a recording into a mix, a source file and a
 * matching stem.
 */
#include "tools/orvane-snapshot/SnapshotStates.h"

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "demusic/StemCache.h"
#include "demusic/StemFile.h"
#include "editor/ParamNames.h"

// Declared by hand with C linkage so that the name matches the factory linked into this program;
// PlayingEditor takes its module from here instead of loading a bundle.
extern "C" vst3::IPluginFactory* GetPluginFactory();

namespace snapshot {

namespace param = orvane::param;
using Canvas = orvane::IntegratedCanvas;
using Plugin = orvane::OrvaneIntegratedPOC;

namespace {

void set(Plugin& p, int index, double value) { p.setUIParameter(index, value); }

// A frame first, so the hit list and the editor's clock are current.
void refresh(Canvas& c) {
    if (gfx::IGraphics* g = c.GetUI()) g->Draw(true);
}

// A click where the frame put the hit of that kind and value, as the user's mouse would.
void click(Canvas& c, int kind, int value) {
    // Drawing before the lookup lets a state chain clicks: what one click opened is in the hit
    // list by the time the next one searches it.
    refresh(c);
    gfx::IGraphics* g = c.GetUI();
    if (!g) return;
    for (const Canvas::Hit& h : c.currentHits()) {
        if (h.kind != kind || h.value != value) continue;
        g->OnMouseDown(h.rect.MW(), h.rect.MH(), {});
        g->OnMouseUp(h.rect.MW(), h.rect.MH(), {});
        // The first match ends the search, so one call gives at most one click. Without a match
        // nothing is sent or reported, and the state is simply drawn as it stands.
        return;
    }
}

// The mouse pressed (and held) where the frame put the hit of that kind and value: a drag begins.
void press(Canvas& c, int kind, int value) {
    refresh(c);
    gfx::IGraphics* g = c.GetUI();
    if (!g) return;
    for (const Canvas::Hit& h : c.currentHits())
        if (h.kind == kind && h.value == value) {
            // No mouse-up follows, so the control is still held when the caller draws. States
            // therefore make the press their last step.
            g->OnMouseDown(h.rect.MW(), h.rect.MH(), {});
            return;
        }
}

// The plot shows the picture of a control, as after the user touched it.
void reveal(Canvas& c, int p) {
    refresh(c);
    c.revealParameter(p);
}

// A voice that is levelled and cleaned: the settings the README sample is rendered with.
void levelled(Plugin& p) {
    set(p, param::dehum, 100);
    set(p, param::low_cut_hz, 90);
    set(p, param::low_cut_on, 1);
    set(p, param::shape_on, 1);
    set(p, param::boost, 30);
}

// The parameter is written before its picture is revealed. The lambda captures by value because it
// is kept in the states() table and runs long after this function has returned.
State cleanUpPicture(const char* name, int topic, int parameter, double value) {
    return {name, [=](Plugin& p, Canvas& c) {
                c.setPage(3);
                set(p, param::cleanup_on, 1);
                set(p, parameter, value);
                reveal(c, topic);
            }};
}

// Here topic and amount differ: "fx-reverb" sets fx_reverb to 60 but reveals the picture of
// fx_size.
State fxPicture(const char* name, int topic, int amount) {
    return {name, [=](Plugin& p, Canvas& c) {
                c.setPage(4);
                set(p, param::fx_on, 1);
                set(p, amount, 60);
                reveal(c, topic);
            }};
}

State updates(const char* name, orvane::updates::UpdateStatus status, const char* message,
              const char* version, const char* note) {
    // The capture copies the char pointers, not their text, so callers must pass strings that live
    // as long as the table, such as literals.
    return {name, [=](Plugin&, Canvas& c) {
                orvane::updates::Snapshot s;
                s.status = status;
                s.message = message;
                s.version = version;
                s.note = note;
                c.showUpdateOutcome(s);
                c.setUpdatesOpen(true);
            }};
}

}  // namespace

void setSyntheticDisplayData(orvane::OrvaneIntegratedPOC& plugin) {
    // Fixed readings for repeatable pictures, written where the audio thread would publish them.
    auto& display = const_cast<orvane::DisplayData&>(plugin.engine.display());
    display.autoLimitDb.store(-1.4f);
    display.levelerInputPeak.store(0.35f);
    display.levelerInLevel.store(0.2f);
    display.levelerOutLevel.store(0.5f);
    display.inputLevel.store(0.3f);
}

const std::vector<State>& states() {
    using orvane::updates::UpdateStatus;
    // Built once, on the first call, and then shared by reference. The order here is the order of
    // rendering, and each name serves both as the --state filter and as part of the PNG file name,
    // so a repeated name would overwrite an earlier picture.
    static const std::vector<State> all = {
        {"main-default", [](Plugin&, Canvas& c) { c.setPage(0); }},
        {"main-working",
         [](Plugin& p, Canvas& c) {
             c.setPage(0);
             set(p, param::clear_voice, 60);
             set(p, param::dereverb, 35);
             set(p, param::boost, 45);
             set(p, param::tone, -20);
             set(p, param::timbre, 0.25);
             set(p, param::low_cut_on, 1);
             set(p, param::dehum_on, 1);
             set(p, param::wind_on, 1);
             set(p, param::scoop_on, 1);
             // listen is a member of the plug-in and not an indexed parameter, so it is stored
             // directly instead of through set().
             p.listen.store(4);
         }},
        {"main-levelled",
         [](Plugin& p, Canvas& c) {
             c.setPage(0);
             levelled(p);
         }},
        {"main-levelled-2s",
         [](Plugin& p, Canvas& c) {
             c.setPage(0);
             levelled(p);
             // Each pass draws a new frame and looks the button up again, so the three steps
             // follow one another as separate clicks.
             for (int i = 0; i < 3; ++i) click(c, Canvas::kPlotZoom, 1);
         }},
        {"main-bypassed",
         [](Plugin& p, Canvas& c) {
             c.setPage(0);
             // Same settings as main-levelled with bypass added last, so the two pictures can be
             // compared directly.
             levelled(p);
             set(p, param::bypass, 1);
         }},
        {"main-hot",
         [](Plugin& p, Canvas& c) {
             c.setPage(0);
             // Must come before the next lines: levelled() sets boost to 30, which would undo the
             // 90 set here.
             levelled(p);
             set(p, param::boost, 90);
             set(p, param::limit_on, 0);
         }},
        {"main-fft",
         [](Plugin& p, Canvas& c) {
             c.setPage(0);
             levelled(p);
             set(p, param::eq_high, 6);
             // The page has to be set before this, because click() finds only what the frame it
             // draws contains.
             click(c, Canvas::kPlotView, 1);
         }},
        {"main-picture-declip",
         [](Plugin& p, Canvas& c) {
             c.setPage(0);
             set(p, param::declip, 40);
             reveal(c, param::declip);
         }},
        {"main-demusic",
         [](Plugin& p, Canvas& c) {
             c.setPage(0);
             levelled(p);
             set(p, param::cleanup_on, 1);
             set(p, param::demusic, 70);
             press(c, Canvas::kKnob, param::demusic);  // the overlay shows while the knob is held
         },
         true},
        {"leveling",
         [](Plugin& p, Canvas& c) {
             c.setPage(1);
             set(p, param::boost, 30);
             set(p, param::gate_on, 1);
             set(p, param::punch, 1);
         }},
        {"leveling-upward",
         [](Plugin& p, Canvas& c) {
             c.setPage(1);
             set(p, param::leveler_on, 1);
             set(p, param::upward_on, 1);
             set(p, param::threshold, -30);
             set(p, param::expand_on, 1);
             set(p, param::warmth_on, 1);
             set(p, param::warmth, 60);
             set(p, param::limit_ceiling, -6);
         }},
        {"voice-shape",
         [](Plugin& p, Canvas& c) {
             c.setPage(2);
             set(p, param::eq_low, 4);
             set(p, param::eq_high, -3.5);
             p.listen.store(11);
         }},
        {"voice-shape-eq",
         [](Plugin& p, Canvas& c) {
             c.setPage(2);
             set(p, param::shape_on, 1);
             set(p, param::eq_low, -6);
             set(p, param::eq_mid, 5);
             set(p, param::eq_high, 8);
             set(p, param::low_cut_on, 1);
             set(p, param::low_cut_hz, 150);
             set(p, param::high_cut_on, 1);
             set(p, param::high_cut_hz, 9000);
         }},
        {"voice-shape-timbre",
         [](Plugin& p, Canvas& c) {
             c.setPage(2);
             set(p, param::timbre, 0.6);
             reveal(c, param::timbre);
         }},
        {"clean-up",
         [](Plugin& p, Canvas& c) {
             c.setPage(3);
             set(p, param::wind, 40);
             set(p, param::deplosive, 25);
         }},
        cleanUpPicture("clean-up-dereverb", param::dereverb, param::dereverb, 50),
        cleanUpPicture("clean-up-deess", param::deess, param::deess, 50),
        cleanUpPicture("clean-up-declip", param::declip, param::declip, 50),
        cleanUpPicture("clean-up-dehum", param::dehum, param::dehum, 50),
        cleanUpPicture("clean-up-declick", param::declick, param::declick, 50),
        cleanUpPicture("clean-up-wind", param::wind, param::wind, 30),
        cleanUpPicture("clean-up-debreath", param::debreath, param::debreath, 30),
        cleanUpPicture("clean-up-deplosive", param::deplosive, param::deplosive, 50),
        {"clean-up-demusic",
         [](Plugin& p, Canvas& c) {
             c.setPage(3);
             set(p, param::cleanup_on, 1);
             set(p, param::demusic, 50);
             // As in main-demusic the knob stays held. The true below sets State::music, which
             // makes main.cpp play the music mix instead of the bare recording when it has one.
             press(c, Canvas::kKnob, param::demusic);
         },
         true},
        {"fx",
         [](Plugin& p, Canvas& c) {
             c.setPage(4);
             set(p, param::fx_on, 1);
             set(p, param::fx_reverb, 30);
             set(p, param::fx_delay_on, 1);
             p.fxListen.store(2);
         }},
        fxPicture("fx-reverb", param::fx_size, param::fx_reverb),
        fxPicture("fx-stereo", param::fx_width, param::fx_stereo),
        fxPicture("fx-delay", param::fx_time, param::fx_delay),
        {"favorites", [](Plugin&, Canvas& c) { click(c, Canvas::kFavoritesButton, 0); }},
        {"favorites-selected",
         [](Plugin&, Canvas& c) {
             // The first click brings up the rows, the second picks the first row and the third
             // returns to the button. This needs at least one stored favourite; main.cpp adds
             // three before any state runs.
             click(c, Canvas::kFavoritesButton, 0);
             click(c, Canvas::kFavoriteRow, 0);
             click(c, Canvas::kFavoritesButton, 0);
         }},
        {"name-dialog",
         [](Plugin&, Canvas& c) {
             click(c, Canvas::kFavoritesButton, 0);
             click(c, Canvas::kFavoriteAction, 0);
         }},
        {"name-dialog-refused",
         [](Plugin&, Canvas& c) {
             click(c, Canvas::kFavoritesButton, 0);
             click(c, Canvas::kFavoriteAction, 0);
             // An empty name is refused before anything is written.
             if (gfx::IGraphics* g = c.GetUI()) g->CommitTextEntry();
         }},
        {"assistant", [](Plugin&, Canvas& c) { click(c, Canvas::kAssistantButton, 0); }},
        {"assistant-measuring",
         [](Plugin&, Canvas& c) {
             click(c, Canvas::kAssistantButton, 0);
             click(c, Canvas::kAssistantStrength, 1);
         }},
        updates("updates-idle", UpdateStatus::Idle, "", "", ""),
        updates("updates-checking", UpdateStatus::Checking, orvane::updates::kChecking, "", ""),
        updates(
            "updates-available", UpdateStatus::Available, orvane::updates::kAvailable, "1.3.0",
            "Nova remocao de ruido mais suave em vozes sussurradas, medidor mais rapido, correcoes no "
            "assistente de voz e na leitura de favoritos antigos; melhor desempenho com janelas grandes e "
            "varias instancias abertas ao mesmo tempo em projetos longos de video."),
        updates("updates-failed", UpdateStatus::Failed, orvane::updates::kNoConnection, "", ""),
        {"menu",
         [](Plugin&, Canvas& c) {
             c.setPage(0);
             c.setMenuOpen(true);
         }},
        {"about",
         [](Plugin&, Canvas& c) {
             c.setPage(0);
             c.setAboutOpen(true);
         }},
    };
    return all;
}

Editor::Editor(const std::string& resourceFolder, float drawScale, Readings readings) {
    // The new object starts with one reference, which this Editor holds; the destructor gives it
    // back with release(), never with delete.
    plugin = new orvane::OrvaneIntegratedPOC(kit::InstanceInfo{});
    plugin->resourcePath = resourceFolder;
    // Scale and resource folder are set before the editor opens, so that it is opened with them.
    plugin->SetEditorDrawScale(drawScale);
    graphics = plugin->OpenEditorGraphics();
    // Null when the graphics did not open or no control of that type has the tag. Callers test
    // canvas before they apply a state. It is a borrowed pointer and must not be used once
    // graphics is gone.
    canvas = graphics ? dynamic_cast<orvane::IntegratedCanvas*>(
                            graphics->GetControlWithTag(orvane::IntegratedCanvas::kTag))
                      : nullptr;
    if (readings == Readings::Synthetic) setSyntheticDisplayData(*plugin);
}

Editor::~Editor() {
    // The graphics must go while the plug-in is still alive. Left to the unique_ptr member, they
    // would be destroyed only after this body, and so after release().
    if (graphics) graphics->OnDetach();
    graphics.reset();
    plugin->EditorClosed();
    plugin->release();
}

std::string defaultResourceFolder() {
    const std::string bundle =
        std::string(ORVANE_BINARY_DIR) + "/OrvaneIntegratedPOC.vst3/Contents/Resources";
    // One file decides for the whole folder: with the font present the bundle is used, otherwise
    // the source tree's folder is returned without a check.
    if (std::filesystem::exists(bundle + "/DejaVuSans.ttf")) return bundle;
    return std::string(ORVANE_SOURCE_DIR) + "/resources";
}

bool makeMusicScene(const Recording& voice, const std::string& folder, MusicScene& scene,
                    std::string& error) {
    // Music: a slow progression of soft triads, each note with a gentle tremolo.
    const std::size_t n = voice.left.size();
    const double rate = voice.sampleRate;
    std::vector<float> music(2 * n), mix(2 * n);
    const double chords[][3] = {{220.0, 277.2, 329.6}, {196.0, 246.9, 293.7}, {174.6, 220.0, 261.6}};
    // The music is added to a copy, so the caller's voice stays clean for the states that play
    // without music.
    scene.mix = voice;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The chord changes every two seconds and the cycle repeats after six: t = 4.5 gives 2,
        // the third chord, and t = 6 gives 3 % 3 = 0, the first again.
        const auto& chord = chords[static_cast<std::size_t>(t / 2.0) % 3];
        double m = 0.0;
        // The tremolo runs at 0.5, 1.5 and 2.5 Hz for the three notes and scales each between 0.2
        // and 1.0. The sum thus stays within 3, and the music within 0.06 * 3 = 0.18.
        for (int k = 0; k < 3; ++k)
            m += std::sin(2 * M_PI * chord[k] * t) * (0.6 + 0.4 * std::sin(2 * M_PI * (0.5 + k) * t));
        const auto v = static_cast<float>(0.06 * m);
        music[2 * i] = music[2 * i + 1] = v;
        scene.mix.left[i] += v;
        scene.mix.right[i] += v;
        // Interleaved as left, right for each frame: frame 3 lands at 6 and 7. The file and the
        // stem share this buffer, so they agree sample for sample.
        mix[2 * i] = scene.mix.left[i];
        mix[2 * i + 1] = scene.mix.right[i];
    }
    scene.source = (std::filesystem::path(folder) / "film-dialogue.wav").string();
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    // Float samples keep peaks above full scale: a voice at 0.95 with music at 0.18 is stored as
    // 1.13 and not clipped.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(scene.source.c_str(), SFM_WRITE, &info);
    // sf_writef_float counts frames, not samples, so a full write returns n although mix holds 2 *
    // n values.
    const bool written =
        file && sf_writef_float(file, mix.data(), static_cast<sf_count_t>(n)) == static_cast<sf_count_t>(n);
    // Closing completes the file on disk before the stem cache is given its path.
    if (file) sf_close(file);
    const std::string stem = written ? orvane::stemcache::cachePath(scene.source) : std::string();
    // An empty stem covers a failed write as well as a missing cache path. The sidecar is written
    // only once the stem is there. On failure the scene is already partly filled, so use it only
    // after true.
    if (stem.empty() || !orvane::stemfile::write(stem, static_cast<std::uint32_t>(rate), mix, music) ||
        !orvane::stemcache::writeSidecar(stem, scene.source)) {
        error = "cannot write the music scene in " + folder;
        return false;
    }
    return true;
}

bool readRecording(const std::string& path, Recording& recording, std::string& error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // There is no handle after a failed open, and with a null one libsndfile reports the error
        // of the last sf_open.
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels < 1 || info.channels > 2 || info.frames <= 0) {
        sf_close(file);
        error = path + ": only mono and stereo recordings are played";
        return false;
    }
    // The recording is changed only after the checks above, and its length comes from the frames
    // really read, so a file that ends early gives a shorter recording.
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    recording.sampleRate = info.samplerate;
    recording.left.resize(static_cast<std::size_t>(got));
    recording.right.resize(static_cast<std::size_t>(got));
    for (sf_count_t i = 0; i < got; ++i) {
        recording.left[i] = interleaved[i * info.channels];
        // The last channel of the frame serves as the right one. For frame 5, mono reads index 5
        // for both sides, while stereo reads 10 and 11.
        recording.right[i] = interleaved[i * info.channels + info.channels - 1];
    }
    return true;
}

PlayingEditor::PlayingEditor(const std::string& resourceFolder, float drawScale, double sampleRate,
                             bool offline) {
    std::string error;
    module = host::Module::linked(GetPluginFactory());
    // Every early return leaves canvas null, so ok() is false and the destructor has to cope with
    // whatever was made so far.
    if (!module) return;
    instance = host::Plugin::create(*module, &app, error);
    if (!instance) return;
    plugin = dynamic_cast<orvane::OrvaneIntegratedPOC*>(instance->component());
    if (!plugin) return;
    // Where a bundle keeps its resources: the engine opens the noise-removal model from there.
    plugin->resourcePath = resourceFolder;
    // The VST3 order matters: channels, setup, activation, then processing, with the first refusal
    // ending the chain. kBlock is the largest block promised to the plug-in, and play() never
    // sends more.
    if (!instance->setChannels(2) || !instance->setup(sampleRate, kBlock, offline, false) ||
        !instance->setActive(true) || !instance->setProcessing(true))
        return;
    plugin->SetEditorDrawScale(drawScale);
    graphics = plugin->OpenEditorGraphics();
    canvas = graphics ? dynamic_cast<orvane::IntegratedCanvas*>(
                            graphics->GetControlWithTag(orvane::IntegratedCanvas::kTag))
                      : nullptr;
    for (auto& o : out) o.resize(kBlock);
}

PlayingEditor::~PlayingEditor() {
    if (graphics) graphics->OnDetach();
    // graphics is declared before instance, so the default member order would destroy it after the
    // plug-in; the explicit reset turns that round.
    graphics.reset();
    if (plugin) plugin->EditorClosed();
    instance.reset();
}

void PlayingEditor::play(const Recording& recording, std::size_t from, std::size_t to, bool watching) {
    if (!instance) return;
    // The end is clamped to the left channel's length, so right must be at least as long. An empty
    // range plays nothing.
    to = std::min(to, recording.left.size());
    vst3::ProcessContext context{};
    context.sampleRate = recording.sampleRate;
    context.state = vst3::ProcessContext::kPlaying;
    for (std::size_t at = from; at < to; at += kBlock) {
        // The last block may be short: 1200 frames go out as 512, 512 and 176.
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, to - at));
        float* in[2] = {const_cast<float*>(recording.left.data() + at),
                        const_cast<float*>(recording.right.data() + at)};
        // Each block overwrites the output of the one before. Playing serves only to bring the
        // engine and its displays up to date.
        float* o[2] = {out[0].data(), out[1].data()};
        // position runs on from one play() call to the next, so the transport does not jump when
        // `from` does.
        context.projectTimeSamples = position;
        instance->process(in, o, n, nullptr, &context);
        const auto tenth = static_cast<std::int64_t>(recording.sampleRate / 10);
        // True when the block crosses a tenth of a second. At 48000 Hz a tenth is 4800 samples, so
        // the block from 4608 to 5120 draws a frame. The division needs a rate of at least 10.
        if (watching && graphics && (position + n) / tenth != position / tenth) {
            plugin->OnIdle();
            graphics->Draw(true);
        }
        position += n;
    }
}

void PlayingEditor::keepOpen(double seconds) {
    if (!graphics) return;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    // Both are due at once, so the first pass runs the idle timer and then draws.
    auto nextFrame = start, nextIdle = start;
    const auto end =
        start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    while (clock::now() < end) {
        const auto t = clock::now();
        if (t >= nextIdle) {
            plugin->OnIdle();
            // Counted from the last due time, not from now, so delays do not add up. After a 50 ms
            // frame the missed calls are made up, one in each pass, since the sleep below returns
            // at once for a time already past.
            nextIdle += std::chrono::milliseconds(20);
        }
        if (t >= nextFrame) {
            graphics->Draw(true);
            nextFrame += std::chrono::microseconds(16667);
        }
        std::this_thread::sleep_until(std::min(nextFrame, nextIdle));
    }
    // Shows what the last idle call changed. With zero seconds the loop is skipped and this is the
    // only frame.
    graphics->Draw(true);
}

}  // namespace snapshot
