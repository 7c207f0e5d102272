// The packer: media files -> bundle assignment (folders, or the groups of a rules file), checks of every
// asset, dependencies from asset references, the manifest with sprite-atlas tags, the version bundle, and
// incremental writing against the content hashes kept in the state file.
#include "packer.h"

#include "release.h"

#include "engine/bundle/archive.h"
#include "engine/bundle/decode.h"
#include "engine/bundle/names.h"
#include "engine/bundle/picture.h"
#include "engine/bundle/template.h"
#include "engine/fs/files.h"
#include "engine/platform.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace d2pack
{

namespace fsys = std::filesystem;
using engine::bundle::LowerAscii;

namespace
{

// Bumped when the stored layout changes, so every bundle is rewritten once.
constexpr uint64_t kLayoutVersion = 1;

// Builds bundles from a media folder and writes those whose content changed. BuildBundles lists
// the files, assigns each to a bundle, checks it, resolves references between assets into bundle
// dependencies and adds the manifest, all in memory. Pack adds the version bundle, compares
// content hashes with the state file of the last run, writes or removes files, and saves the new
// state last. Sorted maps and a sorted file list keep the order of the results independent of the
// order in which the file system lists files.
struct MediaFile
{
    std::string strMediaPath; // "Engine/Preload/Scripts/InitializeGame.lua"
    std::string strFolder;    // "Engine/Preload/Scripts"
    fsys::path path;
};

// One bundle while it is being built. BuildBundles fills dictEntries and setDirect; arrAll stays
// empty until _CloseDependencies has run, and then holds direct and indirect dependencies without
// the bundle itself.
struct BundlePlan
{
    std::string strName;
    std::map<std::string, std::string> dictEntries; // entry name -> bytes, sorted by name
    std::set<std::string> setDirect;
    std::vector<std::string> arrAll;
};

// Cuts at the last dot only: "UI/Icons.big.x" gives "Icons.big". Without a slash, rfind returns
// npos, and npos + 1 wraps to 0, so the whole string is taken as the file name.
std::string _Stem(const std::string& a_strPath)
{
    const std::string file = a_strPath.substr(a_strPath.rfind('/') + 1);
    return file.substr(0, file.rfind('.'));
}

// FNV-1a over 64 bits. The running hash is passed in and returned, so several pieces can be
// chained into one value.
uint64_t _Fnv(uint64_t a_h, std::string_view a_bytes)
{
    for (const char c : a_bytes)
    {
        // The cast prevents sign extension: where char is signed, byte 0xE9 would otherwise flip
        // the upper 56 bits too and give another hash than on a platform with unsigned char.
        a_h ^= static_cast<unsigned char>(c);
        a_h *= 1099511628211ull;
    }
    return a_h;
}

// Hashes the uncompiled entries, not the archive, so an unchanged bundle need not be archived to
// be recognised. A change to how ArchiveBytes stores entries is therefore invisible here unless
// kLayoutVersion is raised.
std::string _Hash(const std::map<std::string, std::string>& a_entries)
{
    uint64_t h = 14695981039346656037ull;
    h = _Fnv(h, std::to_string(kLayoutVersion));
    for (const auto& [name, bytes] : a_entries)
    {
        h = _Fnv(h, name);
        // Frames each entry as name, NUL, size, NUL, bytes. Without this, name "ab" with bytes "c"
        // and name "a" with bytes "bc" would feed the same stream. The NUL is built as a
        // one-character string because the literal "\0" would convert to an empty one.
        h = _Fnv(h, std::string(1, '\0') + std::to_string(bytes.size()) + '\0');
        h = _Fnv(h, bytes);
    }
    // 16 hex digits and the terminating NUL.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// Every file under the media folder, in path order; names starting with "." are skipped.
bool _ListMedia(const fsys::path& a_root, std::vector<MediaFile>& a_out, std::string& a_err)
{
    std::error_code ec;
    if (!fsys::is_directory(a_root, ec))
    {
        a_err = "media folder " + a_root.string() + " does not exist";
        return false;
    }
    fsys::recursive_directory_iterator it(a_root, ec), end;
    for (; !ec && it != end; it.increment(ec))
    {
        const std::string leaf = it->path().filename().string();
        if (!leaf.empty() && leaf.front() == '.')
        {
            // Skipping the entry alone is not enough: the iterator would still descend into a
            // folder such as ".git" and list what is in it.
            if (it->is_directory(ec))
                it.disable_recursion_pending();
            continue;
        }
        // Folders are not recorded themselves, so one without files yields no bundle. A link to a
        // folder also ends here, and the iterator does not follow such links by default.
        if (it->is_directory(ec))
            continue;
        const std::string media = fsys::relative(it->path(), a_root, ec).generic_string();
        std::string why;
        if (!engine::bundle::IsSafeRelativePath(media, &why))
        {
            a_err = "media file name \"" + media + "\": " + why;
            return false;
        }
        // Refuses entries such as pipes and sockets. The test follows links, so a link to a
        // regular file is packed like the file.
        if (!it->is_regular_file(ec))
        {
            a_err = "media entry " + media + " is not a regular file";
            return false;
        }
        // A file directly in the media root has no slash and gets an empty folder name.
        const size_t slash = media.rfind('/');
        a_out.push_back(
            {media, slash == std::string::npos ? std::string() : media.substr(0, slash), it->path()});
    }
    if (ec)
    {
        a_err = "cannot list " + a_root.string() + ": " + ec.message();
        return false;
    }
    // Directory iteration has no specified order; sorting makes later steps, and which of several
    // errors is reported first, the same on each run.
    std::sort(a_out.begin(), a_out.end(),
              [](const MediaFile& a, const MediaFile& b) { return a.strMediaPath < b.strMediaPath; });
    return true;
}

// Rules: one "group FOLDER" per line ('#' starts a comment): that folder and all below it form one bundle.
bool _ReadRules(const PackOptions& a_options, std::vector<std::string>& a_groups, std::string& a_err)
{
    if (a_options.rulesFile.empty())
        return true;
    std::string text;
    if (!engine::fs::ReadFile(a_options.rulesFile, text, &a_err))
        return false;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
    {
        ++n;
        // The comment is cut before the line is split into words, so a folder name in a rule
        // cannot contain '#', nor can it contain spaces.
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string keyword, folder, extra;
        if (!(words >> keyword))
            continue;
        const std::string where = a_options.rulesFile.string() + ":" + std::to_string(n) + ": ";
        // Exactly two words are accepted: the last test succeeds in reading only when there is a
        // third. A carriage return counts as white space, so files with CRLF line ends work too.
        if (keyword != "group" || !(words >> folder) || (words >> extra))
        {
            a_err = where + "expected \"group FOLDER\"";
            return false;
        }
        // "UI/" becomes "UI"; _BundleOf adds its own slash when it compares, and "UI//" would
        // match nothing.
        while (!folder.empty() && folder.back() == '/')
            folder.pop_back();
        std::string why;
        std::error_code ec;
        if (!engine::bundle::IsSafeRelativePath(folder, &why))
        {
            a_err = where + "folder \"" + folder + "\": " + why;
            return false;
        }
        if (!fsys::is_directory(a_options.mediaDir / folder, ec))
        {
            a_err = where + "no media folder " + folder;
            return false;
        }
        a_groups.push_back(folder);
    }
    return true;
}

// The bundle of a folder: its nearest enclosing group, else the folder itself. Folder names compare in
// lower case, as the runtime's lookup does.
std::string _BundleOf(const std::string& a_strFolder, const std::vector<std::string>& a_groups)
{
    const std::string lower = LowerAscii(a_strFolder);
    const std::string* best = nullptr;
    for (const auto& g : a_groups)
    {
        const std::string lg = LowerAscii(g);
        // The added slash keeps group "UI/Shop" from taking folder "UI/Shopping". All matching
        // groups are prefixes of the same path, so the longest is the nearest: with groups "UI"
        // and "UI/Shop", folder "ui/shop/icons" goes to "UI/Shop".
        if ((lower == lg || lower.rfind(lg + "/", 0) == 0) && (!best || g.size() > best->size()))
            best = &g;
    }
    return engine::bundle::BundleNameOfMediaFolder(best ? *best : a_strFolder);
}

// Script files are stored under the name the script loader asks for: "X.lua" becomes "X.lua.bytes".
std::string _EntryName(const std::string& a_strMediaPath)
{
    std::string media = a_strMediaPath;
    // The suffix test ignores case but the name keeps its spelling: "X.LUA" becomes "X.LUA.bytes".
    if (engine::bundle::EndsWith(LowerAscii(media), ".lua"))
        media += ".bytes";
    return engine::bundle::MediaPathToAssetName(media);
}

// Checks one asset by decoding it as the runtime would; collects the media paths it references.
bool _CheckAsset(const MediaFile& a_file, const std::string& a_bytes, std::vector<std::string>& a_refs,
                 std::string& a_err)
{
    const engine::AssetKind kind = engine::AssetKindOfName(a_file.strMediaPath);
    // Text is accepted without decoding and contributes no references.
    if (kind == engine::AssetKind::Text)
        return true;
    // Gives the decoder access to files that belong to the asset. Only the last part of the
    // requested name is used, so the lookup stays in the asset's own folder.
    engine::bundle::SiblingReader sibling = [&](std::string_view a_name, std::string& a_out, std::string& a_e)
    {
        const std::string leaf(a_name.substr(a_name.rfind('/') + 1));
        return engine::fs::ReadFile(a_file.path.parent_path() / leaf, a_out, &a_e);
    };
    std::string err;
    auto asset = engine::bundle::DecodeAsset(a_file.strMediaPath, kind, a_bytes, sibling, err);
    if (!asset)
    {
        a_err = (kind == engine::AssetKind::Template ? "template " : "asset ") + a_file.strMediaPath +
                " does not parse: " + err;
        return false;
    }
    // Only these two kinds are searched for references. The bytes are parsed again because
    // CollectAssetReferences works on the JSON document, not on the decoded asset.
    if (kind == engine::AssetKind::Template || kind == engine::AssetKind::Data)
    {
        nlohmann::json doc;
        engine::bundle::ParseJson(a_bytes, doc, err);
        engine::bundle::CollectAssetReferences(doc, a_refs);
    }
    return true;
}

// All dependencies of each bundle, nearest first; false with the cycle written to a_err when there is one.
bool _CloseDependencies(std::map<std::string, BundlePlan>& a_plans, std::string& a_err)
{
    std::map<std::string, int> state; // 0 unvisited, 1 on the path, 2 done
    std::vector<std::string> path;
    // Depth-first walk. path holds the chain from the starting bundle to the current one, and
    // state 1 marks exactly the bundles on it. It is a std::function because a lambda cannot call
    // itself by name.
    std::function<bool(const std::string&)> visit = [&](const std::string& a_name)
    {
        state[a_name] = 1;
        path.push_back(a_name);
        for (const auto& d : a_plans[a_name].setDirect)
        {
            // Meeting a bundle that is still on the path closes a cycle. With path A, B, C and C
            // depending on B, the text starts at B and reads "B -> C -> B".
            if (state[d] == 1)
            {
                std::string cycle;
                for (auto it = std::find(path.begin(), path.end(), d); it != path.end(); ++it)
                    cycle += *it + " -> ";
                a_err = "dependency cycle: " + cycle + d;
                return false;
            }
            if (state[d] == 0 && !visit(d))
                return false;
        }
        path.pop_back();
        state[a_name] = 2;
        return true;
    };
    // Starts from each bundle not yet reached, since the dependencies need not form one connected
    // graph.
    for (auto& [name, plan] : a_plans)
        if (state[name] == 0 && !visit(name))
            return false;
    for (auto& [name, plan] : a_plans)
    {
        // Breadth-first: direct dependencies in name order, then theirs. With A needing B and C,
        // which both need D, the result is B, C, D; seen keeps D from being added twice. The
        // absence of cycles, proved above, means a bundle cannot end up in its own list.
        std::vector<std::string> queue(plan.setDirect.begin(), plan.setDirect.end());
        std::set<std::string> seen(queue.begin(), queue.end());
        // Runs by index because push_back may reallocate the vector and would invalidate
        // iterators.
        for (size_t i = 0; i < queue.size(); ++i)
            for (const auto& d : a_plans[queue[i]].setDirect)
                if (seen.insert(d).second)
                    queue.push_back(d);
        plan.arrAll = std::move(queue);
    }
    return true;
}

// A missing or unparsable state file gives an empty map, not an error. Pack then rewrites every
// bundle and removes none.
std::map<std::string, std::string> _ReadState(const fsys::path& a_path)
{
    std::map<std::string, std::string> state;
    std::string text, err;
    nlohmann::json doc;
    if (engine::fs::ReadFile(a_path, text) && engine::bundle::ParseJson(text, doc, err) && doc.is_object())
        for (auto it = doc.begin(); it != doc.end(); ++it)
            if (it.value().is_string())
                state[it.key()] = it.value().get<std::string>();
    return state;
}

} // namespace

bool ParseVersion(const std::string& a_str, int& a_nMain, int& a_nSub)
{
    const size_t dot = a_str.find('.');
    // At least one character is needed on both sides of the dot; 19 is the longest valid text,
    // nine digits, the dot and nine digits.
    if (dot == std::string::npos || dot == 0 || dot + 1 >= a_str.size() || a_str.size() > 19)
        return false;
    const auto digits = [](const std::string& s)
    { return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
    const std::string main = a_str.substr(0, dot), sub = a_str.substr(dot + 1);
    // Only the first dot splits, so "1.2.3" fails on the sub part "2.3". Nine digits give at most
    // 999999999, which fits a 32-bit int, so stoi cannot overflow and throw. The outputs are set
    // only after both parts have passed.
    if (!digits(main) || !digits(sub) || main.size() > 9 || sub.size() > 9)
        return false;
    a_nMain = std::stoi(main);
    a_nSub = std::stoi(sub);
    return true;
}

bool BuildBundles(const PackOptions& a_options, BundleOutputs& a_outputs, std::string& a_err)
{
    a_outputs.clear();
    std::vector<MediaFile> files;
    std::vector<std::string> groups;
    if (!_ListMedia(a_options.mediaDir, files, a_err) || !_ReadRules(a_options, groups, a_err))
        return false;

    // Which bundle each file goes to, and the entry names inside it.
    std::map<std::string, BundlePlan> plans;
    std::map<std::string, std::string> bundleOfMedia; // media path -> bundle name
    std::map<std::string, std::string> atlases;       // tag -> media path
    // Media path -> the media paths it references. They are resolved after the file loop, since a
    // file may refer to one that comes later in the order.
    std::map<std::string, std::vector<std::string>> refsOf;
    for (const auto& f : files)
    {
        const std::string bundleName = _BundleOf(f.strFolder, groups);
        BundlePlan& plan = plans[bundleName];
        plan.strName = bundleName;
        std::string bytes;
        if (!engine::fs::ReadFile(f.path, bytes, &a_err))
            return false;
        if (bytes.size() > engine::bundle::kMaxEntryBytes)
        {
            a_err = f.strMediaPath + " is larger than a bundle entry may be";
            return false;
        }
        if (!_CheckAsset(f, bytes, refsOf[f.strMediaPath], a_err))
            return false;
        const std::string entry = _EntryName(f.strMediaPath);
        // The map's own keys are case-sensitive, so "Icon.png" and "icon.png" would both be kept;
        // hence the scan. It also catches "X.lua" beside "X.lua.bytes", which get the same entry
        // name. It must run before emplace, which would silently drop a duplicate.
        for (const auto& [other, unused] : plan.dictEntries)
            if (engine::bundle::EqualsIgnoreCaseAscii(other, entry))
            {
                a_err = "entries " + other + " and " + entry + " of " + bundleName +
                        " collide (entry names ignore case)";
                return false;
            }
        plan.dictEntries.emplace(entry, std::move(bytes));
        bundleOfMedia[f.strMediaPath] = bundleName;
        if (engine::AssetKindOfName(f.strMediaPath) == engine::AssetKind::SpriteAtlas)
        {
            const std::string tag = _Stem(f.strMediaPath);
            // Tags are unique across the whole media folder, not per bundle: atlases with the same
            // stem in two folders are refused.
            if (!atlases.emplace(tag, f.strMediaPath).second)
            {
                a_err = "sprite atlases " + atlases[tag] + " and " + f.strMediaPath + " share the tag " + tag;
                return false;
            }
        }
    }
    if (plans.size() > engine::bundle::kMaxBundles)
    {
        a_err = "too many bundles";
        return false;
    }
    for (const auto& [media, refs] : refsOf)
        for (const auto& r : refs)
        {
            // The reference must match the media path exactly, including case.
            auto it = bundleOfMedia.find(r);
            if (it == bundleOfMedia.end())
            {
                a_err = media + " references missing asset " + r;
                return false;
            }
            // A reference inside one bundle needs no dependency and would otherwise count as a
            // cycle of length one. Two folders that refer to each other form a cycle as separate
            // bundles, but not when one group covers both.
            if (it->second != bundleOfMedia[media])
                plans[bundleOfMedia[media]].setDirect.insert(it->second);
        }
    if (!_CloseDependencies(plans, a_err))
        return false;

    // The manifest and version bundles.
    std::vector<engine::BundleManifest::Entry> manifest;
    for (const auto& [name, plan] : plans)
        manifest.push_back({name, {plan.setDirect.begin(), plan.setDirect.end()}, plan.arrAll});
    // The entries are moved out, so the plans hold no asset bytes afterwards.
    for (auto& [name, plan] : plans)
        a_outputs[name] = std::move(plan.dictEntries);
    a_outputs[D2_PLATFORM_NAME][std::string(engine::bundle::kManifestAssetName)] =
        engine::bundle::WriteManifest(manifest, atlases);
    return true;
}

bool ArchiveBytes(const std::map<std::string, std::string>& a_entries, std::string& a_bytes,
                  std::string& a_err)
{
    engine::bundle::ArchiveWriter writer;
    // The map supplies entries in name order, so equal content is added in the same sequence each
    // time. Release relies on this when it compares archives byte by byte.
    for (const auto& [entry, bytes] : a_entries)
        writer.Add(entry, bytes, engine::AssetKindOfName(entry) != engine::AssetKind::Picture);
    return writer.Finish(a_bytes, a_err);
}

bool Pack(const PackOptions& a_options, std::ostream& a_log, PackResult& a_result, std::string& a_err)
{
    a_result = {};
    BundleOutputs outputs;
    if (!BuildBundles(a_options, outputs, a_err))
        return false;
    // The shipped version bundle: the packed version, no changed files, and the key the updater trusts.
    auto& versionBundle = outputs[kVersionBundleName];
    versionBundle[kVersionAssetName] = VersionDataJson(a_options.nMainVersion, a_options.nSubVersion,
                                                       a_options.nMainVersion, a_options.nSubVersion, {});
    // The key is read before the first write, so a bad key file leaves the output folder
    // untouched.
    if (!a_options.pubkeyFile.empty())
    {
        std::string key;
        if (!ReadPublicKey(a_options.pubkeyFile, key, a_err))
            return false;
        versionBundle[kUpdateKeyAssetName] = key + "\n";
    }

    // Write what changed.
    const fsys::path statePath = a_options.outDir / kStateFileName;
    const auto oldState = _ReadState(statePath);
    std::map<std::string, std::string> newState;
    std::error_code ec;
    fsys::create_directories(a_options.outDir, ec);
    for (const auto& [name, entries] : outputs)
    {
        const std::string hash = _Hash(entries);
        newState[name] = hash;
        const fsys::path out = a_options.outDir / name;
        ++a_result.nBundles;
        auto old = oldState.find(name);
        // The file must also exist: a bundle deleted from the output folder is written again
        // although its hash is the same.
        if (old != oldState.end() && old->second == hash && fsys::is_regular_file(out, ec))
        {
            ++a_result.nUnchanged;
            a_log << "d2pack: unchanged " << name << "\n";
            continue;
        }
        std::string bytes;
        // Bundle names may contain slashes, so the parent folder may have to be created.
        fsys::create_directories(out.parent_path(), ec);
        if (!ArchiveBytes(entries, bytes, a_err) || !engine::fs::AtomicWriteFile(out, bytes, &a_err))
        {
            a_err = "cannot write " + out.string() + ": " + a_err;
            return false;
        }
        ++a_result.nWritten;
        a_log << "d2pack: wrote " << name << " (" << entries.size() << " assets, " << bytes.size()
              << " bytes)\n";
    }
    // Removes only bundles the previous run recorded, so other files in the output folder stay.
    // The path check keeps a damaged state file from naming something outside it.
    for (const auto& [name, hash] : oldState)
        if (!newState.count(name) && engine::bundle::IsSafeRelativePath(name))
        {
            fsys::remove(a_options.outDir / name, ec);
            ++a_result.nRemoved;
            a_log << "d2pack: removed " << name << "\n";
        }
    // Saved after the bundles, so after a failed write the old state remains and does not record
    // hashes for bundles that were not written.
    nlohmann::json state = newState;
    if (!engine::fs::AtomicWriteFile(statePath, state.dump(1), &a_err))
        return false;
    a_log << "d2pack: " << a_result.nBundles << " bundles, " << a_result.nWritten << " written, "
          << a_result.nUnchanged << " unchanged, " << a_result.nRemoved << " removed\n";
    return true;
}

} // namespace d2pack
