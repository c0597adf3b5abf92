/*
 * Draws the viewer's side panel with ImGui and turns what the user does there into changes of the
 * parameter state, the clock and the panel's own background, zoom and matte choices, or into calls
 * on PanelActions. The whole panel is submitted again each frame by draw(), which fixes the order
 * of its parts and first stores the tooltip switch they share. Facts about the running plug-in
 * come in through PanelInfo and Timings. A background change is left as a flag for
 * takeBackgroundChange() to collect, while a matte change is sent at once.
 */
#include "tools/viewer/ControlPanel.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <numeric>

#include "tools/common/SettingsFile.h"
#include "tools/viewer/SourcePlayer.h"

namespace tools::viewer {

namespace {

// At 60 frames a second this is two seconds of history. The medians in drawTop() cover the same
// span.
constexpr std::size_t kPlotLength = 120;  // frames of history in the timing plots
constexpr float kLabelWidth = 150;        // room right of a slider for its label
// drawClock() has six rows and drawSaving() four; two of the ten are plain text lines, lower than
// a frame, hence a little under ten. A row added to either needs a larger value here, or the
// bottom of the panel is cut off.
constexpr float kBottomRows = 9.6f;       // clock, tempo and saving, in frame heights

struct SizePreset {
    const char* label;
    int width, height;
};
// The label is only what the list shows; width and height are what resize() receives, so the two
// have to be kept in step by hand.
constexpr SizePreset kSizePresets[] = {
    {"160x90", 160, 90},   {"320x180", 320, 180},   {"480x270", 480, 270},    {"640x360", 640, 360},
    {"960x540", 960, 540}, {"1280x720", 1280, 720}, {"1920x1080", 1920, 1080}};

const char* const kBackgroundNames[] = {"checker", "black", "white", "grey", "colour", "source"};
// Positions in kBackgroundNames. Reordering that list means changing these too, since the combo
// box works with the bare index.
constexpr int kColourChoice = 4, kSourceChoice = 5;

// A colour channel as the settings file keeps it (#rrggbb).
float to8Bits(float channel) { return std::round(std::clamp(channel, 0.0f, 1.0f) * 255.0f) / 255.0f; }
// Parallel to kZoomFactors: the same index has to mean the same zoom in both. A factor of 0 stands
// for "fit".
const char* const kZoomNames[] = {"fit", "1:1", "2:1", "1:2"};
constexpr float kZoomFactors[] = {0.0f, 1.0f, 2.0f, 0.5f};

// ImGui formats the slider text with printf: a display string is shown literally.
std::string escapePercent(const std::string& text) {
    // "50%" becomes "50%%", which printf prints as "50%" again. A lone percent sign would be read
    // as the start of a conversion for the slider's value.
    std::string out;
    for (char ch : text) {
        out += ch;
        if (ch == '%') out += '%';
    }
    return out;
}

// Works by exclusion, so a numeric type not listed here gets a slider. What is excluded and has no
// branch of its own in drawParameter(), such as a buffer, ends in the line that says it is not
// editable.
bool isSliderType(std::uint32_t type) {
    return type != ffabi::FF_TYPE_OPTION && type != ffabi::FF_TYPE_BOOLEAN && type != ffabi::FF_TYPE_EVENT &&
           type != ffabi::FF_TYPE_TEXT && type != ffabi::FF_TYPE_FILE && type != ffabi::FF_TYPE_BUFFER;
}

// Works on a copy because nth_element reorders its input and the history must keep its order for
// the plots. With an even number of values it takes the upper of the middle two: 1, 2, 3, 4 gives
// 3. An empty history gives 0, which drawTop() shows as a rate of 0.
float median(const std::deque<float>& values) {
    if (values.empty()) return 0;
    std::vector<float> v(values.begin(), values.end());
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Drops the oldest value once the history is over its limit. One value comes in per call, so
// removing one is enough to hold the length.
void Timings::push(std::deque<float>& values, float ms) {
    values.push_back(ms);
    if (values.size() > kPlotLength) values.pop_front();
}

// A name seen for the first time gets a new history at the end, so the plots keep the order in
// which sections first appeared and do not jump about between frames.
void Timings::addSection(const std::string& name, float ms) {
    auto it = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.first == name; });
    if (it == sections.end()) it = sections.insert(sections.end(), {name, {}});
    push(it->second, ms);
}

// m_groups is arranged from m_guide, not from the guide argument, which has been moved from by
// then. Members are initialised in the order the class declares them, so m_guide has to be
// declared before m_groups.
ControlPanel::ControlPanel(ParameterState& state, ParameterGuide guide, ViewerClock& clock,
                           PanelActions& actions, tools::common::Background background, std::string input,
                           int width, int height)
    : m_state(state),
      m_guide(std::move(guide)),
      m_groups(m_guide.arrange(state.params())),
      m_clock(clock),
      m_actions(actions),
      m_background(background),
      m_inputEdit(std::move(input)) {
    // The panel's list has no entry for "no background", so that case starts as the checker.
    if (m_background.kind == tools::common::Background::Kind::None)
        m_background = tools::common::parseBackground("checker");
    if (m_background.kind == tools::common::Background::Kind::Source) m_backgroundChoice = kSourceChoice;
    // A solid background is shown as the "colour" choice with its channels in the editor; it is
    // not matched against the black, white and grey entries.
    if (m_background.kind == tools::common::Background::Kind::Solid) {
        m_backgroundChoice = kColourChoice;
        m_backgroundColour[0] = m_background.colour.r;
        m_backgroundColour[1] = m_background.colour.g;
        m_backgroundColour[2] = m_background.colour.b;
    }
    setRenderSize(width, height);
}

// Fills the edit fields only and asks for no resize. The fields are sent on by the Apply button.
void ControlPanel::setRenderSize(int width, int height) {
    m_sizeEdit[0] = width;
    m_sizeEdit[1] = height;
}

// A choice that names a file is also remembered apart from the current one, so that drawMatte()
// can still offer it after the user has switched to another keyer. Does not call
// PanelActions::setMatte().
void ControlPanel::setMatte(const MatteChoice& choice) {
    m_matte = choice;
    if (!choice.spec.path.empty()) m_matteFile = choice;
}

// Reading clears the flag, so a change is reported once, however many edits were made since the
// last call.
bool ControlPanel::takeBackgroundChange() {
    const bool changed = m_backgroundChanged;
    m_backgroundChanged = false;
    return changed;
}

// Belongs to the item submitted just before the call, so it has to follow its control directly.
// The text goes through "%s" because some of the tips contain percent signs themselves, such as
// name_%04d.png.
void ControlPanel::tooltip(const char* text) {
    if (m_tooltips && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

void ControlPanel::draw(const PanelInfo& info, const Timings& timings, const std::vector<std::string>& displays,
                        bool tooltips) {
    m_tooltips = tooltips;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Set anew each frame, so the panel stays at the right edge and at full height when the window
    // is resized.
    ImGui::SetNextWindowPos(ImVec2(display.x - kWidth, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, display.y));
    // ImGui takes the window's identity from the part after "###", so the visible title can change
    // with the plug-in while the window stays the same one.
    const std::string title = info.plugin.name + " (" + info.plugin.uniqueId + ")###panel";
    ImGui::Begin(title.c_str(), nullptr,
                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    drawTop(info, timings);
    // The matte decides what the effect restyles: in view at every window size, above the
    // scrolling controls.
    ImGui::PushItemWidth(-kLabelWidth);
    drawMatte();
    ImGui::PopItemWidth();
    ImGui::Separator();
    // The middle scrolls; the clock, tempo and saving below it stay in view.
    const float bottom = kBottomRows * ImGui::GetFrameHeightWithSpacing();
    // A negative height means "all but this much", which reserves the rows drawn after EndChild().
    ImGui::BeginChild("controls", ImVec2(0, -bottom));
    drawParameters(displays);
    drawSourceAndPicture();
    drawSectionTimes(info, timings);
    ImGui::EndChild();
    ImGui::Separator();
    drawClock();
    drawSaving(info.facts);
    // Taken after all the controls have been submitted, so a popup opened in this frame already
    // counts.
    m_busy = ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId) || ImGui::GetIO().WantTextInput;
    ImGui::End();
}

void ControlPanel::drawTop(const PanelInfo& info, const Timings& timings) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextDisabled("FFGL %u.%u  %dx%d  %s", info.plugin.apiMajor, info.plugin.apiMinor, info.facts.width,
                        info.facts.height, info.glDescription.c_str());
    ImGui::PopTextWrapPos();
    // The last message, wrapped at the panel's edge.
    const std::string status =
        info.status.empty() ? (m_clock.playing ? "playing " : "paused ") + info.facts.input : info.status;
    // An error colours the line red; other messages and the playing or paused text use the dimmed
    // text colour.
    const ImVec4 colour = info.statusIsError ? ImVec4(1.0f, 0.45f, 0.4f, 1.0f)
                                             : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(status.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();

    // Both rates: the window's (what the controls feel like) and the plug-in's (new pictures).
    const float windowMs = median(timings.windowMs), pluginMs = median(timings.pluginMs);
    char text[160];
    // A median of 20 ms reads as 50 fps. The tests for zero cover the time before the first
    // measurement, when the division would give infinity.
    std::snprintf(text, sizeof text, "window %.0f fps   plug-in %.1f fps (%.0f ms a frame)",
                  windowMs > 0 ? 1000.0 / windowMs : 0.0, pluginMs > 0 ? 1000.0 / pluginMs : 0.0,
                  double(pluginMs));
    ImGui::TextUnformatted(text);
    tooltip("Medians of the last frames. The window draws at the display's rate and shows the plug-in's\n"
            "newest finished frame; the plug-in runs on its own thread as fast as it can.");
    const float half = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
    // PlotLines() reads a plain array, and a deque does not keep its values in one block, so both
    // histories are copied.
    std::vector<float> w(timings.windowMs.begin(), timings.windowMs.end());
    std::vector<float> p(timings.pluginMs.begin(), timings.pluginMs.end());
    ImGui::PlotLines("##window", w.data(), static_cast<int>(w.size()), 0, "window ms", 0.0f, FLT_MAX,
                     ImVec2(half, 32));
    ImGui::SameLine();
    ImGui::PlotLines("##plugin", p.data(), static_cast<int>(p.size()), 0, "plug-in ms", 0.0f, FLT_MAX,
                     ImVec2(half, 32));
}

void ControlPanel::drawParameters(const std::vector<std::string>& displays) {
    if (ImGui::Button("Reset all")) m_state.resetAll();
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    tooltip("R or right-click resets one parameter to its default.\n"
            "Ctrl+click a slider to type a value (kept within the plug-in's range, as okrender requires).\n"
            "Hover a control for what it does.");
    ImGui::PushItemWidth(-kLabelWidth);
    // The group index goes on the ID stack, so equal labels in different groups do not share ImGui
    // state. PopID() stands outside the test for an open group because the push happens for folded
    // groups too.
    for (std::size_t g = 0; g < m_groups.size(); ++g) {
        const ControlGroup& group = m_groups[g];
        ImGui::PushID(static_cast<int>(g));
        // The first group is open at the start; the others fold until needed.
        bool open = true;
        // A group without a title has no header to fold and stays open.
        if (!group.title.empty())
            open = ImGui::CollapsingHeader(group.title.c_str(), g == 0 ? ImGuiTreeNodeFlags_DefaultOpen : 0);
        if (open)
            for (std::size_t i : group.params) drawParameter(i, displays);
        ImGui::PopID();
    }
    ImGui::PopItemWidth();
}

// Draws the control that suits the parameter's type, then its reset menu, help and R button. The
// index i addresses the parameters, their values and the display strings alike, and edits go
// through m_state.
void ControlPanel::drawParameter(std::size_t i, const std::vector<std::string>& displays) {
    const auto& params = m_state.params();
    const host::ParamInfo& p = params[i];
    const tools::common::ParamSetting& v = m_state.values()[i];
    ImGui::PushID(static_cast<int>(i));
    const std::string label = p.label();
    // A control that does nothing with the other values is shown so, with the reason; it can
    // still be set, for when they change.
    const std::string idle = m_guide.idleReason(p.name, params, m_state.values());
    // The reason is held in a local for the whole call: a value set below may change it within
    // this frame, and the pop further down must still match this push.
    if (!idle.empty()) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.45f);
    if (p.type == ffabi::FF_TYPE_OPTION && !p.options.empty()) {
        // Stays -1 when the value equals none of the options. The preview then falls back to the
        // settings-file form of the value, with its line break trimmed, and no entry is marked as
        // selected.
        int current = -1;
        for (std::size_t e = 0; e < p.options.size(); ++e)
            if (p.options[e].value == v.value) current = static_cast<int>(e);
        std::string preview = current >= 0 ? p.options[static_cast<std::size_t>(current)].name
                                           : tools::common::formatSettings(params, {v}, {});
        while (!preview.empty() && preview.back() == '\n') preview.pop_back();
        if (ImGui::BeginCombo(label.c_str(), preview.c_str())) {
            for (std::size_t e = 0; e < p.options.size(); ++e)
                if (ImGui::Selectable(p.options[e].name.c_str(), static_cast<int>(e) == current))
                    m_state.setValue(i, p.options[e].value);
            ImGui::EndCombo();
        }
    } else if (p.type == ffabi::FF_TYPE_BOOLEAN) {
        bool on = v.value != 0.0f;
        if (ImGui::Checkbox(label.c_str(), &on)) m_state.setValue(i, on ? 1.0f : 0.0f);
    } else if (p.type == ffabi::FF_TYPE_EVENT) {
        // A press is passed on as the value 1; the button holds no state of its own.
        if (ImGui::Button(label.c_str())) m_state.setValue(i, 1.0f);
    } else if (p.isText()) {
        std::string text = v.text;
        if (ImGui::InputText(label.c_str(), &text)) m_state.setText(i, text);
    } else if (isSliderType(p.type)) {
        float value = v.value;
        // The display strings may be fewer than the parameters, or empty for one of them; the
        // number itself is shown then.
        const bool shown = i < displays.size() && !displays[i].empty();
        const std::string format = shown ? escapePercent(displays[i]) : "%.3f";
        // A slider needs a real range. When max is not above min the control is a drag field
        // instead, where equal limits of 0 and 0 mean no limit to ImGui.
        const bool changed = p.max > p.min
                                 ? ImGui::SliderFloat(label.c_str(), &value, p.min, p.max, format.c_str(),
                                                      ImGuiSliderFlags_AlwaysClamp)
                                 : ImGui::DragFloat(label.c_str(), &value, 0.01f, 0.0f, 0.0f, format.c_str());
        // The slider works in floats, so a whole-number parameter is rounded before it is stored:
        // 2.6 becomes 3.
        if (changed) m_state.setValue(i, p.type == ffabi::FF_TYPE_INTEGER ? std::round(value) : value);
    } else {
        ImGui::TextDisabled("%s (%s, not editable here)", label.c_str(),
                            tools::common::typeName(p.type).c_str());
    }
    // The menu attaches to the last item, so it must come straight after the control. PushID(i)
    // above keeps the "reset" menus of different parameters apart.
    if (ImGui::BeginPopupContextItem("reset")) {
        if (ImGui::MenuItem("Reset to default")) m_state.reset(i);
        ImGui::EndPopup();
    }
    // What it does, when the plug-in says; else its name and type as the plug-in reports them.
    if (!idle.empty()) ImGui::PopStyleVar();
    const auto meaning = m_guide.meaning(p.name);
    std::string help = meaning ? *meaning + "\n(" + p.name + ", " + tools::common::typeName(p.type) + ")"
                               : p.name + " (" + tools::common::typeName(p.type) + ")";
    if (!idle.empty()) help = "Now " + idle + ".\n" + help;
    // Must stay ahead of the R button, since the hover test also asks about the last item. This
    // tip is built by hand rather than through tooltip() because the text is wrapped, at 28 font
    // sizes.
    if (m_tooltips && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28.0f);
        ImGui::TextUnformatted(help.c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 20);
    // Asked after the control has been drawn, so an edit made in this frame already enables the
    // button.
    ImGui::BeginDisabled(m_state.isDefault(i));
    if (ImGui::SmallButton("R")) m_state.reset(i);
    ImGui::EndDisabled();
    ImGui::PopID();
}

void ControlPanel::drawSourceAndPicture() {
    // Returns before the item width is pushed, so a folded section leaves nothing to pop.
    if (!ImGui::CollapsingHeader("Source, size, background, zoom")) return;
    ImGui::PushItemWidth(-kLabelWidth);
    ImGui::InputText("input", &m_inputEdit);
    tooltip("A PNG, a numbered PNG sequence (name_%04d.png), any video ffmpeg reads, or camera.");
    // Typing in the field changes nothing by itself; the text is used when Open is pressed. The
    // buttons beside it pass fixed names and leave the field as it is.
    if (ImGui::Button("Open")) m_actions.open(m_inputEdit);
    ImGui::SameLine();
    if (ImGui::Button("performer")) m_actions.open("performer");
    ImGui::SameLine();
    if (ImGui::Button("on black")) m_actions.open("performer-black");
    ImGui::SameLine();
    if (ImGui::Button("on green")) m_actions.open("performer-green");
    if (cameraPresent()) {
        ImGui::SameLine();
        if (ImGui::Button("camera")) m_actions.open("camera");
    }
    ImGui::InputInt2("render size", m_sizeEdit);
    ImGui::SameLine();
    if (ImGui::Button("Apply")) m_actions.resize(m_sizeEdit[0], m_sizeEdit[1]);
    // The preview is a fixed prompt, as the list serves as a menu: a pick goes straight to
    // resize() without passing through the edit fields.
    if (ImGui::BeginCombo("presets", "choose a size")) {
        for (const SizePreset& preset : kSizePresets)
            if (ImGui::Selectable(preset.label)) m_actions.resize(preset.width, preset.height);
        ImGui::EndCombo();
    }
    bool changed = ImGui::Combo("background", &m_backgroundChoice, kBackgroundNames,
                                static_cast<int>(std::size(kBackgroundNames)));
    tooltip("source: the input frame as it came in, before the matte (the effect layer over its clip).");
    // Drawn only while "colour" is chosen, and either control marks the background as changed.
    if (m_backgroundChoice == kColourChoice) changed |= ImGui::ColorEdit3("colour", m_backgroundColour);
    if (changed) {
        // The entry "colour" is a label for the editor, not a name handed to the parser. "black"
        // is parsed in its place to get a background to start from, and its colour is then
        // replaced by the edited one.
        m_background = tools::common::parseBackground(
            m_backgroundChoice == kColourChoice ? "black" : kBackgroundNames[m_backgroundChoice]);
        if (m_backgroundChoice == kColourChoice)
            m_background.colour = {to8Bits(m_backgroundColour[0]), to8Bits(m_backgroundColour[1]),
                                   to8Bits(m_backgroundColour[2])};
        m_backgroundChanged = true;
    }
    // The combo needs an index but the panel keeps a factor, so the index is looked up each frame.
    // Exact comparison works for factors taken from the same table; one that matches none shows as
    // "fit".
    int zoom = 0;
    for (std::size_t z = 0; z < std::size(kZoomFactors); ++z)
        if (kZoomFactors[z] == m_zoom.factor) zoom = static_cast<int>(z);
    if (ImGui::Combo("zoom", &zoom, kZoomNames, static_cast<int>(std::size(kZoomNames))))
        m_zoom.factor = kZoomFactors[zoom];
    tooltip("fit: the picture fills the area left of the panel, keeping its aspect.");
    ImGui::PopItemWidth();
}

// The keyer okrender's --matte names; the plate or matte file only when the command line gave
// one (a file name is typed there). Every change reaches the plug-in's next frame.
void ControlPanel::drawMatte() {
    using Kind = tools::common::MatteSpec::Kind;
    // Built anew each frame. The first entry stays a default MatteChoice; the remembered file
    // choice, if there is one, comes last.
    std::vector<MatteChoice> choices(4);
    choices[1].spec.kind = Kind::Chroma;
    choices[2].spec.kind = Kind::Luma;
    choices[3].spec.kind = Kind::Auto;
#ifdef OK_PERSON_MATTE
    choices.emplace_back().spec.kind = Kind::Person;
#endif
    if (m_matteFile.spec.kind != Kind::None) choices.push_back(m_matteFile);
    bool changed = false;
    if (ImGui::BeginCombo("matte", matteName(m_matte).c_str())) {
        for (const MatteChoice& choice : choices) {
            const bool current = choice.spec.kind == m_matte.spec.kind;
            if (ImGui::Selectable(matteName(choice).c_str(), current) && !current) {
                // Chroma and luma keep the settings they had.
                const tools::common::MatteSpec kept = m_matte.spec;
                // The new choice overwrites the whole spec, so the tuning values saved just before
                // are put back one by one. A luma threshold of 0.2 thus survives a switch to
                // chroma and back. A new tuning field has to be added to this list or it is lost
                // on a switch.
                m_matte = choice;
                m_matte.spec.key = kept.key;
                m_matte.spec.tolerance = kept.tolerance;
                m_matte.spec.softness = kept.softness;
                m_matte.spec.threshold = kept.threshold;
                m_matte.spec.personThreshold = kept.personThreshold;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    tooltip("The performer's alpha for a clip that has none, made before the plug-in sees the frame\n"
            "(okrender --matte): chroma for a green or blue screen, luma for footage on black, auto for\n"
            "a fixed camera (the empty scene from the clip itself), person for people in any footage\n"
            "(a segmentation model). okview --matte plate:FILE or\n"
            "file:MATTE adds those here.");
    // A reference, so the controls below edit m_matte directly. The kind is read after the combo
    // box, and the controls of a newly picked keyer appear in the same frame.
    tools::common::MatteSpec& spec = m_matte.spec;
    if (spec.kind == Kind::Chroma) {
        // ImGui edits an array of three floats, so the key goes through a copy. Rounding moves 0.5
        // to 128/255, about 0.502.
        float key[3] = {spec.key.r, spec.key.g, spec.key.b};
        if (ImGui::ColorEdit3("screen colour", key)) {
            // 8 bits a channel, as --matte chroma:#rrggbb says it: a saved look keys the same.
            spec.key = {to8Bits(key[0]), to8Bits(key[1]), to8Bits(key[2])};
            changed = true;
        }
        // With |= the slider is called whatever changed holds. A short-circuit || would skip it
        // after an earlier change, and it would vanish for that frame.
        changed |= ImGui::SliderFloat("tolerance", &spec.tolerance, 0.0f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
        tooltip("How far from the screen's colour still counts as screen.");
        changed |= ImGui::SliderFloat("softness", &spec.softness, 0.01f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
        tooltip("Width of the soft edge.");
    } else if (spec.kind == Kind::Luma) {
        changed |= ImGui::SliderFloat("threshold", &spec.threshold, 0.0f, 1.0f, "%.3f", ImGuiSliderFlags_AlwaysClamp);
        tooltip("Brightness where the performer starts.");
    } else if (spec.kind == Kind::Person) {
        changed |= ImGui::SliderFloat("threshold", &spec.personThreshold, 0.05f, 0.95f, "%.2f",
                                      ImGuiSliderFlags_AlwaysClamp);
        tooltip("The model's score where the performer starts: lower keeps more of the people, higher\n"
                "less of what is not them.");
    }
    // Sent at most once a frame, with all the edits made in it; dragging a slider therefore sends
    // a new matte for each step.
    if (changed) m_actions.setMatte(m_matte);
}

void ControlPanel::drawSectionTimes(const PanelInfo& info, const Timings& timings) {
    if (!ImGui::CollapsingHeader("Section times", info.passTimes ? ImGuiTreeNodeFlags_DefaultOpen : 0)) return;
    if (timings.sections.empty()) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextDisabled("Per-section GPU times: start okview with --pass-times (when the plug-in reports them).");
        ImGui::PopTextWrapPos();
        return;
    }
    // The number in the label is the latest measurement, not a median. The "##" prefix makes the
    // name serve as the plot's ID without being drawn beside it.
    for (const auto& [name, values] : timings.sections) {
        std::vector<float> v(values.begin(), values.end());
        char text[64];
        std::snprintf(text, sizeof text, "%s %.2f ms", name.c_str(), v.empty() ? 0.0 : double(v.back()));
        ImGui::PlotLines(("##" + name).c_str(), v.data(), static_cast<int>(v.size()), 0, text, 0.0f, FLT_MAX,
                         ImVec2(ImGui::GetContentRegionAvail().x, 28));
    }
}

// Most of these controls write to the clock directly. Restart goes through PanelActions instead.
void ControlPanel::drawClock() {
    ImGui::TextDisabled("Clock and tempo");
    if (ImGui::Button(m_clock.playing ? "Pause" : "Play")) m_clock.playing = !m_clock.playing;
    ImGui::SameLine();
    if (ImGui::Button("Step")) m_clock.step();
    ImGui::SameLine();
    if (ImGui::Button("Restart")) m_actions.restart();
    ImGui::SameLine();
    ImGui::Checkbox("real time", &m_clock.realTime);
    tooltip("On: the host time follows the wall clock, skipping frames the plug-in cannot keep up with.\n"
            "Off: every plug-in frame is one 1/fps step (slower than real time, nothing skipped).");
    ImGui::PushItemWidth(-kLabelWidth);
    ImGui::SliderFloat("speed", &m_clock.speed, 0.1f, 4.0f, "%.2fx");
    char phase[64];
    std::snprintf(phase, sizeof phase, "%.2f s, frame %ld", m_clock.hostSeconds(), m_clock.sourceIndex());
    ImGui::ProgressBar(m_clock.barPhase(), ImVec2(-kLabelWidth, 0), phase);
    ImGui::SameLine();
    ImGui::TextUnformatted("host time, bar");
    ImGui::SliderFloat("tempo (bpm)", &m_clock.bpm, 20.0f, 300.0f, "%.1f");
    ImGui::SameLine();
    // Taps are timed with ImGui's own clock, not the host time, which can stand still or run at
    // another speed.
    if (ImGui::Button("Tap")) m_clock.tap(ImGui::GetTime());
    ImGui::PopItemWidth();
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 6);
    // The field accepts any whole number, so the value is brought into range after an edit: 0
    // becomes 1 and 100 becomes 64.
    if (ImGui::InputInt("beats per bar", &m_clock.beatsPerBar))
        m_clock.beatsPerBar = std::clamp(m_clock.beatsPerBar, 1, 64);
    ImGui::SameLine();
    ImGui::Checkbox("send beats", &m_clock.sendBeats);
}

void ControlPanel::drawSaving(const RunnerFacts& facts) {
    ImGui::TextDisabled("Save and record");
    // The path fields leave room for the widest button row ("Save screenshot").
    const ImGuiStyle& style = ImGui::GetStyle();
    // Text 105 wide with padding 4 and spacing 8 gives 105 + 8 + 8 = 121. The negative item width
    // below leaves that much free to the right of each field; "Save" and "Load" share it.
    const float button =
        ImGui::CalcTextSize("Save screenshot").x + 2 * style.FramePadding.x + style.ItemSpacing.x;
    ImGui::SetNextItemWidth(-button);
    ImGui::InputText("##shot", &m_shotPath);
    ImGui::SameLine();
    if (ImGui::Button("Save screenshot")) m_actions.saveScreenshot(m_shotPath);
    tooltip("The plug-in's output at the render size, with its alpha, as okrender writes a PNG.");
    ImGui::SetNextItemWidth(-button);
    ImGui::InputText("##settings", &m_settingsPath);
    ImGui::SameLine();
    if (ImGui::Button("Save")) m_actions.saveSettings(m_settingsPath);
    tooltip("NAME=VALUE lines that okview --settings and okrender --settings read back.");
    ImGui::SameLine();
    if (ImGui::Button("Load")) m_actions.loadSettings(m_settingsPath);
    ImGui::SetNextItemWidth(-button);
    ImGui::InputText("##record", &m_recordPath);
    ImGui::SameLine();
    // The buttons follow what the runner reports, not the last click, so Record gives way to Stop
    // once facts says that a recording is running.
    if (!facts.recording) {
        if (ImGui::Button("Record")) m_actions.startRecording(m_recordPath);
        tooltip("Every plug-in frame in order, one 1/fps step each (real time goes off while recording):\n"
                "a video (.mp4, .mov, .webm) or a PNG sequence (name_%04d.png).");
    } else {
        if (ImGui::Button("Stop")) m_actions.stopRecording();
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(1, 0.3f, 0.3f, 1), "%ld", facts.recordedFrames);
    }
}

}  // namespace tools::viewer
