// d2devserver: the local development and test server. The content side serves hot-update files over HTTP on
// loopback and takes log uploads; fault switches make it misbehave in known ways.
//   d2devserver [--content DIR] [--http-port P] [--game-port P] [--uploads DIR] [fault switches]
// Prints "http 127.0.0.1:PORT" when ready; stops on SIGTERM, SIGINT or the end of standard input.
#include "content_server.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
int _Usage()
{
    std::cerr
        << "usage: d2devserver [--content DIR] [--http-port P] [--game-port P] [--uploads DIR]\n"
           "  fault switches:\n"
           "    --fault-rate BYTES_PER_SECOND   send bodies no faster than this\n"
           "    --fault-drop-after BYTES        cut every reply body after this many bytes\n"
           "    --fault-fail-first N            answer the first N requests with 503\n"
           "    --fault-ignore-range            ignore \"Range\": whole files with 200\n"
           "    --fault-wrong-length BYTES      serve bundle files (not version bundles) this much longer\n"
           "    --fault-stall-after BYTES       the first longer reply stops sending after this many bytes\n"
           "    --fault-stall-seconds S         ... for this long, then drops the connection (default 30)\n";
    return 2;
}

bool _Number(const char* a_text, long long& a_out)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(a_text, &end, 10);
    if (errno || !end || *end || v < 0)
        return false;
    a_out = v;
    return true;
}
} // namespace

int main(int a_argc, char** a_argv)
{
    d2dev::ContentOptions options;
    for (int i = 1; i < a_argc; ++i)
    {
        const std::string arg = a_argv[i];
        if (arg == "--fault-ignore-range")
        {
            options.faults.bIgnoreRange = true;
            continue;
        }
        if (i + 1 >= a_argc)
            return _Usage();
        const char* value = a_argv[++i];
        long long n = 0;
        const bool bNumber = _Number(value, n);
        if (arg == "--content")
            options.contentDir = value;
        else if (arg == "--uploads")
            options.uploadDir = value;
        else if (arg == "--http-port" && bNumber && n < 65536)
            options.nPort = static_cast<int>(n);
        else if (arg == "--game-port" && bNumber && n < 65536)
            ; // the game side is not served yet
        else if (arg == "--fault-rate" && bNumber)
            options.faults.nRateBytesPerSecond = n;
        else if (arg == "--fault-drop-after" && bNumber)
            options.faults.nDropAfterBytes = n;
        else if (arg == "--fault-fail-first" && bNumber && n < (1 << 30))
            options.faults.nFailFirst = static_cast<int>(n);
        else if (arg == "--fault-wrong-length" && bNumber)
            options.faults.nWrongLength = n;
        else if (arg == "--fault-stall-after" && bNumber)
            options.faults.nStallAfterBytes = n;
        else if (arg == "--fault-stall-seconds" && bNumber)
            options.faults.fStallSeconds = static_cast<double>(n);
        else
            return _Usage();
    }

    // Every thread leaves SIGTERM and SIGINT to the main thread's sigwait.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    d2dev::ContentServer server(options);
    std::string err;
    if (!server.Start(err))
    {
        std::cerr << "d2devserver: error: " << err << "\n";
        return 1;
    }
    std::cout << "http 127.0.0.1:" << server.Port() << std::endl;

    std::thread(
        []
        {
            char buf[256];
            while (::read(STDIN_FILENO, buf, sizeof buf) > 0)
            {
            }
            ::kill(::getpid(), SIGTERM);
        })
        .detach();
    int sig = 0;
    sigwait(&stop, &sig);
    std::cout.flush();
    std::cerr.flush();
    // Serving threads may be mid-reply or stalled on purpose: the process ends without waiting for them.
    ::_exit(0);
}
