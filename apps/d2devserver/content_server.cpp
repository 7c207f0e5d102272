// The content server: one thread accepts, one thread serves each connection (keep-alive), files are read
// from the content folder and sent in slices so the rate limit, drops and stalls act mid-body.
#include "content_server.h"

#include <algorithm>
#include <asio.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace d2dev
{

namespace fsys = std::filesystem;
using asio::ip::tcp;

namespace
{
// The limit is tested before a read, so the buffer may grow past 65536 by up to one 8192-byte
// chunk before the request is refused.
constexpr size_t kMaxHeaderBytes = 64 << 10;
// A Content-Length above 64 MiB is refused before the rest of the body is read, which bounds the
// memory one request can take.
constexpr long long kMaxBodyBytes = 64ll << 20;
constexpr size_t kSlice = 16 << 10;

// One object is reused for the requests of a connection; _ReadRequest clears it once a new head
// has arrived.
struct HttpRequest
{
    std::string method, target, version;
    // A repeated header keeps its last value, because parsing assigns by name.
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
};

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 127 give where char is signed.
std::string _Lower(std::string a_s)
{
    for (auto& c : a_s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a_s;
}

// Also drops a trailing '\r'. A string of blanks alone gives an empty result, since the second
// loop stops at b.
std::string _Trim(const std::string& a_s)
{
    size_t b = 0, e = a_s.size();
    while (b < e && (a_s[b] == ' ' || a_s[b] == '\t'))
        ++b;
    while (e > b && (a_s[e - 1] == ' ' || a_s[e - 1] == '\t' || a_s[e - 1] == '\r'))
        --e;
    return a_s.substr(b, e - b);
}

// Reads one request (headers and a Content-Length body). False when the peer closed or sent garbage.
bool _ReadRequest(tcp::socket& a_sock, std::string& a_buf, HttpRequest& a_req)
{
    size_t end;
    char chunk[8192];
    // a_buf may already hold bytes read past the previous request, so it is searched before the
    // socket is read; a request that is already complete needs no read.
    while ((end = a_buf.find("\r\n\r\n")) == std::string::npos)
    {
        if (a_buf.size() > kMaxHeaderBytes)
            return false;
        std::error_code ec;
        const size_t n = a_sock.read_some(asio::buffer(chunk), ec);
        if (ec || n == 0)
            return false;
        a_buf.append(chunk, n);
    }
    std::string head = a_buf.substr(0, end);
    // The 4 is the length of the blank-line marker. What follows it stays in a_buf as the start of
    // the body or of the next request.
    a_buf.erase(0, end + 4);
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    // The target lies between the first and the last space, so "GET /a b HTTP/1.1" gives "/a b". A
    // line with a single space has s1 == s2 and is refused.
    const size_t s1 = first.find(' '), s2 = first.rfind(' ');
    if (s1 == std::string::npos || s2 == s1)
        return false;
    // Clears the previous request, so its headers cannot show up in this one.
    a_req = {};
    a_req.method = first.substr(0, s1);
    a_req.target = first.substr(s1 + 1, s2 - s1 - 1);
    a_req.version = first.substr(s2 + 1);
    // head ends without its final line break, so the last header is the one for which find returns
    // npos; it is taken to the end of the string and the loop stops.
    while (lineEnd != std::string::npos)
    {
        const size_t from = lineEnd + 2;
        lineEnd = head.find("\r\n", from);
        const std::string line =
            head.substr(from, lineEnd == std::string::npos ? std::string::npos : lineEnd - from);
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            a_req.headers[_Lower(_Trim(line.substr(0, colon)))] = _Trim(line.substr(colon + 1));
    }
    long long length = 0;
    if (auto it = a_req.headers.find("content-length"); it != a_req.headers.end())
    {
        try
        {
            // stoll throws on text that is no number and on one too large for long long; both end
            // the connection through the catch.
            length = std::stoll(it->second);
        }
        catch (...)
        {
            return false;
        }
    }
    // Negative lengths have to go here, because the value is cast to size_t below.
    if (length < 0 || length > kMaxBodyBytes)
        return false;
    // Part of the body, or all of it, may have arrived along with the headers; only the shortfall
    // is read.
    while (static_cast<long long>(a_buf.size()) < length)
    {
        std::error_code ec;
        const size_t n = a_sock.read_some(asio::buffer(chunk), ec);
        if (ec || n == 0)
            return false;
        a_buf.append(chunk, n);
    }
    a_req.body = a_buf.substr(0, static_cast<size_t>(length));
    // Bytes beyond the body belong to the next request and are kept for the next call.
    a_buf.erase(0, static_cast<size_t>(length));
    return true;
}

// asio::write repeats until the whole string is out or an error occurs, so true means that
// everything was handed to the socket.
bool _Send(tcp::socket& a_sock, const std::string& a_bytes)
{
    std::error_code ec;
    asio::write(a_sock, asio::buffer(a_bytes), ec);
    return !ec;
}

std::string _Status(int a_n)
{
    switch (a_n)
    {
    case 200:
        return "200 OK";
    case 206:
        return "206 Partial Content";
    case 400:
        return "400 Bad Request";
    case 401:
        return "401 Unauthorized";
    case 404:
        return "404 Not Found";
    case 405:
        return "405 Method Not Allowed";
    case 415:
        return "415 Unsupported Media Type";
    case 416:
        return "416 Range Not Satisfiable";
    case 503:
        return "503 Service Unavailable";
    default:
        // A POST handler may set a status missing from this list; 418 becomes "418 Status", which
        // keeps the status line well formed.
        return std::to_string(a_n) + " Status";
    }
}

// Content-Length counts the body even when a_bHead leaves it out, so HEAD reports the size the
// same reply would have with its body.
std::string _SimpleReply(int a_nStatus, const std::string& a_body, bool a_bHead = false)
{
    return "HTTP/1.1 " + _Status(a_nStatus) +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(a_body.size()) + "\r\n\r\n" +
           (a_bHead ? std::string() : a_body);
}

// A name for an uploaded file: its base name with only safe characters.
std::string _UploadName(const std::string& a_strFileName)
{
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
    // kept. "C:\logs\a.txt" gives "a.txt".
    std::string base = a_strFileName.substr(a_strFileName.find_last_of("/\\") + 1);
    std::string out;
    for (char c : base)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') ? c : '_';
    // Avoids empty names, hidden files and the names "." and "..": ".log" becomes "upload.log" and
    // an empty name becomes "upload".
    if (out.empty() || out[0] == '.')
        out = "upload" + out;
    return out;
}

// The value of a parameter in a header value such as `form-data; name="file"; filename="a.txt"`.
std::string _Param(const std::string& a_value, const std::string& a_name)
{
    const std::string key = a_name + "=";
    for (size_t pos = a_value.find(key); pos != std::string::npos; pos = a_value.find(key, pos + 1))
    {
        // The match must start a parameter. Looking for "name=" also hits the tail of "filename=",
        // where the character before is 'e', so that hit is skipped.
        if (pos > 0 && a_value[pos - 1] != ' ' && a_value[pos - 1] != ';')
            continue;
        size_t b = pos + key.size();
        if (b < a_value.size() && a_value[b] == '"')
        {
            // A quoted value may contain ';'. If the closing quote is missing, the rest of the
            // header is taken.
            const size_t e = a_value.find('"', b + 1);
            return a_value.substr(b + 1, e == std::string::npos ? std::string::npos : e - b - 1);
        }
        const size_t e = a_value.find(';', b);
        return _Trim(a_value.substr(b, e == std::string::npos ? std::string::npos : e - b));
    }
    return {};
}
} // namespace

// Both ends of the result are inclusive. The outputs may have been changed even when 0 or -1 is
// returned, so a caller that goes on with the whole file must set them again.
int ParseRange(const std::string& a_strHeader, long long a_nLength, long long& a_nFrom, long long& a_nTo)
{
    const std::string h = _Trim(a_strHeader);
    if (!h.starts_with("bytes=") || h.find(',') != std::string::npos)
        return 0;
    const std::string byteRange = h.substr(6);
    const size_t dash = byteRange.find('-');
    if (dash == std::string::npos)
        return 0;
    const std::string a = byteRange.substr(0, dash), b = byteRange.substr(dash + 1);
    // At most 17 digits are accepted, so the stoll calls below cannot overflow or throw.
    const auto digits = [](const std::string& s)
    { return !s.empty() && s.size() < 18 && std::all_of(s.begin(), s.end(), ::isdigit); };
    // The suffix form asks for the last n bytes: with a length of 1000, "bytes=-300" gives 700 to
    // 999.
    if (a.empty())
    {
        if (!digits(b))
            return 0;
        const long long n = std::stoll(b);
        if (n == 0 || a_nLength == 0)
            return -1;
        // A suffix longer than the file means the whole file, so the start is held at 0.
        a_nFrom = std::max(0LL, a_nLength - n);
        a_nTo = a_nLength - 1;
        return 1;
    }
    if (!digits(a) || (!b.empty() && !digits(b)))
        return 0;
    a_nFrom = std::stoll(a);
    // An open or too large end is cut to the last byte: with a length of 1000, "bytes=900-5000"
    // gives 900 to 999.
    a_nTo = b.empty() ? a_nLength - 1 : std::min(std::stoll(b), a_nLength - 1);
    // The end as it was sent is compared, not the cut one; "bytes=5-2" is malformed and ignored,
    // while a start past the end of the file is unsatisfiable.
    if (!b.empty() && std::stoll(b) < a_nFrom)
        return 0;
    // For an empty file even "bytes=0-" ends here with -1, as 0 is not below 0.
    return a_nFrom < a_nLength ? 1 : -1;
}

// Decodes first and checks afterwards, so "%2e%2e" is judged as "..". The result has no leading
// slash and can be appended to a folder; a_strPath is written on success alone.
bool SafeRequestPath(const std::string& a_strTarget, std::string& a_strPath)
{
    std::string t = a_strTarget.substr(0, a_strTarget.find_first_of("?#"));
    std::string out;
    for (size_t i = 0; i < t.size(); ++i)
    {
        if (t[i] == '%')
        {
            // Both hex digits must be present: "%4" at the end of the target is refused rather
            // than read past the string.
            if (i + 2 >= t.size() || !std::isxdigit(static_cast<unsigned char>(t[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(t[i + 2])))
                return false;
            // Decoding happens once: "%252e" gives the text "%2e", which is not decoded again.
            out += static_cast<char>(std::stoi(t.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        else
            out += t[i];
    }
    // A NUL would cut the name short in system calls that take C strings, and a backslash is a
    // separator on some platforms.
    if (out.empty() || out[0] != '/' || out.find('\0') != std::string::npos ||
        out.find('\\') != std::string::npos)
        return false;
    out.erase(0, 1);
    size_t from = 0;
    // The <= lets the loop see the empty part after a final slash, so "/a/" and "/" are refused.
    // For "a/b" the parts end at 1 and 3, and from = 4 stops the loop.
    while (from <= out.size())
    {
        const size_t slash = std::min(out.find('/', from), out.size());
        const std::string part = out.substr(from, slash - from);
        if (part.empty() || part == "." || part == "..")
            return false;
        from = slash + 1;
    }
    a_strPath = out;
    return true;
}

// The I/O is synchronous, so io is never run; it is there because asio sockets need a context. The
// threads share the state below under the three mutexes and the atomics.
struct ContentServer::Impl
{
    // Set by the constructor before a thread exists and read without a lock afterwards, so it must
    // not change once the server has started.
    ContentOptions options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread acceptThread;
    // Counts over all connections, since nFailFirst is about the server's first requests and not
    // those of one connection.
    std::atomic<int> nRequests{0};
    std::atomic<bool> bStallUsed{false};
    // Stopping: the flag wakes stalls, shutting the sockets down wakes blocked reads and the accept.
    std::atomic<bool> bStop{false};
    // Guards workers and openSockets. bStop is set under it as well, so a stalled sender cannot
    // miss the wake-up between its check and its wait.
    std::mutex stopMutex;
    std::condition_variable stopCv;
    std::vector<std::thread> workers;
    // Raw descriptors of the connections being served. An entry is removed under stopMutex before
    // its socket is closed.
    std::vector<int> openSockets;
    // Held from the choice of a free file name to the end of the write, so two uploads cannot pick
    // the same name.
    std::mutex uploadMutex;
    mutable std::mutex seenMutex;
    std::vector<std::string> seen;

    void AcceptLoop()
    {
        for (;;)
        {
            tcp::socket sock(io);
            std::error_code ec;
            acceptor.accept(sock, ec);
            if (ec)
            {
                if (bStop)
                    return;
                // The pause keeps a lasting accept error, such as having no free descriptors, from
                // turning the loop into a busy spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            // Replies go out as headers then body: without this the body of a reused connection waits for the
            // client's delayed acknowledgement (about 40 ms a request).
            sock.set_option(tcp::no_delay(true), ec);
            // The stop check, the list entry and the thread start share one lock hold: either Stop
            // finds this socket in the list, or this thread sees bStop and the socket is closed on
            // return.
            std::lock_guard lock(stopMutex);
            if (bStop)
                return;
            // The descriptor is taken before the move, which leaves sock without one.
            openSockets.push_back(sock.native_handle());
            workers.emplace_back([this, s = std::move(sock)]() mutable { Serve(s); });
        }
    }

    void Serve(tcp::socket& a_sock)
    {
        // Lives as long as the connection, because a read may bring in the start of the next
        // request.
        std::string buf;
        HttpRequest req;
        while (_ReadRequest(a_sock, buf, req))
        {
            const bool bKeep = Handle(a_sock, req);
            if (options.bLogRequests)
                std::cerr << "d2devserver: " << req.method << " " << req.target << "\n";
            // operator[] adds an empty value when the header is absent, which counts as
            // keep-alive.
            if (!bKeep || _Lower(req.headers["connection"]) == "close")
                break;
        }
        std::error_code ec;
        a_sock.shutdown(tcp::socket::shutdown_both, ec);
        // Removal and close are one step for Stop: a closed descriptor number can be reused at
        // once, and Stop would then shut down a stranger's socket.
        std::lock_guard lock(stopMutex);
        std::erase(openSockets, a_sock.native_handle());
        a_sock.close(ec);
    }

    // The order matters: wake the workers, end the accept thread so that no worker can be added,
    // then join the workers. It also works when Start was not called or failed.
    void Stop()
    {
        std::vector<std::thread> all;
        {
            std::lock_guard lock(stopMutex);
            bStop = true;
            for (int fd : openSockets)
                ::shutdown(fd, SHUT_RDWR);
        }
        stopCv.notify_all();
        if (acceptor.is_open())
            ::shutdown(acceptor.native_handle(), SHUT_RDWR);
        if (acceptThread.joinable())
            acceptThread.join();
        {
            std::lock_guard lock(stopMutex);
            // The threads are joined outside the lock, because a worker takes stopMutex at the end
            // of Serve and would otherwise block for good.
            all.swap(workers);
        }
        for (auto& t : all)
            t.join();
        std::error_code ec;
        acceptor.close(ec);
    }

    // Answers one request; false when the connection must close (a fault cut it).
    bool Handle(tcp::socket& a_sock, const HttpRequest& a_req)
    {
        const Faults& f = options.faults;
        {
            // Recorded ahead of the faults and checks, so requests answered with 503 or 400 are
            // listed too.
            std::lock_guard lock(seenMutex);
            auto r = a_req.headers.find("range");
            seen.push_back(a_req.method + " " + a_req.target +
                           (r == a_req.headers.end() ? "" : " " + r->second));
        }
        // fetch_add returns the earlier count: with nFailFirst = 2 the requests numbered 0 and 1
        // fail and the third goes through. The connection stays open after a 503.
        if (nRequests.fetch_add(1) < f.nFailFirst)
            return _Send(a_sock, _SimpleReply(503, "failing on purpose\n", a_req.method == "HEAD"));
        if (a_req.method == "POST")
        {
            int status = 200;
            std::string type, body;
            if (options.postHandler &&
                options.postHandler(a_req.target, a_req.headers, a_req.body, status, type, body))
                return _Send(a_sock, "HTTP/1.1 " + _Status(status) + "\r\nContent-Type: " + type +
                                         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                         body);
            return _Send(a_sock, Upload(a_req));
        }
        const bool bHead = a_req.method == "HEAD";
        if (!bHead && a_req.method != "GET")
            return _Send(a_sock, _SimpleReply(405, "GET, HEAD or POST\n"));
        std::string rel;
        std::error_code ec;
        if (!SafeRequestPath(a_req.target, rel))
            return _Send(a_sock, _SimpleReply(400, "bad path\n", bHead));
        const fsys::path file = options.contentDir / rel;
        // The overload with ec does not throw. A folder is no regular file and gets 404 as well.
        if (!fsys::is_regular_file(file, ec))
            return _Send(a_sock, _SimpleReply(404, "not found\n", bHead));
        std::string bytes;
        {
            std::ifstream in(file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        // The padding is added before the total is taken, so Content-Length and ranges agree with
        // the longer file: 100 bytes with nWrongLength = 5 are served as 105.
        if (f.nWrongLength > 0 && file.filename() != "version.bundle")
            bytes.append(static_cast<size_t>(f.nWrongLength), 'X');
        const long long total = static_cast<long long>(bytes.size());
        long long from = 0, to = total - 1;
        int status = 200;
        auto range = a_req.headers.find("range");
        if (range != a_req.headers.end() && !f.bIgnoreRange)
        {
            const int r = ParseRange(range->second, total, from, to);
            if (r < 0)
                return _Send(a_sock, "HTTP/1.1 " + _Status(416) + "\r\nContent-Range: bytes */" +
                                         std::to_string(total) + "\r\nContent-Length: 0\r\n\r\n");
            // On 0 the ends are set back to the whole file, since ParseRange may have written to
            // them before it gave up.
            if (r > 0)
                status = 206;
            else
                from = 0, to = total - 1;
        }
        // The ends are inclusive, so 700 to 999 is 300 bytes.
        const long long length = total == 0 ? 0 : to - from + 1;
        std::string head = "HTTP/1.1 " + _Status(status) + "\r\nContent-Type: application/octet-stream\r\n" +
                           "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(length) + "\r\n";
        if (status == 206)
            head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                    std::to_string(total) + "\r\n";
        head += "\r\n";
        if (!_Send(a_sock, head))
            return false;
        // HEAD has by now sent the same headers as GET, including those for a range.
        if (bHead)
            return true;
        return SendBody(
            a_sock, std::string_view(bytes).substr(static_cast<size_t>(from), static_cast<size_t>(length)));
    }

    // Sends a body in slices, applying the rate limit, the drop and the stall.
    bool SendBody(tcp::socket& a_sock, std::string_view a_body)
    {
        const Faults& f = options.faults;
        // The exchange comes last, so the one stall is used up only by a body longer than the
        // stall point. A value of 0 stalls before the first byte.
        const bool bStall = f.nStallAfterBytes >= 0 &&
                            a_body.size() > static_cast<size_t>(f.nStallAfterBytes) &&
                            !bStallUsed.exchange(true);
        const auto start = std::chrono::steady_clock::now();
        size_t sent = 0;
        size_t slice = kSlice;
        // A twentieth of the rate makes about 20 writes a second: 100000 bytes per second gives
        // slices of 5000. Rates below 20 would divide to 0, hence the minimum of 1.
        if (f.nRateBytesPerSecond > 0)
            slice = std::max<size_t>(
                1, std::min<size_t>(kSlice, static_cast<size_t>(f.nRateBytesPerSecond / 20)));
        while (sent < a_body.size())
        {
            size_t n = std::min(slice, a_body.size() - sent);
            if (f.nDropAfterBytes > 0)
            {
                if (sent >= static_cast<size_t>(f.nDropAfterBytes))
                    return false;
                // Shortens the slice to end exactly at the limit: with 20000 the writes are 16384
                // and 3616 bytes, and the next round returns false.
                n = std::min(n, static_cast<size_t>(f.nDropAfterBytes) - sent);
            }
            if (bStall)
            {
                if (sent >= static_cast<size_t>(f.nStallAfterBytes))
                {
                    std::unique_lock lock(stopMutex);
                    // The wait releases stopMutex, so other connections carry on meanwhile; Stop
                    // ends it early.
                    stopCv.wait_for(lock, std::chrono::duration<double>(f.fStallSeconds),
                                    [this] { return bStop.load(); });
                    return false;
                }
                n = std::min(n, static_cast<size_t>(f.nStallAfterBytes) - sent);
            }
            if (!_Send(a_sock, std::string(a_body.substr(sent, n))))
                return false;
            sent += n;
            if (f.nRateBytesPerSecond > 0)
            {
                // The due time is counted from the start of the body and not from the last slice,
                // so late wake-ups do not add up. At 100000 bytes per second, 5000 bytes are due
                // after 50 ms.
                const auto due =
                    start + std::chrono::duration<double>(static_cast<double>(sent) /
                                                          static_cast<double>(f.nRateBytesPerSecond));
                // Sleeps in short steps so that a stop is noticed within a few milliseconds even
                // at very low rates.
                while (!bStop && std::chrono::steady_clock::now() < due)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (bStop)
                    return false;
            }
        }
        // A body exactly as long as the limit leaves the loop before the check inside it, and its
        // connection has to be cut too.
        if (f.nDropAfterBytes > 0 && sent >= static_cast<size_t>(f.nDropAfterBytes))
            return false;
        if (bStall && sent >= static_cast<size_t>(f.nStallAfterBytes))
            return false;
        return true;
    }

    // Stores the "file" field of a multipart form post in the upload folder.
    std::string Upload(const HttpRequest& a_req)
    {
        const std::string type = a_req.headers.count("content-type") ? a_req.headers.at("content-type") : "";
        // Taken from the header as it was sent, because the boundary is case-sensitive; only the
        // media type is compared in lower case.
        const std::string boundary = _Param(type, "boundary");
        if (_Lower(type).rfind("multipart/form-data", 0) != 0 || boundary.empty())
            return _SimpleReply(400, "expected a multipart form\n");
        const std::string delim = "--" + boundary;
        const std::string& body = a_req.body;
        for (size_t pos = body.find(delim); pos != std::string::npos;)
        {
            const size_t partStart = pos + delim.size();
            // The boundary followed by "--" closes the form, so no further part is expected.
            if (body.compare(partStart, 2, "--") == 0)
                break;
            const size_t headEnd = body.find("\r\n\r\n", partStart);
            if (headEnd == std::string::npos)
                break;
            // The line break before the next delimiter belongs to the delimiter and not to the
            // file, so the content ends at next.
            const size_t next = body.find("\r\n" + delim, headEnd + 4);
            if (next == std::string::npos)
                break;
            const std::string headers = body.substr(partStart, headEnd - partStart);
            std::string disposition;
            // headers starts with the line break after the delimiter, so the first line is empty
            // and matches nothing.
            for (size_t l = 0; l < headers.size();)
            {
                const size_t e = std::min(headers.find("\r\n", l), headers.size());
                const std::string line = headers.substr(l, e - l);
                // 20 is the length of "content-disposition:".
                if (_Lower(line).rfind("content-disposition:", 0) == 0)
                    disposition = line.substr(20);
                l = e + 2;
            }
            if (_Param(disposition, "name") == "file")
            {
                std::lock_guard lock(uploadMutex);
                std::error_code ec;
                fsys::create_directories(options.uploadDir, ec);
                std::string name = _UploadName(_Param(disposition, "filename"));
                fsys::path out = options.uploadDir / name;
                // A taken name gets a number in front: "a.txt", then "1_a.txt", then "2_a.txt".
                // Existing uploads are not overwritten.
                for (int i = 1; fsys::exists(out, ec); ++i)
                    out = options.uploadDir / (std::to_string(i) + "_" + name);
                std::ofstream(out, std::ios::binary)
                    .write(body.data() + headEnd + 4, static_cast<std::streamsize>(next - headEnd - 4));
                std::cerr << "d2devserver: stored upload " << out.string() << "\n";
                return _SimpleReply(200, "stored\n");
            }
            // Skips the line break, so pos stands on the next delimiter as it did in the first
            // round.
            pos = next + 2;
        }
        return _SimpleReply(400, "no field \"file\"\n");
    }
};

ContentServer::ContentServer(ContentOptions a_options) : m_impl(std::make_unique<Impl>())
{
    m_impl->options = std::move(a_options);
}

ContentServer::~ContentServer()
{
    m_impl->Stop();
}

// The first step that fails sets ec, which skips the later ones and supplies the message.
bool ContentServer::Start(std::string& a_err)
{
    std::error_code ec;
    // Port 0 lets the system choose a free port, which Port() then reports.
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"),
                           static_cast<unsigned short>(m_impl->options.nPort));
    m_impl->acceptor.open(ep.protocol(), ec);
    if (!ec)
        m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        m_impl->acceptor.bind(ep, ec);
    if (!ec)
        m_impl->acceptor.listen(64, ec);
    if (ec)
    {
        a_err = "cannot listen on 127.0.0.1:" + std::to_string(m_impl->options.nPort) + ": " + ec.message();
        return false;
    }
    // The thread uses this object through a plain pointer; the destructor joins it before the
    // state goes away.
    m_impl->acceptThread = std::thread([this] { m_impl->AcceptLoop(); });
    return true;
}

// Returns a copy made under the lock, as workers may be adding entries at the same time.
std::vector<std::string> ContentServer::Seen() const
{
    std::lock_guard lock(m_impl->seenMutex);
    return m_impl->seen;
}

// Asks the socket itself, so it gives the chosen port after Start and 0 while the acceptor is not
// open.
int ContentServer::Port() const
{
    std::error_code ec;
    return m_impl->acceptor.local_endpoint(ec).port();
}

} // namespace d2dev
