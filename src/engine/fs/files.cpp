// Files and atomic replacement.
#include "engine/fs/files.h"

#include "engine/platform.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace engine::fs
{
namespace
{
// Keeps the two folder paths set by the host, reads whole files and replaces files through a temp
// file and a rename. The paths are plain globals returned by reference without a lock, so they
// should be set before other threads use them. Reading and writing take a_path as given and do not
// resolve it against either folder.
std::filesystem::path g_dataPath;
std::filesystem::path g_persistentPath;
std::atomic<unsigned> g_nTempSerial{0};

void _SetErr(std::string* a_err, const std::string& a_what)
{
    if (a_err)
        *a_err = a_what;
}
} // namespace

const std::filesystem::path& DataPath()
{
    return g_dataPath;
}
void SetDataPath(std::filesystem::path a_path)
{
    g_dataPath = std::move(a_path);
}
const std::filesystem::path& PersistentPath()
{
    return g_persistentPath;
}
void SetPersistentPath(std::filesystem::path a_path)
{
    g_persistentPath = std::move(a_path);
}

bool ReadFile(const std::filesystem::path& a_path, std::string& a_out, std::string* a_err)
{
    std::ifstream in(a_path, std::ios::binary);
    if (!in)
    {
        _SetErr(a_err, "cannot open " + a_path.string() + ": " + std::strerror(errno));
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad())
    {
        _SetErr(a_err, "cannot read " + a_path.string());
        return false;
    }
    // Assigned only on success, so a failed read leaves the caller's string untouched.
    a_out = std::move(ss).str();
    return true;
}

bool AtomicWriteFile(const std::filesystem::path& a_path, std::string_view a_bytes, std::string* a_err)
{
    // A bare name such as "save.json" has no parent, and the folder flush below needs one to open.
    const std::filesystem::path dir = a_path.has_parent_path() ? a_path.parent_path() : ".";
    std::filesystem::path tmp = a_path;
    // The process id separates processes and the serial separates calls within one, so
    // simultaneous writers of one target get different temp files.
    tmp += "." + std::to_string(::getpid()) + "-" + std::to_string(g_nTempSerial.fetch_add(1)) +
           std::string(kTempSuffix);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        _SetErr(a_err, "cannot create " + tmp.string() + ": " + std::strerror(errno));
        return false;
    }
    size_t nDone = 0;
    while (nDone < a_bytes.size())
    {
        // write may take fewer bytes than asked, so the loop resumes at nDone.
        const ssize_t n = ::write(fd, a_bytes.data() + nDone, a_bytes.size() - nDone);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            _SetErr(a_err, "cannot write " + tmp.string() + ": " + std::strerror(errno));
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    // Must precede the rename, or a crash could leave the target name on unwritten data.
    if (::fsync(fd) != 0 || ::close(fd) != 0)
    {
        _SetErr(a_err, "cannot flush " + tmp.string() + ": " + std::strerror(errno));
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), a_path.c_str()) != 0)
    {
        _SetErr(a_err, "cannot replace " + a_path.string() + ": " + std::strerror(errno));
        ::unlink(tmp.c_str());
        return false;
    }
    // Makes the rename itself durable. A failure here is not reported, because the new content is
    // already in place.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0)
    {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace engine::fs
