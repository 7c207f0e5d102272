// d2pack's signing side: keygen, the key shipped by pack --pubkey, and release's server layout with each
// changed file's size and SHA-256 and a signature over the exact version data bytes.
#include "bundle_test_util.h"
#include "packer.h"
#include "release.h"

#include "engine/bundle/archive.h"
#include "engine/fs/files.h"
#include "engine/platform.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace
{

using namespace bundle_test;
namespace fsys = std::filesystem;

// The result of ReadFile is dropped, so a failed read shows up in the caller's comparison.
std::string _Read(const fsys::path& a_path)
{
    std::string s;
    engine::fs::ReadFile(a_path, s);
    return s;
}

// Uses EXPECT because ASSERT cannot return from a function with a value; hence the explicit guard
// before the reader is used.
std::string _Entry(const fsys::path& a_bundle, const std::string& a_name)
{
    std::string err, out;
    auto reader = engine::bundle::ArchiveReader::OpenFile(a_bundle, err);
    EXPECT_TRUE(reader) << err;
    if (reader)
    {
        EXPECT_TRUE(reader->Read(a_name, out, err)) << a_name << ": " << err;
    }
    return out;
}

// Decodes hex text that must give exactly a_n bytes. A public key file, for example, holds 64
// digits and a line feed and yields 32 bytes.
std::vector<unsigned char> _Unhex(const std::string& a_text, size_t a_n)
{
    std::vector<unsigned char> out(a_n);
    size_t bin = 0;
    std::string t = a_text;
    // Line endings go first: with no ignore set and no end pointer, sodium_hex2bin fails on any
    // character that is not a hex digit.
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    EXPECT_EQ(sodium_hex2bin(out.data(), a_n, t.data(), t.size(), nullptr, &bin, nullptr), 0);
    EXPECT_EQ(bin, a_n);
    return out;
}

// Gives each test a fresh key pair and two media trees that cover the four outcomes: UI changes,
// Same stays equal, Old is removed and New is added.
class D2PackReleaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // libsodium returns 1 when it is already initialised, as happens from the second test in a
        // process on, so 0 and 1 both pass.
        ASSERT_GE(sodium_init(), 0);
        std::ostringstream log;
        std::string err;
        ASSERT_TRUE(d2pack::Keygen(m_dir.Path() / "key", log, err)) << err;
        for (const auto& [path, bytes] : std::vector<std::pair<std::string, std::string>>{
                 {"Main/UI/a.txt", "a1"}, {"Main/Same/s.txt", "same"}, {"Main/Old/o.txt", "old"}})
            WriteFile(m_dir.Path() / "old" / path, bytes);
        for (const auto& [path, bytes] : std::vector<std::pair<std::string, std::string>>{
                 {"Main/UI/a.txt", "a2"}, {"Main/Same/s.txt", "same"}, {"Main/New/n.txt", "new"}})
            WriteFile(m_dir.Path() / "new" / path, bytes);
    }
    // Releases the step from the old tree to the new one as version 1.4. The key file is named
    // here but read during the call, so a test can replace it beforehand.
    bool Release(std::string& a_err)
    {
        d2pack::ReleaseOptions o;
        o.fromMedia = m_dir.Path() / "old";
        o.toMedia = m_dir.Path() / "new";
        o.nMainVersion = 1;
        o.nSubVersion = 4;
        o.outDir = m_dir.Path() / "server";
        o.keyFile = m_dir.Path() / "key";
        std::ostringstream log;
        return d2pack::Release(o, log, a_err);
    }
    ScratchDir m_dir;
};

TEST_F(D2PackReleaseTest, KeygenWritesAnOwnerOnlySecretAndNeverReplacesIt)
{
    struct stat st
    {
    };
    ASSERT_EQ(::stat((m_dir.Path() / "key").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(_Read(m_dir.Path() / "key.pub").size(), 65u); // 64 hex digits and a line feed
    const std::string before = _Read(m_dir.Path() / "key");
    std::ostringstream log;
    std::string err;
    // A second run on the same path has to fail and leave the secret's bytes as they were; a
    // replaced key could no longer sign for clients that hold the old public key.
    EXPECT_FALSE(d2pack::Keygen(m_dir.Path() / "key", log, err));
    EXPECT_EQ(_Read(m_dir.Path() / "key"), before);
}

TEST_F(D2PackReleaseTest, PackShipsThePublicKeyInTheVersionBundle)
{
    d2pack::PackOptions o;
    o.mediaDir = m_dir.Path() / "old";
    o.outDir = m_dir.Path() / "shipped";
    o.pubkeyFile = m_dir.Path() / "key.pub";
    std::ostringstream log;
    d2pack::PackResult result;
    std::string err;
    ASSERT_TRUE(d2pack::Pack(o, log, result, err)) << err;
    // Compares the whole file, line feed included, so the key is shipped byte for byte.
    EXPECT_EQ(_Entry(o.outDir / "version.bundle", d2pack::kUpdateKeyAssetName), _Read(o.pubkeyFile));

    o.pubkeyFile = m_dir.Path() / "key"; // the secret key is no public key
    EXPECT_FALSE(d2pack::Pack(o, log, result, err));
}

TEST_F(D2PackReleaseTest, ReleaseListsChangesWithSizesAndHashesAndSignsTheExactBytes)
{
    std::string err;
    ASSERT_TRUE(Release(err)) << err;
    // The layout is output directory, platform name, then "main.sub", here 1.4.
    const fsys::path dir = m_dir.Path() / "server" / D2_PLATFORM_NAME / "1.4";
    // Kept as raw bytes, because the signature covers them exactly; parsing and writing the JSON
    // again could change spacing or order and break the check.
    const std::string data = _Entry(dir / "version.bundle", d2pack::kVersionAssetName);
    const auto sig = _Unhex(_Entry(dir / "version.bundle", d2pack::kSignatureAssetName), crypto_sign_BYTES);
    const auto pk = _Unhex(_Read(m_dir.Path() / "key.pub"), crypto_sign_PUBLICKEYBYTES);
    EXPECT_EQ(crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                          data.size(), pk.data()),
              0);
    std::string changed = data;
    // Flips the lowest bit of the middle byte. The length stays the same, so the rejection is due
    // to content alone.
    changed[changed.size() / 2] ^= 1;
    EXPECT_NE(crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(changed.data()),
                                          changed.size(), pk.data()),
              0);

    const auto doc = nlohmann::json::parse(data);
    EXPECT_EQ(doc["mainVersion"], 1);
    EXPECT_EQ(doc["subVersion"], 4);
    std::map<std::string, int> types;
    for (const auto& e : doc["arrInfos"])
    {
        const std::string name = e["name"];
        types[name] = e["eUpdateType"];
        // A removed bundle is listed so that clients can drop it, but there is no file to ship,
        // and so no size or hash to compare.
        if (types[name] == 2)
        {
            EXPECT_FALSE(fsys::exists(dir / name)) << name;
            continue;
        }
        // Size and hash are recomputed from the file on disk, which ties the signed list to the
        // bytes a client would download.
        const std::string bytes = _Read(dir / name);
        EXPECT_EQ(e["size"].get<long long>(), static_cast<long long>(bytes.size())) << name;
        EXPECT_EQ(e["sha256"], d2pack::Sha256Hex(bytes)) << name;
    }
    // 0 is changed, 1 added, 2 removed. Each folder becomes a lower-case bundle name, so
    // Main/UI/a.txt counts under media/main/ui.bundle. Comparing whole maps also catches an
    // unexpected entry, such as the unchanged same.bundle.
    const std::map<std::string, int> expected = {{"media/main/ui.bundle", 0},
                                                 {"media/main/new.bundle", 1},
                                                 {"media/main/old.bundle", 2},
                                                 {D2_PLATFORM_NAME, 0}};
    EXPECT_EQ(types, expected);
    EXPECT_FALSE(fsys::exists(dir / "media/main/same.bundle"));
}

TEST_F(D2PackReleaseTest, ReleaseRefusesABadKey)
{
    // Overwrites the valid key from SetUp, leaving the key as the one thing wrong with this
    // release.
    WriteFile(m_dir.Path() / "key", "not a key\n");
    std::string err;
    EXPECT_FALSE(Release(err));
    EXPECT_NE(err.find("not a key written by d2pack keygen"), std::string::npos) << err;
    // The refusal has to leave no output directory behind, not even a partly written release.
    EXPECT_FALSE(fsys::exists(m_dir.Path() / "server"));
}

// Runs a command through the shell and returns its exit code, or -1 if it did not exit normally.
// Standard error is merged in, since popen captures just standard output and usage or error texts
// may go to either.
int _Run(const std::string& a_cmd, std::string& a_out)
{
    a_out.clear();
    FILE* p = ::popen((a_cmd + " 2>&1").c_str(), "r");
    char buf[512];
    size_t n;
    // Drains the pipe before pclose, so a long output cannot block the command or be cut short.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        a_out.append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(D2PackReleaseTest, CommandLines)
{
    const std::string exe = D2PACK_EXE, dir = m_dir.Path().string();
    struct Case
    {
        std::string args;
        int nExit;
        std::string expect; // a text of the output
    };
    // Exit code 2 stands for a wrong command line, 1 for a well-formed command that fails, 0 for
    // success. The rows share one directory: the second finds the key made by SetUp, while
    // "second" is a new name.
    const std::vector<Case> cases = {
        {"keygen", 2, "usage:"},
        {"keygen " + dir + "/key", 1, "keys are never replaced"},
        {"keygen " + dir + "/second", 0, "d2pack: wrote key"},
        {"release --from " + dir + "/old --to " + dir + "/new --version 1.4 --out " + dir + "/srv", 2,
         "usage:"},
        {"release --from " + dir + "/old --to " + dir + "/new --version 1 --out " + dir + "/srv --key " +
             dir + "/key",
         2, "--version takes MAIN.SUB"},
        {"release --from " + dir + "/old --to " + dir + "/new --version 1.4 --out " + dir + "/srv --key " +
             dir + "/key",
         0, "d2pack: release 1.4 in"},
        {"pack " + dir + "/new " + dir + "/ship --pubkey " + dir + "/missing.pub", 1, "d2pack: error:"},
        {"pack " + dir + "/new " + dir + "/ship --pubkey " + dir + "/key.pub", 0,
         "d2pack: wrote version.bundle"},
    };
    for (const auto& c : cases)
    {
        std::string text;
        EXPECT_EQ(_Run(exe + " " + c.args, text), c.nExit) << c.args << "\n" << text;
        // The output is checked along with the code, because two different mistakes, such as a
        // missing --key and a version without a dot, both exit with 2.
        EXPECT_NE(text.find(c.expect), std::string::npos) << c.args << "\n" << text;
    }
}

} // namespace
