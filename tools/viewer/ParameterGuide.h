// What a person needs to read the controls: the parameters in named groups and one line on what
// each one does. A plug-in can ship it beside its library as a text file named after the
// library (OstraKelvo.so -> OstraKelvo.params.txt):
//
//     # comment
//     [The look]
//     Mode = Which look restyles the person ...
//     Amount = ...
//
// A group heading in brackets, then `Name = meaning` lines for the parameters in it, in the
// order they are shown. A meaning may end in `{when CONDITION; CONDITION}`: the parameter does
// something only while every condition holds (`Mode = Smear, Poly`: an option parameter at one of
// those labels; `Material != None`: at none of them; `Debris > 0`: a number above it); the panel
// shows it disabled otherwise, with the reason. Without such a file a plug-in gets the plain list: its parameters in its
// own order under the groups it reports itself. Nothing here knows our own parameters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/Plugin.h"
#include "tools/common/Parameters.h"

namespace tools::viewer {

// One condition of `{when ...}`.
struct GuideCondition {
    enum class Test { OneOf, NoneOf, Above } test = Test::OneOf;
    std::string name;                 // the parameter it looks at
    std::vector<std::string> labels;  // OneOf, NoneOf: option labels
    float above = 0;                  // Above
};

struct GuideEntry {
    std::string name;     // the parameter's name as the plug-in reports it
    std::string meaning;  // one line, without the conditions
    std::vector<GuideCondition> when;
};

struct GuideGroup {
    std::string title;
    std::vector<GuideEntry> entries;
};

// One group of controls as the panel draws it: a title (empty for parameters outside every
// group) and indices into the plug-in's parameter list.
struct ControlGroup {
    std::string title;
    std::vector<std::size_t> params;
};

class ParameterGuide {
public:
    ParameterGuide() = default;  // no table: the plain list
    // Parses the table's text; throws tools::common::Error naming `origin` and the line for a line
    // that is neither a comment, a heading nor `Name = meaning`, an entry before any heading,
    // an empty name or meaning, or a name given twice.
    static ParameterGuide parse(const std::string& text, const std::string& origin);
    // The table beside a plug-in library, or no table when there is none (an unreadable or
    // malformed table throws: a shipped table that is wrong must not go unnoticed).
    static ParameterGuide besidePlugin(const std::string& pluginPath);
    // The table's file name for a plug-in library.
    static std::string pathFor(const std::string& pluginPath);

    bool empty() const { return m_groups.empty(); }
    const std::vector<GuideGroup>& groups() const { return m_groups; }
    // The meaning of a parameter, or nothing when the table has no line for it.
    std::optional<std::string> meaning(const std::string& name) const;
    // Why the parameter does nothing with these values ("no effect while Mode is Fill: acts when
    // Mode is Smear or Poly"), or empty while it acts (and for a parameter without conditions,
    // or conditions on a parameter the plug-in does not have).
    std::string idleReason(const std::string& name, const std::vector<host::ParamInfo>& params,
                           const std::vector<tools::common::ParamSetting>& values) const;

    // The plug-in's parameters arranged for the panel. With a table: its groups in its order,
    // then parameters the table does not name under "Other" (so nothing the plug-in reports is
    // ever hidden); names in the table the plug-in lacks are left out. Without a table: the
    // plug-in's order, a new group wherever its own group name changes.
    std::vector<ControlGroup> arrange(const std::vector<host::ParamInfo>& params) const;

private:
    std::vector<GuideGroup> m_groups;
};

}  // namespace tools::viewer
