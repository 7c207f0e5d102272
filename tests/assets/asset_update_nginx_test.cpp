// The update served by nginx straight from the folder d2pack release wrote: a real content server's HEAD
// lengths and byte ranges (a partial file on disk is resumed with a 206 reply) bring the client to the
// released version. Skipped when nginx is not installed.
#include "engine/platform.h"
#include "packer.h"
#include "release.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/tiny_tcp_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

namespace fsys = std::filesystem;

constexpr const char* kNginx = "/usr/sbin/nginx";

// Probes by opening a connection and closing it again. On loopback a port without a listener
// refuses at once, so the polling loop below is not held up.
bool _Accepts(int a_nPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(a_nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bOk = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bOk;
}

// nginx in the foreground on a loopback port, serving one folder; its files live in a_dir.
class Nginx
{
public:
    Nginx(const fsys::path& a_dir, const fsys::path& a_root) : m_dir(a_dir)
    {
        for (int attempt = 0; attempt < 5 && m_pid < 0; ++attempt)
        {
            // The port is free when asked for, but another process may take it before nginx binds
            // it. That is why up to five ports are tried, each with a newly written configuration.
            m_nPort = d2test::TinyTcpServer::FreePort();
            const std::string d = a_dir.string();
            std::ostringstream conf;
            // With the daemon off, nginx stays the forked child, so its pid can be signalled and
            // reaped. Started as root, nginx would hand requests to an unprivileged worker that
            // may not be able to read the temp folder, hence the user line. The temp paths point
            // into a_dir because the built-in ones may not be writable.
            conf << "daemon off;\n"
                 << (::geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\n"
                 << "pid " << d << "/nginx.pid;\n"
                 << "error_log " << d << "/error.log;\n"
                 << "events { worker_connections 64; }\n"
                 << "http {\n"
                 << "  access_log " << d << "/access.log;\n"
                 << "  client_body_temp_path " << d << "/body;\n"
                 << "  proxy_temp_path " << d << "/proxy;\n"
                 << "  fastcgi_temp_path " << d << "/fastcgi;\n"
                 << "  uwsgi_temp_path " << d << "/uwsgi;\n"
                 << "  scgi_temp_path " << d << "/scgi;\n"
                 << "  default_type application/octet-stream;\n"
                 << "  server { listen 127.0.0.1:" << m_nPort << "; root " << a_root.string() << "; }\n"
                 << "}\n";
            d2test::WriteFile(a_dir / "nginx.conf", conf.str());
            const pid_t pid = ::fork();
            if (pid == 0)
            {
                const std::string confPath = (a_dir / "nginx.conf").string(),
                                  errPath = (a_dir / "error.log").string();
                ::execl(kNginx, kNginx, "-p", d.c_str(), "-e", errPath.c_str(), "-c", confPath.c_str(),
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            // Up to 500 polls of 10 ms, about 5 s, for the port to answer. m_pid is set only then,
            // so it doubles as the success flag for the outer loop.
            for (int i = 0; i < 500; ++i)
            {
                if (_Accepts(m_nPort))
                {
                    m_pid = pid;
                    break;
                }
                if (::waitpid(pid, nullptr, WNOHANG) == pid)
                    break; // the port was taken meanwhile: try another
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // A child reaped by the loop above makes waitpid return -1 here, not 0, so its old pid
            // is not signalled. A child that is alive but never answered is ended before the next
            // attempt.
            if (m_pid < 0 && ::waitpid(pid, nullptr, WNOHANG) == 0)
            {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }
    ~Nginx()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGQUIT);
            int status = 0;
            // SIGQUIT lets nginx finish its open requests; it gets at most 300 x 10 ms = 3 s for
            // that.
            for (int i = 0; i < 300 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Tells whether the constructor saw the port answer. A later exit of nginx does not change it.
    bool Running() const { return m_pid > 0; }
    int Port() const { return m_nPort; }
    std::string ErrorLog() const { return d2test::ReadFile(m_dir / "error.log"); }
    std::string AccessLog() const { return d2test::ReadFile(m_dir / "access.log"); }

private:
    fsys::path m_dir;
    pid_t m_pid = -1;
    int m_nPort = 0;
};

int _RunClient(const fsys::path& a_data, const fsys::path& a_w, const std::string& a_base)
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const std::string data = a_data.string(), w = a_w.string();
        ::execl(D2_UPDATE_CLIENT_EXE, D2_UPDATE_CLIENT_EXE, data.c_str(), w.c_str(), a_base.c_str(), "1", "1",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Waits at most 6000 x 10 ms = 60 s. The result is the exit status, the negated signal, or
    // -1000 for a client that had to be killed.
    for (int i = 0; i < 6000; ++i)
    {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1000;
}

TEST(AssetUpdateNginx, UpdatesFromTheReleaseFolderServedByNginx)
{
    if (::access(kNginx, X_OK) != 0)
        GTEST_SKIP() << "no " << kNginx << " (tools/setup.sh installs it)";
    d2test::TempDir dir;
    std::ostringstream log;
    std::string err;
    ASSERT_TRUE(d2pack::Keygen(dir / "key", log, err)) << err;
    // From old to new, a changes, b stays the same, c disappears and d is added, so the release
    // has a file to replace, one to leave alone, one to delete and one to bring.
    d2test::WriteFile(dir / "old/Main/A/a.txt", d2test::Noise(50000, 1));
    d2test::WriteFile(dir / "old/Main/B/b.txt", d2test::Noise(20000, 2));
    d2test::WriteFile(dir / "old/Main/C/c.txt", d2test::Noise(10000, 3));
    d2test::WriteFile(dir / "new/Main/A/a.txt", d2test::Noise(80000, 4));
    d2test::WriteFile(dir / "new/Main/B/b.txt", d2test::Noise(20000, 2));
    d2test::WriteFile(dir / "new/Main/D/d.txt", d2test::Noise(60000, 5));
    d2pack::PackOptions pack;
    pack.mediaDir = dir / "old";
    pack.outDir = dir / "data";
    pack.nMainVersion = 1;
    pack.nSubVersion = 0;
    pack.pubkeyFile = dir / "key.pub";
    d2pack::PackResult packed;
    ASSERT_TRUE(d2pack::Pack(pack, log, packed, err)) << err;
    d2pack::ReleaseOptions o;
    o.fromMedia = dir / "old";
    o.toMedia = dir / "new";
    o.nMainVersion = 1;
    o.nSubVersion = 1;
    o.outDir = dir / "server";
    o.keyFile = dir / "key";
    ASSERT_TRUE(d2pack::Release(o, log, err)) << err;
    const fsys::path released = dir / "server" / D2_PLATFORM_NAME / "1.1";

    // The cache holds a stale copy of a bundle that the release removes, and a partial download.
    const fsys::path w = dir / "persistent";
    // The partial file has to be a true prefix of the released bundle, because the client keeps
    // these 30000 bytes and asks for the rest.
    const std::string partial = d2test::ReadFile(released / "media/main/a.bundle").substr(0, 30000);
    // Records 1.0, the version that was just packed as shipped. Without a matching record the
    // client would treat this as a first start and wipe the cache, partial download included. The
    // literal is split because a hex escape takes in every hex digit after it, so \xBF followed
    // directly by 1 would be read as one escape.
    d2test::WriteFile(w / "streamVersion.txt", "\xEF\xBB\xBF"
                                               "1\n0\n");
    d2test::WriteFile(w / "media/main/c.bundle", "stale");
    d2test::WriteFile(w / "download/1.1/media/main/a.bundle", partial);

    fsys::create_directories(dir / "nginx");
    // The root is the release output folder itself, so URLs have the form /platform/1.1/name.
    Nginx nginx(dir / "nginx", dir / "server");
    ASSERT_TRUE(nginx.Running()) << nginx.ErrorLog();
    const std::string base = "http://127.0.0.1:" + std::to_string(nginx.Port());
    ASSERT_EQ(_RunClient(dir / "data", w, base), 0) << nginx.AccessLog() << nginx.ErrorLog();

    EXPECT_EQ(d2test::ReadFile(w / "version.bundle"), d2test::ReadFile(released / "version.bundle"));
    size_t nReleased = 0;
    for (const auto& e : fsys::recursive_directory_iterator(released))
    {
        // version.bundle was compared above; counting it here would hide a missing bundle from the
        // minimum of 3.
        if (!e.is_regular_file() || e.path().filename() == "version.bundle")
            continue;
        ++nReleased;
        const std::string rel = fsys::relative(e.path(), released).generic_string();
        EXPECT_TRUE(d2test::ReadFile(w / rel) == d2test::ReadFile(e.path())) << rel;
    }
    EXPECT_GE(nReleased, 3u) << "the manifest, a.bundle and d.bundle";
    EXPECT_FALSE(fsys::exists(w / "media/main/c.bundle")) << "listed as Delete";
    EXPECT_FALSE(fsys::exists(w / "download"));
    const std::string access = nginx.AccessLog();
    EXPECT_NE(access.find("\"HEAD /" D2_PLATFORM_NAME "/1.1/version.bundle"), std::string::npos) << access;
    // Status 206 shows that the partial file was continued; a client that began again from byte 0
    // without a range would have got 200. Both searches depend on nginx's default log format,
    // which puts the status right after the quoted request line.
    EXPECT_NE(access.find("\"GET /" D2_PLATFORM_NAME "/1.1/media/main/a.bundle HTTP/1.1\" 206"),
              std::string::npos)
        << access;
}

} // namespace
