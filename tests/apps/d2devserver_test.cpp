// d2devserver as a process: the ready line, HEAD and ranged GETs, refused paths, the upload form, and
// stopping at the end of standard input; and its range parser as a table.
#include "content_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

namespace fsys = std::filesystem;

// Ties a scratch directory to an object's lifetime: the constructor creates it and the destructor
// deletes the whole tree.
struct Dir
{
    Dir()
    {
        std::random_device rd;
        // The random suffix keeps test processes that run at the same time out of each other's
        // directory.
        path = fsys::temp_directory_path() / ("d2devserver-" + std::to_string(rd()));
        fsys::create_directories(path);
    }
    ~Dir() { fsys::remove_all(path); }
    fsys::path path;
};

// One request on a fresh connection; the whole reply.
std::string _Ask(int a_nPort, const std::string& a_request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(a_nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    // A failed connect leaves the reply empty, so the caller's text checks report it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
    {
        ::send(fd, a_request.data(), a_request.size(), 0);
        char buf[4096];
        ssize_t n;
        // Reads until the peer closes, because no length is parsed here. The requests therefore
        // carry "Connection: close"; with a kept-alive connection this loop would go on waiting.
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
}

class D2DevServerProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The temporary stream closes at the end of this statement, so the ten bytes are on disk
        // before the server starts.
        std::ofstream(m_dir.path / "f.bin", std::ios::binary) << "0123456789";
        // The first pipe feeds the child's standard input, the second brings its standard output
        // back.
        int in[2], out[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            // Port 0 leaves the choice of a free port to the system, so tests do not collide; the
            // real number comes from the ready line.
            const std::string content = m_dir.path.string(), uploads = (m_dir.path / "up").string();
            ::execl(D2DEVSERVER_EXE, D2DEVSERVER_EXE, "--content", content.c_str(), "--http-port", "0",
                    "--uploads", uploads.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // Held open for the whole test, since the end of this input is what tells the server to
        // stop.
        m_stdin = in[1];
        std::string line;
        char c;
        // Blocks until the ready line is complete, so no request is sent too early. If the exec
        // fails, the child's end closes, the read returns 0 and the check below fails on an empty
        // line.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        ASSERT_TRUE(line.rfind("http 127.0.0.1:", 0) == 0) << line;
        // The prefix checked above is 15 characters long, so the port's digits start at index 15.
        m_nPort = std::stoi(line.substr(15));
        ASSERT_GT(m_nPort, 0);
    }
    void TearDown() override
    {
        if (m_stdin >= 0)
            ::close(m_stdin);
        // Skips a process already reaped, and a failed fork: kill with -1 would signal every
        // process the user may reach.
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Waits for the process to end by itself; its exit status, or -1 after the bound.
    int WaitExit()
    {
        // 500 polls of 10 ms bound the wait at about five seconds.
        for (int i = 0; i < 500; ++i)
        {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
            {
                // The child is reaped and its id may be reused, so TearDown must not signal it.
                m_pid = -1;
                // -2 marks death by a signal, distinct from the -1 of a timeout.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    // Destroyed after TearDown, so the server is gone before its files are removed.
    Dir m_dir;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_nPort = 0;
};

TEST_F(D2DevServerProcess, ServesFilesAndRangesAndStopsAtEndOfInput)
{
    struct Case
    {
        std::string request;
        std::vector<std::string> expect; // texts the reply holds
        std::string body;                // the reply's body, when checked
    };
    const std::string end = "Host: x\r\nConnection: close\r\n\r\n";
    // The file's last index is 9: "bytes=4-" gives 4-9, six bytes, while "bytes=10-" starts past
    // the end and gets 416. HEAD announces length 10 but sends no body.
    const std::vector<Case> cases = {
        {"HEAD /f.bin HTTP/1.1\r\n" + end, {"200 OK", "Content-Length: 10"}, ""},
        {"GET /f.bin HTTP/1.1\r\nRange: bytes=4-\r\n" + end,
         {"206", "Content-Range: bytes 4-9/10"},
         "456789"},
        {"GET /f.bin HTTP/1.1\r\nRange: bytes=2-3\r\n" + end, {"206", "Content-Length: 2"}, "23"},
        {"GET /f.bin HTTP/1.1\r\nRange: bytes=10-\r\n" + end, {"416", "Content-Range: bytes */10"}, ""},
        {"GET /f.bin HTTP/1.1\r\n" + end, {"200 OK"}, "0123456789"},
        {"GET /missing HTTP/1.1\r\n" + end, {"404"}, "not found\n"},
        {"GET /../f.bin HTTP/1.1\r\n" + end, {"400"}, "bad path\n"},
        {"GET /%2e%2e/f.bin HTTP/1.1\r\n" + end, {"400"}, "bad path\n"},
    };
    for (const auto& c : cases)
    {
        const std::string reply = _Ask(m_nPort, c.request);
        for (const auto& e : c.expect)
            EXPECT_NE(reply.find(e), std::string::npos) << c.request << " -> " << reply;
        // Must stop here when no blank line is found: npos + 4 wraps to 3, and the body check
        // would compare header text.
        const auto bodyAt = reply.find("\r\n\r\n");
        ASSERT_NE(bodyAt, std::string::npos) << reply;
        EXPECT_EQ(reply.substr(bodyAt + 4), c.body) << c.request;
    }

    // The line break before the closing boundary belongs to the delimiter, so the stored text ends
    // at "line two". The "../" in the file name must be dropped, leaving the file inside the
    // upload directory.
    const std::string form =
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"../log_1.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\nline one\r\nline two\r\n--XyZ--\r\n";
    const std::string post = "POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
                             "Content-Length: " +
                             std::to_string(form.size()) + "\r\n" + end + form;
    EXPECT_NE(_Ask(m_nPort, post).find("200 OK"), std::string::npos);
    std::ifstream stored(m_dir.path / "up" / "log_1.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "line one\r\nline two");

    ::close(m_stdin);
    m_stdin = -1;
    EXPECT_EQ(WaitExit(), 0);
}

TEST_F(D2DevServerProcess, StopsOnSigterm)
{
    ::kill(m_pid, SIGTERM);
    // Standard input is still open here, so the exit comes from the signal; a status of 0 means
    // the server handled it rather than being killed by it.
    EXPECT_EQ(WaitExit(), 0);
}

TEST(D2DevServerRange, ParseRange)
{
    struct Case
    {
        std::string header;
        long long nLength;
        // 1 is a usable range, 0 a header that does not parse as one range, -1 a range that
        // selects no byte of the content.
        int nResult;
        long long nFrom, nTo;
    };
    // With length 10, "bytes=-4" means the last four bytes, 6 to 9, and "bytes=3-99" is cut to 3
    // to 9.
    const std::vector<Case> cases = {
        {"bytes=0-", 10, 1, 0, 9},      {"bytes=3-5", 10, 1, 3, 5},  {"bytes=3-99", 10, 1, 3, 9},
        {"bytes=-4", 10, 1, 6, 9},      {"bytes=10-", 10, -1, 0, 0}, {"bytes=5-2", 10, 0, 0, 0},
        {"bytes=0-1,4-5", 10, 0, 0, 0}, {"items=0-", 10, 0, 0, 0},   {"bytes=x-", 10, 0, 0, 0},
        {"bytes=-0", 10, -1, 0, 0},
    };
    for (const auto& c : cases)
    {
        long long from = 0, to = 0;
        EXPECT_EQ(d2dev::ParseRange(c.header, c.nLength, from, to), c.nResult) << c.header;
        // The bounds are compared just for usable ranges; the zeros in the other rows are fillers.
        if (c.nResult == 1)
        {
            EXPECT_EQ(from, c.nFrom) << c.header;
            EXPECT_EQ(to, c.nTo) << c.header;
        }
    }
}

} // namespace
