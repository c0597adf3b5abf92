/*
 * Keeps text values under repeatable keys and moves them through a tab-separated file. Values of
 * one key stay in the order they were added, and m_order lists each key once by first appearance,
 * so save groups repeated keys. Numbers are stored as text and parsed again when read; load
 * refills the object through add.
 */
#include "bench/Records.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace bench {

double medianOf(std::vector<double> v) {
    // NaN fails x >= 0.0, so the negated test drops it before the sort, whose ordering it would
    // break.
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !(x >= 0.0) || !std::isfinite(x); }),
            v.end());
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // An even count averages the middle pair: 1, 2, 3, 4 gives 2.5.
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void Records::add(const std::string& key, const std::string& value) {
    std::string clean = value;
    for (char& c : clean)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    // Must come before the next line, where operator[] creates the key.
    if (!m_values.count(key)) m_order.push_back(key);
    m_values[key].push_back(clean);
}

void Records::add(const std::string& key, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    add(key, std::string(text));
}

const std::vector<std::string>& Records::all(const std::string& key) const {
    // Static, because the function returns a reference that has to outlive the call.
    static const std::vector<std::string> kNone;
    auto it = m_values.find(key);
    return it == m_values.end() ? kNone : it->second;
}

std::vector<double> Records::numbers(const std::string& key) const {
    std::vector<double> out;
    for (const std::string& v : all(key)) out.push_back(std::strtod(v.c_str(), nullptr));
    return out;
}

std::string Records::text(const std::string& key, const std::string& fallback) const {
    const auto& v = all(key);
    return v.empty() ? fallback : v.front();
}

double Records::number(const std::string& key, double fallback) const {
    const auto& v = all(key);
    return v.empty() ? fallback : std::strtod(v.front().c_str(), nullptr);
}

bool Records::save(const std::string& path) const {
    std::ofstream out(path, std::ios::trunc);
    for (const std::string& key : m_order)
        for (const std::string& v : m_values.at(key)) out << key << '\t' << v << '\n';
    return static_cast<bool>(out);
}

Records Records::load(const std::string& path) {
    Records r;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        // A line without a tab has no key and is skipped.
        if (tab == std::string::npos) continue;
        r.add(line.substr(0, tab), line.substr(tab + 1));
    }
    return r;
}

}  // namespace bench
