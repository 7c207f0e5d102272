// d2devserver: the local development and test server. The content side serves hot-update files over HTTP on
// loopback, takes log uploads and answers the HTTP JSON endpoint; the game side speaks the TCP frames; fault
// switches make either misbehave in known ways.
//   d2devserver [--content DIR] [--http-port P] [--game-port P] [--uploads DIR] [--cmd FILE]
//               [--http-token T] [--push-every MS] [lockstep options] [fault switches]
// Prints "http 127.0.0.1:PORT" and "game 127.0.0.1:PORT" when ready; stops on SIGTERM, SIGINT or the end of
// standard input. Lines on standard input steer the game side: "refuse-next N", "drop", "step N".
#include "content_server.h"
#include "game_server.h"
#include "http_json.h"

#include <filesystem>
#include <sstream>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
// Prints the option list to standard error and returns 2, so main can end with "return _Usage()".
// A wrong command line therefore exits with 2, while a server that cannot start exits with 1.
int _Usage()
{
    std::cerr
        << "usage: d2devserver [--content DIR] [--http-port P] [--game-port P] [--uploads DIR] [--cmd FILE]\n"
           "                   [--http-token T] [--push-every MS] [lockstep options] [fault switches]\n"
           "  --cmd FILE           the command table (a JsonBase data asset, the client's Cmd.asset)\n"
           "  --http-token T       the HTTP JSON endpoint wants \"Authorization: T\"\n"
           "  --push-every MS      push an echo frame to every game connection this often\n"
           "  lockstep options (any of them turns the battle rooms on):\n"
           "    --lockstep                      answer the lockstep messages (battle rooms by uniqueKey)\n"
           "    --lockstep-frame-ms N           frame length (default 16)\n"
           "    --lockstep-batch N              frames per pushed message (default 1)\n"
           "    --lockstep-bot                  every room gets a bot player at the seat after the first\n"
           "    --lockstep-bot-every N          the bot sends one command every N frames (default 20)\n"
           "    --lockstep-drop-at MS           drop a room's connections once its time reaches MS\n"
           "    --lockstep-jitter MS            delay each push by a pseudo-random 0..MS (order kept)\n"
           "    --lockstep-hold MS              hold the pushes and release them together every MS\n"
           "    --lockstep-split                send a frame of 2 or more commands in two pieces\n"
           "    --lockstep-lost-code N          answer lost-frame requests with code N (> 0) and no frames\n"
           "    --lockstep-lost-no-reply        never answer lost-frame requests\n"
           "    --lockstep-manual               frames advance only by the input line \"step N\"\n"
           "    --lockstep-record DIR           write DIR/<uniqueKey>.record for every room\n"
           "    --lockstep-seed N               seed of the jitter (default 1)\n"
           "  content fault switches:\n"
           "    --fault-rate BYTES_PER_SECOND   send bodies no faster than this\n"
           "    --fault-drop-after BYTES        cut every reply body after this many bytes\n"
           "    --fault-fail-first N            answer the first N requests with 503\n"
           "    --fault-ignore-range            ignore \"Range\": whole files with 200\n"
           "    --fault-wrong-length BYTES      serve bundle files (not version bundles) this much longer\n"
           "    --fault-stall-after BYTES       the first longer reply stops sending after this many bytes\n"
           "    --fault-stall-seconds S         ... for this long, then drops the connection (default 30)\n"
           "  game fault switches:\n"
           "    --game-refuse                   close the listener: every connect is refused\n"
           "    --game-close-at-once            close every connection as soon as it is accepted\n"
           "    --game-close-mid-frame          cut the first reply after half its bytes and close\n"
           "    --game-reset                    answer the first request with a reset (SO_LINGER 0)\n"
           "    --game-silent                   read requests, never answer them\n"
           "    --game-drip                     write replies one byte at a time\n"
           "    --game-burst N                  write every reply together with N pushed echo frames\n"
           "    --game-oversize                 the first reply's header claims 16 MiB - 1 bytes\n"
           "    --game-refuse-next N            reset the next N connections as soon as they are accepted\n";
    return 2;
}

// Reads a whole argument as a non-negative decimal number. It returns false and leaves a_out as it
// was when the text has trailing characters, is negative or does not fit: "250" gives 250, while
// "12x" and "-1" are refused. Upper limits belong to the caller, since each option has its own.
bool _Number(const char* a_text, long long& a_out)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    const long long v = std::strtoll(a_text, &end, 10);
    // end points at the first character that was not converted; anything there but the terminating
    // zero means the text was not purely a number.
    if (errno || !end || *end || v < 0)
        return false;
    a_out = v;
    return true;
}
} // namespace

// Reads the options, blocks the stop signals, starts the game server and then the content server,
// prints both addresses, and waits for a signal. The order matters: the HTTP JSON endpoint hands
// out the game address, so the game port must be known before the content server is set up.
int main(int a_argc, char** a_argv)
{
    d2dev::ContentOptions options;
    d2dev::GameOptions game;
    std::filesystem::path cmdFile;
    std::string httpToken;
    for (int i = 1; i < a_argc; ++i)
    {
        const std::string arg = a_argv[i];
        // Every lockstep option turns the rooms on: a switch alone would silently do nothing.
        if (arg.rfind("--lockstep", 0) == 0)
            game.lockstep.bEnabled = true;
        // Options without a value map straight to the bool they set; a null pointer means the
        // option is none of these and has to be followed by a value. "--lockstep-bot" yields
        // &bBot, "--lockstep-batch" yields null and goes on to the chain below. A new switch
        // without a value belongs in this table, or it would swallow the next argument.
        bool* flag = arg == "--lockstep"                 ? &game.lockstep.bEnabled
                     : arg == "--lockstep-bot"           ? &game.lockstep.bBot
                     : arg == "--lockstep-split"         ? &game.lockstep.bSplitFrames
                     : arg == "--lockstep-lost-no-reply" ? &game.lockstep.bLostNoReply
                     : arg == "--lockstep-manual"        ? &game.lockstep.bManualStep
                     : arg == "--fault-ignore-range"     ? &options.faults.bIgnoreRange
                     : arg == "--game-refuse"            ? &game.faults.bRefuse
                     : arg == "--game-close-at-once"     ? &game.faults.bCloseAtOnce
                     : arg == "--game-close-mid-frame"   ? &game.faults.bCloseMidFrame
                     : arg == "--game-reset"             ? &game.faults.bReset
                     : arg == "--game-silent"            ? &game.faults.bSilent
                     : arg == "--game-drip"              ? &game.faults.bDrip
                     : arg == "--game-oversize"          ? &game.faults.bOversize
                                                         : nullptr;
        if (flag)
        {
            *flag = true;
            // Skips the value handling, so the next argument is read as an option of its own.
            continue;
        }
        // From here on a value is required; an option standing last on the command line ends in
        // the usage text.
        if (i + 1 >= a_argc)
            return _Usage();
        // Steps over the value here, so that the loop's own increment lands on the next option.
        const char* value = a_argv[++i];
        long long n = 0;
        // The value is parsed once for all numeric options, and the text options ignore the
        // result. A numeric option whose value is bad or out of range fails its own condition,
        // matches none of the later names and reaches the final else: "--http-port 70000" parses,
        // fails n < 65536 and prints the usage. The upper bounds also keep the casts to int and
        // uint32_t from losing bits.
        const bool bNumber = _Number(value, n);
        if (arg == "--content")
            options.contentDir = value;
        else if (arg == "--uploads")
            options.uploadDir = value;
        else if (arg == "--http-port" && bNumber && n < 65536)
            options.nPort = static_cast<int>(n);
        else if (arg == "--game-port" && bNumber && n < 65536)
            game.nPort = static_cast<int>(n);
        else if (arg == "--cmd")
            cmdFile = value;
        else if (arg == "--http-token")
            httpToken = value;
        else if (arg == "--push-every" && bNumber && n > 0 && n < (1 << 30))
            game.nPushEveryMs = static_cast<int>(n);
        else if (arg == "--game-burst" && bNumber && n < 1000)
            game.faults.nBurst = static_cast<int>(n);
        else if (arg == "--game-refuse-next" && bNumber && n < (1 << 30))
            game.faults.nRefuseNext = static_cast<int>(n);
        else if (arg == "--lockstep-frame-ms" && bNumber && n > 0 && n < (1 << 30))
            game.lockstep.nFrameMs = static_cast<int>(n);
        else if (arg == "--lockstep-batch" && bNumber && n > 0 && n < (1 << 20))
            game.lockstep.nBatch = static_cast<int>(n);
        else if (arg == "--lockstep-bot-every" && bNumber && n > 0 && n < (1 << 30))
            game.lockstep.nBotEveryFrames = static_cast<int>(n);
        else if (arg == "--lockstep-drop-at" && bNumber && n > 0)
            game.lockstep.nDropAtMs = n;
        else if (arg == "--lockstep-jitter" && bNumber && n < (1 << 30))
            game.lockstep.nJitterMs = static_cast<int>(n);
        else if (arg == "--lockstep-hold" && bNumber && n < (1 << 30))
            game.lockstep.nHoldMs = static_cast<int>(n);
        else if (arg == "--lockstep-lost-code" && bNumber && n > 0 && n <= INT32_MAX)
            game.lockstep.nLostReplyCode = static_cast<int>(n);
        else if (arg == "--lockstep-record")
            game.lockstep.recordDir = value;
        else if (arg == "--lockstep-seed" && bNumber && n <= UINT32_MAX)
            game.lockstep.nSeed = static_cast<uint32_t>(n);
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
    // sigwait below can only collect these two signals reliably while they are blocked; unblocked,
    // their default action would end the process on the spot.
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Threads inherit the mask of the thread that creates them, so this has to run before either
    // server starts and before the input thread is made.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // Writing to a connection the peer has closed would otherwise raise SIGPIPE and end the whole
    // process; ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    // Shared by the three steps that can fail: loading the command table and starting each server.
    // Each failure ends the program at once, so one message never mixes with another.
    std::string err;
    // Without --cmd the demo's command table is used when the source tree is there.
    if (cmdFile.empty() && std::filesystem::exists(D2DEVSERVER_DEFAULT_CMD))
        cmdFile = D2DEVSERVER_DEFAULT_CMD;
    if (cmdFile.empty())
        std::cerr << "d2devserver: warning: no command table (--cmd): game frames are not answered\n";
    else if (!game.commands.Load(cmdFile, err))
    {
        std::cerr << "d2devserver: error: " << err << "\n";
        // A table that was found but cannot be loaded is fatal, unlike having no table at all,
        // which only gives the warning above.
        return 1;
    }
    // The options are moved from here on, so everything in them, the loaded command table
    // included, must be set before this line, and game must not be read after it.
    d2dev::GameServer gameServer(std::move(game));
    if (!gameServer.Start(err))
    {
        std::cerr << "d2devserver: error: " << err << "\n";
        return 1;
    }
    // Port() is asked only after Start has succeeded, and the text is built once for both the
    // endpoint and the ready line.
    const std::string gameAddr = "127.0.0.1:" + std::to_string(gameServer.Port());
    // The address is given as a function that holds its own copy of the string.
    d2dev::JsonEndpointOptions endpoint{httpToken, [gameAddr] { return gameAddr; }};
    // Adapts AnswerJsonPost to the content server's handler signature. The endpoint is captured by
    // value, so the handler does not depend on this local variable. When the target is not
    // answered it returns false and leaves the three output parameters untouched.
    options.postHandler =
        [endpoint](const std::string& a_strTarget, const std::map<std::string, std::string>& a_headers,
                   const std::string& a_body, int& a_nStatus, std::string& a_strType, std::string& a_strBody)
    {
        d2dev::HttpAnswer answer;
        if (!d2dev::AnswerJsonPost(endpoint, a_strTarget, a_headers, a_body, answer))
            return false;
        a_nStatus = answer.nStatus;
        a_strType = answer.contentType;
        a_strBody = answer.body;
        return true;
    };

    // Built only now because the handler has to be in the options before they are passed on.
    d2dev::ContentServer server(options);
    if (!server.Start(err))
    {
        std::cerr << "d2devserver: error: " << err << "\n";
        return 1;
    }
    // Printed after both servers have started, so a script can wait for these lines before it
    // connects. std::endl flushes, which matters when standard output is a pipe and would
    // otherwise hold the text back.
    std::cout << "http 127.0.0.1:" << server.Port() << "\n"
              << "game " << gameAddr << std::endl;

    // Standard input is read on a thread of its own because the main thread is taken up by
    // sigwait. It is detached and holds a reference to gameServer, which stays valid because main
    // ends through _exit and never destroys its locals.
    std::thread(
        [&gameServer]
        {
            char buf[256];
            // Outlives the single read, since a command may arrive in pieces: "ste" followed by "p
            // 3" and a newline still runs as "step 3".
            std::string line;
            ssize_t n;
            // Ends when read returns 0 at the end of input or -1 on an error; the thread then
            // sends the process SIGTERM, so closing the input stops the server the same way as a
            // signal from outside.
            while ((n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0)
                for (ssize_t k = 0; k < n; ++k)
                {
                    if (buf[k] != '\n')
                    {
                        line += buf[k];
                        continue;
                    }
                    // A complete line is split into a word and an optional count. A missing or
                    // unsuitable count makes its condition false, so "step" alone or "step 0" is
                    // reported as unknown, while "refuse-next 0" is accepted. A blank line is
                    // ignored.
                    std::istringstream words(line);
                    std::string word;
                    int count = 0;
                    words >> word;
                    if (word == "refuse-next" && (words >> count) && count >= 0)
                        gameServer.RefuseNext(count);
                    else if (word == "drop")
                        gameServer.DropAll();
                    else if (word == "step" && (words >> count) && count > 0)
                        gameServer.LockstepStep(count);
                    else if (!word.empty())
                        std::cerr << "d2devserver: unknown input line: " << line << "\n";
                    line.clear();
                }
            ::kill(::getpid(), SIGTERM);
        })
        .detach();
    int sig = 0;
    // Blocks until SIGTERM or SIGINT is pending, whether sent from outside or by the input thread.
    // Which of the two it was makes no difference.
    sigwait(&stop, &sig);
    // _exit runs no destructors and flushes no streams, so buffered output has to be written out
    // here.
    std::cout.flush();
    std::cerr.flush();
    // Serving threads may be mid-reply or stalled on purpose: the process ends without waiting for them.
    ::_exit(0);
}
