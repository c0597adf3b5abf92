/*
 * Turns NAME=VALUE text into settings a plug-in instance can take, and prints the table of its
 * parameters. resolveSetting splits the text, looks the name up through findParameter, and then
 * converts the value by the parameter's type: text, option, switch or plain number. Everything it
 * rejects is thrown as UsageError, so a ParamSetting that comes back has already been checked, and
 * applySetting only picks the matching instance call. No state is kept between calls; the
 * parameter list is passed in each time.
 */
#include "tools/common/Parameters.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "tools/common/Image.h"

namespace tools::common {

namespace {

// Drops underscores and spaces and lowers the rest, so "Render Scale" and "render_scale" both
// become "renderscale". A name made only of those separators folds to an empty string, which
// callers have to allow for. The cast to unsigned char is needed because std::tolower is undefined
// for negative char values.
std::string fold(const std::string& text) {
    std::string out;
    for (char ch : text)
        if (ch != '_' && ch != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// Unlike fold, keeps spaces and underscores, so option labels that differ only in those stay
// distinct.
std::string lower(const std::string& text) {
    std::string out = text;
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// Removes one pair of matching quotes at most. The size test keeps a lone quote character from
// counting as both its own opening and closing quote.
std::string trimQuotes(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

std::string joinLabels(const host::ParamInfo& param) {
    std::string out;
    for (const auto& element : param.options) out += (out.empty() ? "" : ", ") + element.name;
    return out;
}

// Events take the same on/off words as booleans.
bool isSwitch(std::uint32_t type) { return type == ffabi::FF_TYPE_BOOLEAN || type == ffabi::FF_TYPE_EVENT; }

}  // namespace

bool parseNumber(const std::string& text, float& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // Rejects text where no number was read, text with something left over such as "5px", and nan
    // or inf. value is left untouched on every failure.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(parsed)) return false;
    value = static_cast<float>(parsed);
    return true;
}

std::string formatNumber(float value) {
    std::ostringstream out;
    // Large values switch to exponent form: 1234567 prints as 1.23457e+06.
    out << std::setprecision(6) << value;
    return out.str();
}

std::string typeName(std::uint32_t type) {
    switch (type) {
        case ffabi::FF_TYPE_BOOLEAN:
            return "switch";
        case ffabi::FF_TYPE_EVENT:
            return "event";
        case ffabi::FF_TYPE_RED:
            return "red";
        case ffabi::FF_TYPE_GREEN:
            return "green";
        case ffabi::FF_TYPE_BLUE:
            return "blue";
        case ffabi::FF_TYPE_XPOS:
            return "x";
        case ffabi::FF_TYPE_YPOS:
            return "y";
        case ffabi::FF_TYPE_STANDARD:
            return "range";
        case ffabi::FF_TYPE_OPTION:
            return "option";
        case ffabi::FF_TYPE_BUFFER:
            return "buffer";
        case ffabi::FF_TYPE_INTEGER:
            return "integer";
        case ffabi::FF_TYPE_FILE:
            return "file";
        case ffabi::FF_TYPE_TEXT:
            return "text";
        case ffabi::FF_TYPE_HUE:
            return "hue";
        case ffabi::FF_TYPE_SATURATION:
            return "saturation";
        case ffabi::FF_TYPE_BRIGHTNESS:
            return "brightness";
        case ffabi::FF_TYPE_ALPHA:
            return "alpha";
        default:
            // An unlisted type still gets a row in the table, with its raw number visible.
            return "type " + std::to_string(type);
    }
}

// The result refers into params, so that vector must outlive it and stay unmodified while the
// reference is in use.
const host::ParamInfo& findParameter(const std::vector<host::ParamInfo>& params,
                                       const std::string& name) {
    // The exact pass runs over the whole list first, so a loose match on an earlier parameter
    // can't hide an exact match on a later one.
    for (const auto& p : params)
        if (p.name == name) return p;
    const std::string wanted = fold(name);
    // In the loose pass the first parameter in list order wins, by name or display name. The check
    // on wanted stops a name like "_" from matching a parameter whose own name folds to nothing.
    for (const auto& p : params)
        if (!wanted.empty() &&
            (fold(p.name) == wanted || (!p.displayName.empty() && fold(p.displayName) == wanted)))
            return p;
    std::string names;
    for (const auto& p : params) names += (names.empty() ? "" : ", ") + p.name;
    throw UsageError("unknown parameter \"" + name +
                "\"; this plug-in has: " + (names.empty() ? "(none)" : names));
}

// element is a position in param.options, while the value sent is the number stored in that
// element; the two need not be equal. at() throws std::out_of_range for a bad position.
ParamSetting optionSetting(const host::ParamInfo& param, std::size_t element) {
    ParamSetting s;
    s.index = param.index;
    s.name = param.name;
    s.value = param.options.at(element).value;
    s.shown = param.options.at(element).name;
    return s;
}

ParamSetting resolveSetting(const std::vector<host::ParamInfo>& params, const std::string& assignment) {
    // Splits at the first equals sign, so the value may contain more of them: "Title=a=b" gives
    // the name Title and the value a=b. An empty name is refused here, but an empty value goes on
    // to the type checks.
    const auto eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError("parameter setting \"" + assignment + "\" is not NAME=VALUE (for example Mode=Poly)");
    const host::ParamInfo& param = findParameter(params, assignment.substr(0, eq));
    const std::string value = trimQuotes(assignment.substr(eq + 1));

    ParamSetting s;
    s.index = param.index;
    s.name = param.name;
    if (param.isText()) {
        s.isText = true;
        s.text = value;
        s.shown = "\"" + value + "\"";
        return s;
    }
    // Labels are tried before numbers, so if an element is labelled "2", the value 2 picks it even
    // when another element has the number 2.
    if (param.type == ffabi::FF_TYPE_OPTION) {
        for (std::size_t i = 0; i < param.options.size(); ++i)
            if (param.options[i].name == value) return optionSetting(param, i);
        for (std::size_t i = 0; i < param.options.size(); ++i)
            if (lower(param.options[i].name) == lower(value)) return optionSetting(param, i);
        float number = 0;
        // Both sides are floats, so "0.1" equals a stored 0.1f; compared as a double it would not.
        if (parseNumber(value, number))
            for (std::size_t i = 0; i < param.options.size(); ++i)
                if (param.options[i].value == number) return optionSetting(param, i);
        throw UsageError("\"" + value + "\" is not an option of " + param.name +
                    "; options: " + (param.options.empty() ? "(none reported)" : joinLabels(param)));
    }
    if (isSwitch(param.type)) {
        const std::string v = lower(value);
        if (v == "on" || v == "true" || v == "yes" || v == "1")
            s.value = 1.0f;
        else if (v == "off" || v == "false" || v == "no" || v == "0")
            s.value = 0.0f;
        else
            throw UsageError("\"" + value + "\" is not a value for the switch " + param.name + "; use on or off");
        // Reports the normalised word, so "yes" and "1" both read back as "on".
        s.shown = s.value != 0 ? "on" : "off";
        return s;
    }
    if (!parseNumber(value, s.value))
        throw UsageError("\"" + value + "\" is not a number; " + param.name + " takes a number from " +
                    formatNumber(param.min) + " to " + formatNumber(param.max));
    // Both ends of the range are accepted.
    if (s.value < param.min || s.value > param.max)
        throw UsageError(param.name + "=" + value + " is outside " + param.name + "'s range, " +
                         formatNumber(param.min) + " to " + formatNumber(param.max));
    s.shown = formatNumber(s.value);
    return s;
}

// The caller must check the result, since a refusal by the plug-in comes back as false and not as
// an exception.
bool applySetting(host::Instance& instance, const ParamSetting& setting) {
    return setting.isText ? instance.setParameterText(setting.index, setting.text)
                          : instance.setParameter(setting.index, setting.value);
}

std::string describeParameters(const std::vector<host::ParamInfo>& params) {
    struct Row {
        std::string index, name, type, def, range, shown;
    };
    // All rows are built before anything is printed, because the column widths depend on the
    // longest entry.
    std::vector<Row> rows;
    for (const auto& p : params) {
        Row row{std::to_string(p.index), p.name, typeName(p.type), "", "", ""};
        if (p.isText()) {
            row.def = "\"" + p.defaultText + "\"";
        } else if (p.type == ffabi::FF_TYPE_OPTION) {
            // The number stays as the default when no element carries that value.
            row.def = formatNumber(p.defaultValue);
            for (const auto& element : p.options)
                if (element.value == p.defaultValue) row.def = element.name;
            row.range = joinLabels(p);
        } else if (isSwitch(p.type)) {
            row.def = p.defaultValue != 0 ? "on" : "off";
            row.range = "on, off";
        } else {
            row.def = formatNumber(p.defaultValue);
            row.range = formatNumber(p.min) + " to " + formatNumber(p.max);
        }
        if (!p.displayName.empty() && p.displayName != p.name)
            row.shown = "  [shown as " + p.displayName + "]";
        rows.push_back(row);
    }
    // The starting widths are the lengths of the headings "#", "name", "type" and "default", so a
    // column never gets narrower than its heading.
    std::size_t w[4] = {1, 4, 4, 7};
    for (const Row& r : rows) {
        w[0] = std::max(w[0], r.index.size());
        w[1] = std::max(w[1], r.name.size());
        w[2] = std::max(w[2], r.type.size());
        w[3] = std::max(w[3], r.def.size());
    }
    std::ostringstream out;
    auto line = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                    const std::string& e) {
        // Two extra characters separate the columns: a longest name of 12 gives a column of 14.
        // setw affects only the next item and must be repeated, whereas left persists. The last
        // column is not padded.
        out << std::left << std::setw(static_cast<int>(w[0] + 2)) << a
            << std::setw(static_cast<int>(w[1] + 2)) << b << std::setw(static_cast<int>(w[2] + 2)) << c
            << std::setw(static_cast<int>(w[3] + 2)) << d << e << "\n";
    };
    line("#", "name", "type", "default", "range or options");
    for (const Row& r : rows) line(r.index, r.name, r.type, r.def, r.range + r.shown);
    return out.str();
}

}  // namespace tools::common
