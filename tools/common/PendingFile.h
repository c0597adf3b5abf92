// Output is written under a temporary name beside its final one and renamed into place only
// when it is complete, so a failed or interrupted render never leaves a half-written file
// under the name the user asked for.
#pragma once

#include <string>
#include <vector>

#include "tools/common/Image.h"

namespace tools::common {

class PendingFile {
public:
    // Creates missing parent folders and the (empty) temporary file, so an output that cannot
    // be written is found before any work; throws Error naming finalPath when that fails.
    explicit PendingFile(std::string finalPath);
    // Removes the temporary file unless commit() succeeded.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;

    const std::string& tempPath() const { return m_tempPath; }
    const std::string& finalPath() const { return m_finalPath; }
    // Writes the image as PNG to the temporary file; a failure names the final path.
    void writePng(const Image& image) const;
    // The text with every mention of the temporary file replaced by the final path (a
    // helper's error message names the file the user asked for).
    std::string namingFinal(std::string text) const;
    // Renames the temporary file to the final name; throws Error when it cannot.
    void commit();
    // Deletes the temporary file now.
    void discard();

private:
    std::string m_finalPath;
    std::string m_tempPath;
    bool m_done = false;
};

// Refuses outputs that would replace an input (the same path, or the same file through a
// link or another spelling) and, unless overwrite is set, outputs that already exist (the
// message names -y). Each list holds plain file names (a sequence expanded to its files); an
// output that does not exist yet is always fine.
void checkOutputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                  bool overwrite);

}  // namespace tools::common
