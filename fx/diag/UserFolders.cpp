// What the platform files share: one write and close of an opened file, and the local time's
// text from a broken-down time.
#include "fx/diag/UserFolders.h"

namespace fx::diag {

bool writeAndClose(std::FILE* file, const std::string& text) {
    if (!file) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

std::string localTimeText(const std::tm* local) {
    char buffer[32] = {};
    if (!local || std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", local) == 0)
        return "0000-00-00 00:00:00";
    return buffer;
}

}  // namespace fx::diag
