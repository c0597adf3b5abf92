// What a measuring child process hands back to the benchmark: "key<TAB>value" lines in a file,
// a key may repeat (one line per frame). Values never contain a tab or a newline.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bench {

// Median of the valid (finite, non-negative) values; -1 when there are none.
double medianOf(std::vector<double> values);

class Records {
public:
    void add(const std::string& key, const std::string& value);
    void add(const std::string& key, double value);
    bool has(const std::string& key) const { return m_values.count(key) != 0; }
    const std::vector<std::string>& all(const std::string& key) const;
    std::vector<double> numbers(const std::string& key) const;
    // The first value; fallback when the key is missing.
    std::string text(const std::string& key, const std::string& fallback = "") const;
    double number(const std::string& key, double fallback = -1.0) const;

    bool save(const std::string& path) const;
    static Records load(const std::string& path);  // empty when the file is missing

private:
    std::map<std::string, std::vector<std::string>> m_values;
    std::vector<std::string> m_order;
};

}  // namespace bench
