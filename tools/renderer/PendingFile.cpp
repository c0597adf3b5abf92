/*
 * Picks a temporary path for an output and settles it by rename or removal. The constructor
 * prepares the folder and the name but creates no file; the caller writes to tempPath(). Once
 * m_done is set, commit(), discard() and the destructor do nothing.
 */
#include "tools/renderer/PendingFile.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "tools/renderer/Image.h"

namespace okrender {

namespace fs = std::filesystem;

PendingFile::PendingFile(std::string finalPath) : m_finalPath(std::move(finalPath)) {
    const fs::path target(m_finalPath);
    // A path such as "out/" has an empty filename.
    if (target.filename().empty()) throw Error("output \"" + m_finalPath + "\" names a folder, not a file");
    std::error_code ec;
    if (fs::is_directory(target, ec)) throw Error("output \"" + m_finalPath + "\" is a folder");
    const fs::path parent = target.parent_path();
    if (!parent.empty() && !fs::exists(parent, ec)) {
        fs::create_directories(parent, ec);
        if (ec) throw Error("cannot create folder \"" + parent.string() + "\": " + ec.message());
    }
    // Hidden, beside the target (same file system, so the rename is atomic), unique per process.
    m_tempPath =
        (parent / ("." + target.filename().string() + ".partial-" + std::to_string(::getpid()))).string();
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_finalPath(std::move(other.m_finalPath)),
      m_tempPath(std::move(other.m_tempPath)),
      m_done(other.m_done) {
    // Otherwise the moved-from object's destructor would try to remove a file it no longer owns.
    other.m_done = true;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::commit() {
    if (m_done) return;
    std::error_code ec;
    fs::rename(m_tempPath, m_finalPath, ec);
    // m_done is still false here, so the destructor removes the temporary file.
    if (ec) throw Error("cannot move the finished output to \"" + m_finalPath + "\": " + ec.message());
    m_done = true;
}

void PendingFile::discard() {
    if (m_done) return;
    std::error_code ec;
    fs::remove(m_tempPath, ec);
    m_done = true;
}

}  // namespace okrender
