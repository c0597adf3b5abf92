// Output is written under a temporary name beside its final one and renamed into place only
// when it is complete, so a failed or interrupted render never leaves a half-written file
// under the name the user asked for.
#pragma once

#include <string>

namespace okrender {

class PendingFile {
public:
    // Creates missing parent folders; throws Error when that fails.
    explicit PendingFile(std::string finalPath);
    // Removes the temporary file unless commit() succeeded.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;

    const std::string& tempPath() const { return m_tempPath; }
    const std::string& finalPath() const { return m_finalPath; }
    // Renames the temporary file to the final name; throws Error when it cannot.
    void commit();
    // Deletes the temporary file now.
    void discard();

private:
    std::string m_finalPath;
    std::string m_tempPath;
    bool m_done = false;
};

}  // namespace okrender
