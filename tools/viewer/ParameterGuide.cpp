/*
 * Reads a parameter description table and answers from it what a parameter means, why it has no
 * effect at the current values, and how the controls are grouped. besidePlugin() finds the table
 * next to the plug-in and hands its text to parse(), which keeps groups and entries in the order
 * written and throws at the first bad line. idleReason() and arrange() match the table's names
 * against the plug-in's own parameters and pass over names the plug-in lacks.
 */
#include "tools/viewer/ParameterGuide.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tools/common/Image.h"

namespace tools::viewer {

namespace {

// Without the blanks at either end.
std::string trimmed(std::string text) {
    // Taking an unsigned char matters: std::isspace is undefined for negative values, which plain
    // char can give for non-ASCII bytes.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    // The end is cut first; base() gives the position just after the last non-blank character.
    // Text of blanks alone is already empty after this step.
    text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
    return text;
}

// "Mode = Smear, Poly; Debris > 0".
std::vector<GuideCondition> parseConditions(const std::string& text) {
    std::vector<GuideCondition> out;
    std::stringstream parts(text);
    // Empty text gives no conditions and a ';' at the very end adds none, but an empty part
    // between two ';' throws below.
    for (std::string part; std::getline(parts, part, ';');) {
        part = trimmed(part);
        GuideCondition c;
        // "!=" has to be tried before "=", which it contains; otherwise "Mode != Poly" would be
        // read as a parameter called "Mode !".
        std::size_t at = part.find("!=");
        std::size_t width = 2;
        if (at != std::string::npos) {
            c.test = GuideCondition::Test::NoneOf;
        } else if ((at = part.find('=')) != std::string::npos) {
            c.test = GuideCondition::Test::OneOf;
            width = 1;
        } else if ((at = part.find('>')) != std::string::npos) {
            c.test = GuideCondition::Test::Above;
            width = 1;
        } else {
            throw tools::common::Error("a condition is NAME = LABELS, NAME != LABELS or NAME > NUMBER: \"" +
                                       part + "\"");
        }
        c.name = trimmed(part.substr(0, at));
        // For "Debris > 0" the sign is at 7 with width 1, so the name is "Debris" and the rest
        // "0".
        const std::string rest = trimmed(part.substr(at + width));
        if (c.name.empty() || rest.empty())
            throw tools::common::Error("an incomplete condition: \"" + part + "\"");
        if (c.test == GuideCondition::Test::Above) {
            if (!tools::common::parseNumber(rest, c.above))
                throw tools::common::Error("\"" + rest + "\" is not a number in \"" + part + "\"");
        } else {
            std::stringstream labels(rest);
            for (std::string label; std::getline(labels, label, ',');) c.labels.push_back(trimmed(label));
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::string joinOr(const std::vector<std::string>& labels) {
    std::string out;
    // One label stands alone, two give "A or B", three give "A, B or C".
    for (std::size_t i = 0; i < labels.size(); ++i)
        out += (i == 0 ? "" : i + 1 == labels.size() ? " or " : ", ") + labels[i];
    return out;
}

}  // namespace

ParameterGuide ParameterGuide::parse(const std::string& text, const std::string& origin) {
    ParameterGuide guide;
    std::set<std::string> seen;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = trimmed(raw);
        // Throws every time, so each check below can rely on the ones before it. The number is
        // captured by reference and names the current line, counting blanks and comments too.
        const auto fail = [&](const std::string& why) {
            throw tools::common::Error(origin + ":" + std::to_string(number) + ": " + why);
        };
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            // A lone "[" fails here, so the heading has at least two characters when 2 is
            // subtracted from its size.
            if (line.back() != ']') fail("a group heading ends with ']'");
            const std::string title = trimmed(line.substr(1, line.size() - 2));
            if (title.empty()) fail("a group heading needs a title");
            guide.m_groups.push_back({title, {}});
            continue;
        }
        // The first '=' splits the line, so those inside a {when ...} condition stay with the
        // meaning.
        const auto equals = line.find('=');
        if (equals == std::string::npos) fail("expected [Group] or Name = meaning");
        const std::string name = trimmed(line.substr(0, equals));
        const std::string meaning = trimmed(line.substr(equals + 1));
        if (name.empty() || name.find_first_of(" \t") != std::string::npos)
            fail("a parameter name is one word before '='");
        if (meaning.empty()) fail("no meaning given for " + name);
        if (guide.m_groups.empty()) fail(name + " comes before any [Group] heading");
        // The set spans all groups, so a name has one entry in the whole table and the lookups can
        // stop at the first match.
        if (!seen.insert(name).second) fail(name + " is described twice");
        GuideEntry entry{name, meaning, {}};
        const auto open = meaning.rfind("{when ");
        if (open != std::string::npos) {
            if (meaning.back() != '}') fail("{when ...} ends the line");
            entry.meaning = trimmed(meaning.substr(0, open));
            try {
                // Skips the 6 characters of "{when " and leaves out the closing brace, 7 in all.
                // In "Size {when A > 0}" the brace is at 5 and the length is 17, so 5 characters
                // from 11 give "A > 0".
                entry.when = parseConditions(meaning.substr(open + 6, meaning.size() - open - 7));
            } catch (const tools::common::Error& e) {
                // Throws the condition's error again with the origin and line number in front.
                fail(e.what());
            }
        }
        guide.m_groups.back().entries.push_back(std::move(entry));
    }
    return guide;
}

std::string ParameterGuide::pathFor(const std::string& pluginPath) {
    std::filesystem::path path(pluginPath);
    // Only the last extension is replaced: "Glow.dll" becomes "Glow.params.txt" in the same
    // folder.
    path.replace_extension(".params.txt");
    return path.string();
}

ParameterGuide ParameterGuide::besidePlugin(const std::string& pluginPath) {
    const std::string path = pathFor(pluginPath);
    std::error_code ec;
    // A missing table is no error: the guide stays empty and arrange() falls back on the plug-in's
    // own groups. A table that exists but cannot be opened throws.
    if (!std::filesystem::exists(path, ec)) return {};
    std::ifstream in(path);
    if (!in) throw tools::common::Error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str(), path);
}

std::string ParameterGuide::idleReason(const std::string& name, const std::vector<host::ParamInfo>& params,
                                       const std::vector<tools::common::ParamSetting>& values) const {
    for (const GuideGroup& group : m_groups)
        for (const GuideEntry& entry : group.entries) {
            if (entry.name != name) continue;
            for (const GuideCondition& c : entry.when) {
                std::size_t i = 0;
                while (i < params.size() && params[i].name != c.name) ++i;
                // The two lists run in parallel, so the index found in params must also be within
                // values.
                if (i >= params.size() || i >= values.size()) continue;  // not this plug-in's: no judgement
                const host::ParamInfo& p = params[i];
                const float value = values[i].value;
                // Starts as the formatted number and becomes the option's name when the value
                // equals an option's exactly. The table's labels are compared with this text, so
                // case and spelling count.
                std::string shown = tools::common::formatNumber(value);
                for (const auto& option : p.options)
                    if (option.value == value) shown = option.name;
                const std::string label = p.label();
                if (c.test == GuideCondition::Test::Above) {
                    // The limit itself does not count as above: with "Debris > 0" a value of 0
                    // gives a reason and 0.1 does not.
                    if (!(value > c.above))
                        return "no effect while " + label + " is " + shown + ": acts when " + label +
                               " is above " + tools::common::formatNumber(c.above);
                    continue;
                }
                // All conditions must hold; the first one that fails supplies the reason.
                const bool listed = std::find(c.labels.begin(), c.labels.end(), shown) != c.labels.end();
                if (c.test == GuideCondition::Test::OneOf && !listed)
                    return "no effect while " + label + " is " + shown + ": acts when " + label + " is " +
                           joinOr(c.labels);
                if (c.test == GuideCondition::Test::NoneOf && listed)
                    return "no effect while " + label + " is " + shown;
            }
            return {};
        }
    return {};
}

std::optional<std::string> ParameterGuide::meaning(const std::string& name) const {
    for (const GuideGroup& group : m_groups)
        for (const GuideEntry& entry : group.entries)
            if (entry.name == name) return entry.meaning;
    return std::nullopt;
}

std::vector<ControlGroup> ParameterGuide::arrange(const std::vector<host::ParamInfo>& params) const {
    std::vector<ControlGroup> arranged;
    if (m_groups.empty()) {
        for (std::size_t i = 0; i < params.size(); ++i) {
            // Only neighbours share a heading: parameters grouped A, A, B, A give three sections,
            // the last one titled A again.
            if (arranged.empty() || arranged.back().title != params[i].group)
                arranged.push_back({params[i].group, {}});
            arranged.back().params.push_back(i);
        }
        return arranged;
    }
    // Marks the parameters that already have a control, so each index appears once in the result.
    std::vector<bool> placed(params.size(), false);
    for (const GuideGroup& group : m_groups) {
        ControlGroup shown{group.title, {}};
        for (const GuideEntry& entry : group.entries)
            for (std::size_t i = 0; i < params.size(); ++i)
                if (!placed[i] && params[i].name == entry.name) {
                    shown.params.push_back(i);
                    placed[i] = true;
                    // An entry takes one parameter; a second one with the same name ends up under
                    // "Other".
                    break;
                }
        // A group with none of this plug-in's parameters gets no heading.
        if (!shown.params.empty()) arranged.push_back(std::move(shown));
    }
    ControlGroup other{"Other", {}};
    // Parameters the table does not describe are gathered last, in the plug-in's order, so none
    // loses its control.
    for (std::size_t i = 0; i < params.size(); ++i)
        if (!placed[i]) other.params.push_back(i);
    if (!other.params.empty()) arranged.push_back(std::move(other));
    return arranged;
}

}  // namespace tools::viewer
