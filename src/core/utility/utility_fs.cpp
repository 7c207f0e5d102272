// Utility: moving a folder tree by copying it under the destination and deleting the source afterwards.
#include "core/logger.h"
#include "core/utility/utility.h"
#include "core/utility/utility_texts.h"

#include <filesystem>

namespace cs
{
namespace
{
namespace stdfs = std::filesystem;

// Copies the tree a_src into a_dst (created as needed). False with a_err set at the first failure; what was
// copied until then stays in place.
bool _CopyTree(const stdfs::path& a_src, const stdfs::path& a_dst, bool a_bExceptMeta, std::string& a_err)
{
    std::error_code ec;
    stdfs::create_directories(a_dst, ec);
    if (ec)
    {
        a_err = "cannot create " + a_dst.string() + ": " + ec.message();
        return false;
    }
    stdfs::directory_iterator it(a_src, ec);
    if (ec)
    {
        a_err = "cannot list " + a_src.string() + ": " + ec.message();
        return false;
    }
    for (const stdfs::directory_iterator end; it != end; it.increment(ec))
    {
        if (ec)
            break;
        const stdfs::path& from = it->path();
        const stdfs::path to = a_dst / from.filename();
        const stdfs::file_status st = it->symlink_status(ec);
        if (ec)
        {
            a_err = "cannot stat " + from.string() + ": " + ec.message();
            return false;
        }
        if (stdfs::is_symlink(st))
        {
            // A link is moved as a link: following it could leave the tree or loop forever.
            stdfs::copy_symlink(from, to, ec);
        }
        else if (stdfs::is_directory(st))
        {
            if (!_CopyTree(from, to, a_bExceptMeta, a_err))
                return false;
        }
        else if (stdfs::is_regular_file(st))
        {
            if (a_bExceptMeta && from.filename().string().ends_with(".meta"))
                continue;
            if (stdfs::exists(stdfs::symlink_status(to, ec)))
            {
                a_err = to.string() + " already exists";
                return false;
            }
            stdfs::copy_file(from, to, stdfs::copy_options::none, ec);
        }
        else
        {
            a_err = from.string() + " is neither a file nor a folder";
            return false;
        }
        if (ec)
        {
            a_err = "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
            return false;
        }
    }
    if (ec)
    {
        a_err = "cannot list " + a_src.string() + ": " + ec.message();
        return false;
    }
    return true;
}
} // namespace

bool Utility::DirMove(std::string_view sourceFolderName, std::string_view destFolderName, bool a_bExceptMeta)
{
    const stdfs::path src{std::string(sourceFolderName)};
    const stdfs::path dst{std::string(destFolderName)};
    std::error_code ec;
    if (sourceFolderName.empty() || !stdfs::is_directory(src, ec))
    {
        Logger::Error(texts::kDirMoveMissing, sourceFolderName);
        return false;
    }
    // Moving a folder into itself would copy without end and then delete the copy with the source.
    if (destFolderName.empty())
    {
        Logger::Error(texts::kDirMoveFailed, sourceFolderName, destFolderName, "no destination folder given");
        return false;
    }
    std::error_code ecSrc, ecDst;
    const stdfs::path canonSrc = stdfs::weakly_canonical(src, ecSrc);
    const stdfs::path canonDst = stdfs::weakly_canonical(dst, ecDst);
    const stdfs::path rel = canonDst.lexically_relative(canonSrc);
    if (ecSrc || ecDst || (!rel.empty() && *rel.begin() != ".."))
    {
        Logger::Error(texts::kDirMoveIntoItself, sourceFolderName, destFolderName);
        return false;
    }
    std::string err;
    if (!_CopyTree(src, dst, a_bExceptMeta, err))
    {
        Logger::Error(texts::kDirMoveFailed, sourceFolderName, destFolderName, err);
        return false;
    }
    stdfs::remove_all(src, ec);
    if (ec)
    {
        Logger::Error(texts::kDirMoveFailed, sourceFolderName, destFolderName,
                      "cannot delete the source: " + ec.message());
        return false;
    }
    return true;
}

} // namespace cs
