// d2pack: builds the shipped data folder from a media folder, makes signing keys, writes signed releases in
// the content-server layout, and converts design tables into table and command-id assets.
//   d2pack pack MEDIA_DIR OUT_DIR [--version MAIN.SUB] [--pubkey KEY_FILE.pub] [--rules FILE]
//   d2pack keygen KEY_FILE
//   d2pack release --from OLD_MEDIA --to NEW_MEDIA --version MAIN.SUB --out SERVER_DIR --key KEY_FILE
//   [--rules FILE]
//   d2pack table SOURCE OUT.asset
#include "packer.h"
#include "release.h"
#include "table_convert.h"

#include <cstring>
#include <iostream>
#include <string>

namespace
{
// Parses the command line and hands the work to one d2pack function per command. main picks the
// handler from the first argument; _Pack and _Release gather their flags into an options struct,
// while table and keygen take bare paths. Progress goes to standard output and errors to standard
// error. The exit status is 0 on success, 1 when the work failed and 2 when the command line was
// unusable.
int _Usage()
{
    std::cerr << "usage: d2pack pack MEDIA_DIR OUT_DIR [--version MAIN.SUB] [--pubkey KEY_FILE.pub] [--rules "
                 "FILE]\n"
                 "       d2pack keygen KEY_FILE\n"
                 "       d2pack release --from OLD_MEDIA --to NEW_MEDIA --version MAIN.SUB --out SERVER_DIR "
                 "--key KEY_FILE [--rules FILE]\n"
                 "       d2pack table SOURCE.csv|SOURCE.json OUT.asset\n";
    return 2;
}

// Takes the message that the failed call left in err, so call it only after that call has returned
// false.
int _Fail(const std::string& a_err)
{
    std::cerr << "d2pack: error: " << a_err << "\n";
    return 1;
}

// Prints its own message on failure, so callers return 2 directly without adding the usage text.
bool _Version(const char* a_text, int& a_nMain, int& a_nSub)
{
    if (d2pack::ParseVersion(a_text, a_nMain, a_nSub))
        return true;
    std::cerr << "d2pack: error: --version takes MAIN.SUB, such as 1.0\n";
    return false;
}

int _Pack(int a_argc, char** a_argv)
{
    d2pack::PackOptions options;
    int positional = 0;
    for (int i = 2; i < a_argc; ++i)
    {
        const std::string arg = a_argv[i];
        // A flag that is the last argument has no value, fails this test and those below, and ends
        // in the '-' branch as a usage error.
        if (arg == "--version" && i + 1 < a_argc)
        {
            if (!_Version(a_argv[++i], options.nMainVersion, options.nSubVersion))
                return 2;
        }
        else if (arg == "--rules" && i + 1 < a_argc)
            options.rulesFile = a_argv[++i];
        else if (arg == "--pubkey" && i + 1 < a_argc)
            options.pubkeyFile = a_argv[++i];
        else if (!arg.empty() && arg[0] == '-')
            return _Usage();
        else if (positional == 0 && ++positional)
            options.mediaDir = arg;
        else if (positional == 1 && ++positional)
            options.outDir = arg;
        else
            return _Usage();
    }
    // The chain's "++positional" is always nonzero, so it counts the argument within the
    // condition: the first bare word becomes MEDIA_DIR, the second OUT_DIR, and a third gets the
    // usage text.
    if (positional != 2)
        return _Usage();
    d2pack::PackResult result;
    std::string err;
    return d2pack::Pack(options, std::cout, result, err) ? 0 : _Fail(err);
}

int _Release(int a_argc, char** a_argv)
{
    d2pack::ReleaseOptions options;
    bool bVersion = false;
    for (int i = 2; i < a_argc; ++i)
    {
        const std::string arg = a_argv[i];
        // Each option here takes a value, so arguments are read in pairs and an odd one out is an
        // error. A repeated option keeps its last value.
        if (i + 1 >= a_argc)
            return _Usage();
        const char* value = a_argv[++i];
        if (arg == "--from")
            options.fromMedia = value;
        else if (arg == "--to")
            options.toMedia = value;
        else if (arg == "--out")
            options.outDir = value;
        else if (arg == "--key")
            options.keyFile = value;
        else if (arg == "--rules")
            options.rulesFile = value;
        else if (arg == "--version")
        {
            if (!_Version(value, options.nMainVersion, options.nSubVersion))
                return 2;
            // The paths can be tested for being empty, but two integers cannot show whether they
            // were given, hence the flag.
            bVersion = true;
        }
        else
            return _Usage();
    }
    if (!bVersion || options.fromMedia.empty() || options.toMedia.empty() || options.outDir.empty() ||
        options.keyFile.empty())
        return _Usage();
    std::string err;
    return d2pack::Release(options, std::cout, err) ? 0 : _Fail(err);
}
} // namespace

int main(int a_argc, char** a_argv)
{
    if (a_argc < 2)
        return _Usage();
    const std::string command = a_argv[1];
    if (command == "pack")
        return _Pack(a_argc, a_argv);
    if (command == "release")
        return _Release(a_argc, a_argv);
    if (command == "table")
    {
        // A leading '-' is refused so that a mistyped option is not taken for a file name.
        if (a_argc != 4 || a_argv[2][0] == '-' || a_argv[3][0] == '-')
            return _Usage();
        std::string err;
        return d2pack::ConvertTableFile(a_argv[2], a_argv[3], std::cout, err) ? 0 : _Fail(err);
    }
    if (command == "keygen")
    {
        if (a_argc != 3)
            return _Usage();
        std::string err;
        return d2pack::Keygen(a_argv[2], std::cout, err) ? 0 : _Fail(err);
    }
    return _Usage();
}
