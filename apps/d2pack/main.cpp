// d2pack: builds the shipped data folder from a media folder.
//   d2pack pack MEDIA_DIR OUT_DIR [--version MAIN.SUB] [--rules FILE]
#include "packer.h"

#include <cstring>
#include <iostream>
#include <string>

namespace
{
int _Usage()
{
    std::cerr << "usage: d2pack pack MEDIA_DIR OUT_DIR [--version MAIN.SUB] [--rules FILE]\n";
    return 2;
}
} // namespace

int main(int a_argc, char** a_argv)
{
    if (a_argc < 2 || std::strcmp(a_argv[1], "pack") != 0)
        return _Usage();
    d2pack::PackOptions options;
    int positional = 0;
    for (int i = 2; i < a_argc; ++i)
    {
        const std::string arg = a_argv[i];
        if (arg == "--version" && i + 1 < a_argc)
        {
            if (!d2pack::ParseVersion(a_argv[++i], options.nMainVersion, options.nSubVersion))
            {
                std::cerr << "d2pack: error: --version takes MAIN.SUB, such as 1.0\n";
                return 2;
            }
        }
        else if (arg == "--rules" && i + 1 < a_argc)
            options.rulesFile = a_argv[++i];
        else if (!arg.empty() && arg[0] == '-')
            return _Usage();
        else if (positional == 0 && ++positional)
            options.mediaDir = arg;
        else if (positional == 1 && ++positional)
            options.outDir = arg;
        else
            return _Usage();
    }
    if (positional != 2)
        return _Usage();
    d2pack::PackResult result;
    std::string err;
    if (!d2pack::Pack(options, std::cout, result, err))
    {
        std::cerr << "d2pack: error: " << err << "\n";
        return 1;
    }
    return 0;
}
