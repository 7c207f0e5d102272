// d2pack's packer: turns a media folder into the shipped data folder (bundles, the manifest bundle and the
// version bundle), rewriting only the bundles whose content changed.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>

namespace d2pack
{

struct PackOptions
{
    std::filesystem::path mediaDir;
    std::filesystem::path outDir;
    int nMainVersion = 1;
    int nSubVersion = 0;
    std::filesystem::path rulesFile;  // empty: every folder that directly holds files is one bundle
    std::filesystem::path pubkeyFile; // the public key the updater trusts; empty: none is shipped
};

// Bundle name -> its entries (entry name -> bytes).
using BundleOutputs = std::map<std::string, std::map<std::string, std::string>>;

struct PackResult
{
    int nBundles = 0; // every bundle file of the output, the manifest and version bundles included
    int nWritten = 0;
    int nUnchanged = 0;
    int nRemoved = 0;
};

// The file beside the output that keeps each written bundle's content hash.
inline constexpr const char* kStateFileName = "d2pack.state";

// Packs; prints one progress line per bundle to a_log. False, with a_err set, on a bad input (unreadable
// file, a template or data asset that does not parse, a reference to a missing asset, a dependency cycle,
// names that collide) or a failed write; nothing of the output is changed then unless the failure was a
// write.
bool Pack(const PackOptions& a_options, std::ostream& a_log, PackResult& a_result, std::string& a_err);

// Every bundle a media folder gives, the manifest bundle included (the version bundle is not). False, with
// a_err set, on a bad input; nothing is written.
bool BuildBundles(const PackOptions& a_options, BundleOutputs& a_outputs, std::string& a_err);

// The deterministic archive bytes of one bundle's entries.
bool ArchiveBytes(const std::map<std::string, std::string>& a_entries, std::string& a_bytes,
                  std::string& a_err);

// "MAIN.SUB" with two non-negative integers.
bool ParseVersion(const std::string& a_str, int& a_nMain, int& a_nSub);

} // namespace d2pack
