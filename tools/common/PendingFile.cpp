/*
 * Reserves a temporary file beside the wanted output and either renames it into place or deletes
 * it. The constructor creates the file, the caller fills it through writePng or the temporary
 * path, and commit ends the job; otherwise the destructor discards it. m_done records that this
 * object has nothing left to rename or remove. checkOutputs is a separate test of the output names
 * against the inputs and existing files, and it changes nothing on disk.
 */
#include "tools/common/PendingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "tools/common/PngIo.h"

namespace tools::common {

namespace fs = std::filesystem;

PendingFile::PendingFile(std::string finalPath) : m_finalPath(std::move(finalPath)) {
    const fs::path target(m_finalPath);
    // A path ending in a slash, such as "out/", has an empty filename.
    if (target.filename().empty()) throw Error("output \"" + m_finalPath + "\" names a folder, not a file");
    std::error_code ec;
    if (fs::is_directory(target, ec)) throw Error("output \"" + m_finalPath + "\" is a folder");
    const fs::path parent = target.parent_path();
    // The parent is empty for a bare file name, which is relative to the working directory and
    // needs no folder.
    if (!parent.empty() && !fs::exists(parent, ec)) {
        fs::create_directories(parent, ec);
        if (ec) throw Error("cannot create folder \"" + parent.string() + "\": " + ec.message());
    }
    // Hidden, beside the target (same file system, so the rename is atomic), unique per process.
    m_tempPath =
        (parent / ("." + target.filename().string() + ".partial-" + std::to_string(::getpid()))).string();
    // For out/a.png in process 42 this opens out/.a.png.partial-42, emptying any leftover of that
    // name.
    const int fd = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        const std::string reason = std::strerror(errno);
        m_done = true;  // nothing to remove
        throw Error("cannot write \"" + m_finalPath + "\": " + reason);
    }
    ::close(fd);
}

void PendingFile::writePng(const Image& image) const {
    try {
        tools::common::writePng(m_tempPath, image);
    } catch (const Error& e) {
        throw Error(namingFinal(e.what()));
    }
}

std::string PendingFile::namingFinal(std::string text) const {
    // find with an empty string matches at every position, so an empty temporary path has to
    // return early.
    if (m_tempPath.empty()) return text;
    for (std::size_t at = text.find(m_tempPath); at != std::string::npos;
         at = text.find(m_tempPath, at + m_finalPath.size()))
        text.replace(at, m_tempPath.size(), m_finalPath);
    return text;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_finalPath(std::move(other.m_finalPath)),
      m_tempPath(std::move(other.m_tempPath)),
      m_done(other.m_done) {
    // Ownership moves with the paths; otherwise the source's destructor would delete the file the
    // new object still needs.
    other.m_done = true;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::commit() {
    if (m_done) return;
    std::error_code ec;
    fs::rename(m_tempPath, m_finalPath, ec);
    // m_done stays false on failure, so the destructor still removes the temporary file.
    if (ec) throw Error("cannot move the finished output to \"" + m_finalPath + "\": " + ec.message());
    m_done = true;
}

void PendingFile::discard() {
    if (m_done) return;
    std::error_code ec;
    // The error code keeps a failed removal from throwing, which matters because the destructor
    // calls this.
    fs::remove(m_tempPath, ec);
    m_done = true;
}

namespace {

// Device and inode together identify a file, since inode numbers repeat across file systems.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator<(const FileId& o) const { return device != o.device ? device < o.device : inode < o.inode; }
};

bool fileId(const std::string& path, FileId& id) {
    struct stat st {};
    // stat follows symbolic links, so a link gets the identity of its target.
    if (::stat(path.c_str(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

}  // namespace

void checkOutputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                  bool overwrite) {
    // Only an output that exists can be an input; the same inode is the same file whatever
    // the spelling or link that leads to it.
    std::map<FileId, std::string> read;
    for (const std::string& in : inputs) {
        FileId id{};
        // Inputs that can't be examined are skipped. When two inputs are the same file, emplace
        // keeps the first spelling for the message.
        if (fileId(in, id)) read.emplace(id, in);
    }
    for (const std::string& out : outputs) {
        FileId id{};
        if (!fileId(out, id)) continue;
        const auto in = read.find(id);
        // Tested before overwrite, so that flag never permits replacing an input.
        if (in != read.end()) {
            const std::string same = out == in->second ? "" : " (the same file as \"" + in->second + "\")";
            throw Error("the output \"" + out + "\" is an input" + same +
                        "; okrender never writes over its input, choose another output name");
        }
        if (!overwrite)
            throw Error("the output \"" + out + "\" already exists; give -y (--overwrite) to replace it");
    }
}

}  // namespace tools::common
