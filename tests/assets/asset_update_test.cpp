// The asset updater against the development content server on loopback: the start-of-run check, the
// decision, the update with resume, the server's fault switches, and refused content (forged or replayed
// version data, wrong hashes, hostile bundle names). Frames run on a fast-paced host.
#include "asset_fixture.h"
#include "assets/asset_update.h"
#include "assets/asset_update_texts.h"
#include "content_server.h"
#include "core/logger.h"
#include "engine/bundle/archive.h"
#include "engine/fs/files.h"
#include "engine/http/http.h"
#include "engine/scene/node.h"
#include "support/tiny_http_server.h"

#include <sodium.h>
#include <thread>

namespace
{

namespace fsys = std::filesystem;
using cs::AssetUpdate;
using cs::AssetVersionInfo;
using cs::EAssetUpdateState;
using EType = AssetVersionInfo::EUpdateType;

std::string _Hex(const unsigned char* a_p, size_t a_n)
{
    // sodium_bin2hex also writes a closing NUL, so 32 bytes need 65 characters, and the last one
    // is dropped to leave 64.
    std::string out(a_n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), a_p, a_n);
    out.pop_back();
    return out;
}

std::string _Sha(const std::string& a_bytes)
{
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(a_bytes.data()), a_bytes.size());
    return _Hex(d, sizeof d);
}

std::string _Zip(const std::map<std::string, std::string>& a_entries)
{
    engine::bundle::ArchiveWriter w;
    // The map hands over its entries sorted by name, so equal entries are added in the same order
    // each time.
    for (const auto& [name, bytes] : a_entries)
        w.Add(name, bytes);
    std::string out, err;
    EXPECT_TRUE(w.Finish(out, err)) << err;
    return out;
}

void _Write(const fsys::path& a_path, const std::string& a_bytes)
{
    fsys::create_directories(a_path.parent_path());
    // A failed ASSERT returns from this helper, not from the test that called it; the test goes on
    // with the failure recorded.
    ASSERT_TRUE(engine::fs::AtomicWriteFile(a_path, a_bytes));
}

std::string _Read(const fsys::path& a_path)
{
    std::string s;
    // The result is not checked, so a read that fails shows up as a mismatch in the comparison the
    // caller makes.
    engine::fs::ReadFile(a_path, s);
    return s;
}

// The bytes of a bundle file named a_name in version a_sub: distinct per name and version.
std::string _Content(const std::string& a_name, int a_nSub, size_t a_nSize = 3000)
{
    std::string s = a_name + "@" + std::to_string(a_nSub) + ":";
    // Fills up to exactly a_nSize with letters that depend on position and version. For
    // media/a.bundle in version 3 the prefix has 17 characters, so the first filler is 'a' + (17 *
    // 7 + 3) % 26 = 's'. Another version gives other bytes of the same length, which is how the
    // wrong hash case gets past a mere size check.
    while (s.size() < a_nSize)
        s += static_cast<char>('a' + (s.size() * 7 + static_cast<size_t>(a_nSub)) % 26);
    return s;
}

struct Change
{
    std::string name;
    // Modify is the default, so a bare name in a list of changes means a changed file.
    EType eType = EType::Modify;
};

class AssetUpdateTest : public assets_test::AssetsTest
{
public:
    void SetUp() override
    {
        AssetsTest::SetUp();
        // sodium_init returns 1 when it has already run in this process, so only a negative value
        // is a failure.
        ASSERT_GE(sodium_init(), 0);
        cs::Logger::RegisterModule("asset", true, cs::ELogColor::Aqua);
        cs::Logger::RegisterModule("common", true, cs::ELogColor::Aqua);
        // The first pair is the trusted one, whose public half Ship puts into the shipped bundle.
        // The second signs what the updater has to refuse.
        crypto_sign_keypair(m_pk, m_sk);
        crypto_sign_keypair(m_otherPk, m_otherSk);
        engine::http::SetHttpBackend(engine::http::CreateDefaultHttpBackend());
    }
    void TearDown() override
    {
        // The updater goes before the server and the HTTP backend it uses. Tests that destroy the
        // node themselves set m_node to null, or it would be destroyed a second time here.
        if (m_node)
            engine::Node::DestroyImmediate(m_node);
        m_server.reset();
        engine::http::SetHttpBackend(nullptr);
        AssetsTest::TearDown();
    }

    fsys::path W() const { return m_dir / "persistent"; }
    // Forgets the updater's files of an earlier case (the log file in the same folder stays).
    void ResetW()
    {
        // remove_all accepts names that do not exist, so this also works before the first case.
        for (const char* name : {"media", "download", "version.bundle", "streamVersion.txt"})
            fsys::remove_all(W() / name);
    }
    fsys::path S() const { return m_dir / "data"; }
    fsys::path Server() const { return m_dir / "server"; }

    std::string VersionBundle(int a_nMain, int a_nSub, const AssetVersionInfo& a_info,
                              const unsigned char* a_sk, bool a_bSign = true, bool a_bWithKey = false)
    {
        // Works on a copy that is stamped with the version, so the caller's info stays as it was.
        // The signature covers exactly the JSON bytes stored in the entry; serialising again after
        // signing could produce other bytes and void it.
        AssetVersionInfo v = a_info;
        v.mainVersion = a_nMain;
        v.subVersion = a_nSub;
        const std::string data = v.ToJson();
        std::map<std::string, std::string> entries{{std::string(AssetVersionInfo::filePath), data}};
        if (a_bSign)
        {
            unsigned char sig[crypto_sign_BYTES];
            crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                                 data.size(), a_sk);
            entries[std::string(AssetVersionInfo::signaturePath)] = _Hex(sig, sizeof sig);
        }
        if (a_bWithKey)
            entries[std::string(AssetVersionInfo::publicKeyPath)] = _Hex(m_pk, sizeof m_pk);
        return _Zip(entries);
    }
    // The shipped content: its version bundle carries the trusted key.
    void Ship(int a_nMain, int a_nSub)
    {
        // Unsigned and with the key inside: the shipped bundle is where trust starts, while the
        // cached and published ones are signed but carry no key.
        _Write(S() / "version.bundle", VersionBundle(a_nMain, a_nSub, {}, m_sk, false, true));
    }
    // The state of an earlier run: the recorded shipped version and, optionally, a cached current version.
    void Recorded(int a_nMain, int a_nSub)
    {
        // The record format is a UTF-8 byte order mark, then the main and the sub version on a
        // line each.
        _Write(W() / "streamVersion.txt",
               "\xEF\xBB\xBF" + std::to_string(a_nMain) + "\n" + std::to_string(a_nSub) + "\n");
    }
    void Cached(int a_nMain, int a_nSub)
    {
        _Write(W() / "version.bundle", VersionBundle(a_nMain, a_nSub, {}, m_sk));
    }

    // Publishes one sub version on the server; a_info's entries get the sizes and hashes of the files.
    AssetVersionInfo Publish(int a_nMain, int a_nSub, const std::vector<Change>& a_changes,
                             const std::map<std::string, std::string>& a_bytesOf = {})
    {
        AssetVersionInfo info;
        const fsys::path dir = Server() / "Linux" / (std::to_string(a_nMain) + "." + std::to_string(a_nSub));
        for (const auto& c : a_changes)
        {
            // A deletion names a file without size or hash, and nothing is written for it on the
            // server.
            if (c.eType == EType::Delete)
            {
                info.Add(c.name, c.eType);
                continue;
            }
            // Tests that need real bundles pass their own bytes; all others get the generated
            // text.
            const std::string bytes =
                a_bytesOf.count(c.name) ? a_bytesOf.at(c.name) : _Content(c.name, a_nSub);
            _Write(dir / c.name, bytes);
            info.Add(c.name, c.eType, static_cast<long long>(bytes.size()), _Sha(bytes));
        }
        // Comes last because info is complete only after the loop has measured and hashed every
        // file.
        _Write(dir / "version.bundle", VersionBundle(a_nMain, a_nSub, info, m_sk));
        return info;
    }

    void StartServer(d2dev::Faults a_faults = {})
    {
        // Lets the server start even in a test that has published nothing.
        fsys::create_directories(Server());
        d2dev::ContentOptions o;
        o.contentDir = Server();
        o.uploadDir = m_dir / "uploads";
        o.faults = a_faults;
        o.bLogRequests = false;
        m_server = std::make_unique<d2dev::ContentServer>(o);
        std::string err;
        ASSERT_TRUE(m_server->Start(err)) << err;
    }
    // Port() belongs to the current server, so the address has to be asked for again after each
    // StartServer.
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_server->Port()); }

    AssetUpdate* Make()
    {
        m_node = engine::Node::Create("AssetUpdate");
        AssetUpdate* u = m_node->AddComponent<AssetUpdate>();
        AssetUpdate::Tuning t;
        // Shortens the wait on a silent connection, which keeps the stall case in ServerFaults
        // quick.
        t.idleTimeoutSeconds = 1;
        u->SetTuning(t);
        // The callback is set before Initialize, so a state change from there on would be
        // recorded. m_states is not cleared between calls of Make within one test.
        u->SetOnStateChanged([this, u] { m_states.push_back(u->GetState()); });
        u->Initialize();
        return u;
    }
    // Runs frames until the update leaves its running state, within a bound.
    bool RunUntilSettled(AssetUpdate* a_u, int a_nFrames = 30000)
    {
        // The sleep leaves real time for the network between frames. The default of 30000 frames
        // of at least 300 microseconds allows 9 s or more before the wait gives up.
        for (int i = 0; i < a_nFrames; ++i)
        {
            if (!a_u->IsUpdating())
                return true;
            m_host.RunFrame();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        return !a_u->IsUpdating();
    }
    int Requests(const std::string& a_prefix) const
    {
        int n = 0;
        // Counts requests that begin with the prefix. Entries look like "GET /path bytes=1000-",
        // so a prefix without the range counts every GET of a file, and one with it counts a
        // single starting point.
        for (const auto& s : m_server->Seen())
            n += s.rfind(a_prefix, 0) == 0;
        return n;
    }

    unsigned char m_pk[crypto_sign_PUBLICKEYBYTES], m_sk[crypto_sign_SECRETKEYBYTES];
    unsigned char m_otherPk[crypto_sign_PUBLICKEYBYTES], m_otherSk[crypto_sign_SECRETKEYBYTES];
    std::unique_ptr<d2dev::ContentServer> m_server;
    engine::Node* m_node = nullptr;
    std::vector<EAssetUpdateState> m_states;
    // Holds the genuine 1.3 data, so that the cases of RefusedContent can pack it again with a
    // wrong signature or with none.
    AssetVersionInfo m_published;
};

TEST_F(AssetUpdateTest, FirstStartWipesEveryCachedNameAndRecordsTheShippedVersion)
{
    Ship(1, 3);
    // No record file is written, so the updater takes the recorded version as -1.-1, which differs
    // from the shipped 1.3. Everything cached is then dropped, and the current version is the
    // shipped sub version 3.
    for (const char* junk :
         {"version.bundle", "Linux", "media.bundle", "media/main/ui.bundle", "download/1.4/x"})
        _Write(W() / junk, "old");
    AssetUpdate* u = Make();
    EXPECT_EQ(u->GetState(), EAssetUpdateState::Invalid);
    EXPECT_EQ(u->GetCurrSubVersion(), 3);
    for (const char* junk : {"version.bundle", "Linux", "media.bundle", "media", "download"})
        EXPECT_FALSE(fsys::exists(W() / junk)) << junk;
    EXPECT_EQ(_Read(W() / "streamVersion.txt"), "\xEF\xBB\xBF"
                                                "1\n3\n");
    EXPECT_EQ(LogCount("记录的流媒体版本号：-1.-1"), 1);
}

TEST_F(AssetUpdateTest, CachedStateAtStart)
{
    struct Case
    {
        const char* what;
        bool bForgedCache; // the cached version bundle is signed with another key
        int nCurrentSub;
        bool bCacheKept;
    };
    const std::vector<Case> cases = {
        {"leftover temp files go, the cache stays", false, 5, true},
        {"an unverifiable cached version wipes the cache", true, 3, false},
    };
    for (const auto& c : cases)
    {
        ResetW();
        Ship(1, 3);
        // The record matches the shipped version, so the wipe of a first start does not apply and
        // the outcome rests on the cached bundle alone: 1.5 if its signature holds, otherwise back
        // to the shipped 1.3.
        Recorded(1, 3);
        _Write(W() / "version.bundle", VersionBundle(1, 5, {}, c.bForgedCache ? m_otherSk : m_sk));
        _Write(W() / "media/a.bundle", "cached");
        // One leftover in each place the updater writes to: the root, the media folder and the
        // download area.
        for (const char* temp :
             {"version.bundle.d2tmp", "media/a.bundle.d2tmp", "download/1.4/x.bundle.d2tmp"})
            _Write(W() / temp, "half");
        AssetUpdate* u = Make();
        EXPECT_EQ(u->GetState(), EAssetUpdateState::Invalid) << c.what;
        EXPECT_EQ(u->GetCurrSubVersion(), c.nCurrentSub) << c.what;
        EXPECT_EQ(fsys::exists(W() / "media/a.bundle"), c.bCacheKept) << c.what;
        for (const char* temp :
             {"version.bundle.d2tmp", "media/a.bundle.d2tmp", "download/1.4/x.bundle.d2tmp"})
            EXPECT_FALSE(fsys::exists(W() / temp)) << c.what << ": " << temp;
        // Each case needs a new updater, and a stale m_node would be destroyed again in TearDown.
        engine::Node::DestroyImmediate(m_node);
        m_node = nullptr;
    }
}

TEST_F(AssetUpdateTest, StartOfRunFailuresSetTheirCodes)
{
    struct Case
    {
        const char* what;
        std::function<void(AssetUpdateTest&)> setup;
        int nCode;
    };
    const std::vector<Case> cases = {
        {"no shipped version bundle", [](AssetUpdateTest&) {}, 1},
        {"shipped bundle without data",
         [](AssetUpdateTest& t) {
             _Write(t.S() / "version.bundle", _Zip({{"x.txt", "x"}}));
         },
         2},
    };
    for (const auto& c : cases)
    {
        // Starts each case without any shipped data; the setup step then adds what its case needs.
        fsys::remove_all(S());
        fsys::create_directories(S());
        c.setup(*this);
        AssetUpdate* u = Make();
        EXPECT_EQ(u->GetState(), EAssetUpdateState::Error) << c.what;
        EXPECT_EQ(u->GetErrorCode(), c.nCode) << c.what;
        // The call asks for a newer version and gives an address, yet the error from the start
        // must stand.
        u->StartUpdate(1, 9, "http://127.0.0.1:1");
        EXPECT_EQ(u->GetState(), EAssetUpdateState::Error) << c.what; // final for this run
        engine::Node::DestroyImmediate(m_node);
        m_node = nullptr;
    }
}

TEST_F(AssetUpdateTest, DecisionWithoutDownloads)
{
    struct Case
    {
        int nShippedSub, nCachedSub, nLatestMain, nLatestSub;
        std::string base;
        EAssetUpdateState eState;
        int nCode;
    };
    // A cached sub version of -1 means no cached bundle. The address "x" leads nowhere, which does
    // not matter because these cases are settled before any request; only the last one needs a
    // download and stops at the empty address.
    const std::vector<Case> cases = {
        {3, 5, 1, 5, "x", EAssetUpdateState::Finished, 0},        // shipped 1.3, cached 1.5, latest 1.5
        {5, -1, 2, 0, "x", EAssetUpdateState::DownloadNewAPP, 0}, // 1.5 -> 2.0
        {5, -1, 1, 4, "x", EAssetUpdateState::Finished, 0},       // 1.5 -> 1.4: no downgrade
        {5, -1, 1, 6, "", EAssetUpdateState::Error, 5},           // a download without an address
    };
    for (const auto& c : cases)
    {
        Ship(1, c.nShippedSub);
        Recorded(1, c.nShippedSub);
        fsys::remove(W() / "version.bundle");
        if (c.nCachedSub >= 0)
            Cached(1, c.nCachedSub);
        AssetUpdate* u = Make();
        u->StartUpdate(c.nLatestMain, c.nLatestSub, c.base);
        // No frame has run since StartUpdate, so the decision has to be made within the call
        // itself.
        EXPECT_EQ(u->GetState(), c.eState) << c.nLatestMain << "." << c.nLatestSub;
        EXPECT_EQ(u->GetErrorCode(), c.nCode);
        EXPECT_FALSE(u->IsUpdating());
        engine::Node::DestroyImmediate(m_node);
        m_node = nullptr;
    }
}

TEST_F(AssetUpdateTest, TwoSubVersionsFetchEachFileOnceFromItsLastVersion)
{
    Ship(1, 2);
    // a.bundle changes in both versions and b.bundle only in 1.3. The 1.3 copy of a.bundle would
    // be replaced at once, so the plan is b from 1.3 and a from 1.4: two files, not three.
    Publish(1, 3, {{"media/a.bundle"}, {"media/b.bundle", EType::New}});
    Publish(1, 4, {{"media/a.bundle"}});
    StartServer();
    AssetUpdate* u = Make();
    u->StartUpdate(1, 4, Base());
    ASSERT_TRUE(RunUntilSettled(u));
    ASSERT_EQ(u->GetState(), EAssetUpdateState::Finished) << LogText();
    EXPECT_EQ(_Read(W() / "media/a.bundle"), _Content("media/a.bundle", 4));
    EXPECT_EQ(_Read(W() / "media/b.bundle"), _Content("media/b.bundle", 3));
    EXPECT_EQ(_Read(W() / "version.bundle"), _Read(Server() / "Linux/1.4/version.bundle"));
    EXPECT_FALSE(fsys::exists(W() / "download"));
    EXPECT_EQ(u->GetCurrSubVersion(), 4);
    // These two count sub versions, 1.3 and 1.4, while the total below counts files. Both happen
    // to be 2 here.
    EXPECT_EQ(u->GetCurrUpdateVersion(), 2);
    EXPECT_EQ(u->GetMaxUpdateVersion(), 2);
    EXPECT_EQ(u->GetTotalDownloadFile(), 2);
    EXPECT_EQ(Requests("GET /Linux/1.3/media/a.bundle"), 0);
    EXPECT_EQ(Requests("GET /Linux/1.3/media/b.bundle"), 1);
    EXPECT_EQ(Requests("GET /Linux/1.4/media/a.bundle"), 1);
    const std::string log = LogText();
    // Files are fetched in the order of their versions, oldest first.
    EXPECT_LT(log.find("media/b.bundle 1.3"), log.find("media/a.bundle 1.4"));
    EXPECT_EQ(m_states, (std::vector{EAssetUpdateState::UpdateAssetBundle, EAssetUpdateState::Finished}));
    EXPECT_EQ(LogCount("重新初始化资源管理器"), 1);

    // The next start reads the committed version and needs nothing.
    engine::Node::DestroyImmediate(m_node);
    AssetUpdate* again = Make();
    // The shipped bundle still says 1.2, so a 4 can only come from the version.bundle committed in
    // the writable folder.
    EXPECT_EQ(again->GetCurrSubVersion(), 4);
    again->StartUpdate(1, 4, Base());
    EXPECT_EQ(again->GetState(), EAssetUpdateState::Finished);
}

TEST_F(AssetUpdateTest, TheAssetManagerReadsTheDownloadedManifest)
{
    WriteContent({{"media/main.bundle", {{"Main/a.txt", "shipped"}}, {}}});
    Ship(1, 2);
    // The manifest is itself a published file, named after the platform, and it lists one bundle
    // more than the shipped content.
    const std::string manifest = _Zip(
        {{"assetbundlemanifest", engine::bundle::WriteManifest(
                                     {{"media/main.bundle", {}, {}}, {"media/extra.bundle", {}, {}}}, {})}});
    const std::string extra = _Zip({{"Assets/Media/Extra/b.txt", "downloaded"}});
    Publish(1, 3, {{"Linux"}, {"media/extra.bundle", EType::New}},
            {{"Linux", manifest}, {"media/extra.bundle", extra}});
    StartServer();
    AssetUpdate* u = Make();
    // The manager is started before the update, so it first knows the single shipped bundle. The
    // same pointer must show both bundles afterwards, which means it was initialised again in
    // place.
    cs::AssetManager* manager = Start();
    ASSERT_EQ(manager->GetAllBundles().size(), 1u);
    u->StartUpdate(1, 3, Base());
    ASSERT_TRUE(RunUntilSettled(u));
    ASSERT_EQ(u->GetState(), EAssetUpdateState::Finished) << LogText();
    EXPECT_EQ(manager->GetAllBundles().size(), 2u);
    EXPECT_EQ(manager->GetPackageNameByMediaPath("Extra/b.txt"), "media/extra.bundle");
}

TEST_F(AssetUpdateTest, TrailingSubVersionsWithoutFilesAreCommitted)
{
    Ship(1, 2);
    Publish(1, 3, {{"media/a.bundle"}});
    // Versions 1.4 and 1.5 bring no files, but 1.5 must still be recorded, or the next start would
    // find 1.3 and run the update again.
    Publish(1, 4, {});
    Publish(1, 5, {});
    StartServer();
    AssetUpdate* u = Make();
    u->StartUpdate(1, 5, Base());
    ASSERT_TRUE(RunUntilSettled(u));
    ASSERT_EQ(u->GetState(), EAssetUpdateState::Finished) << LogText();
    EXPECT_EQ(u->GetCurrSubVersion(), 5);
    // Empty sub versions count as steps too: 1.3, 1.4 and 1.5 make 3.
    EXPECT_EQ(u->GetCurrUpdateVersion(), 3);
    EXPECT_EQ(_Read(W() / "version.bundle"), _Read(Server() / "Linux/1.5/version.bundle"));
}

TEST_F(AssetUpdateTest, PartialAndCompleteDownloadsOnDisk)
{
    struct Case
    {
        const char* what;
        size_t nOnDisk; // bytes of the file already in the download area
        const char* expectGet;
    };
    const std::string full = _Content("media/a.bundle", 3);
    // A null expectGet stands for no GET at all: when the whole file is already on disk, it is
    // checked and moved into place without a request.
    const std::vector<Case> cases = {
        {"resumed from its length", 1000, "GET /Linux/1.3/media/a.bundle bytes=1000-"},
        {"complete: not requested", full.size(), nullptr},
    };
    for (const auto& c : cases)
    {
        fsys::remove_all(m_dir / "server");
        ResetW();
        Ship(1, 2);
        // Without this record the start would wipe the download area, together with the bytes
        // placed there below.
        Recorded(1, 2);
        Publish(1, 3, {{"media/a.bundle"}, {"media/gone.bundle", EType::Delete}});
        _Write(W() / "download/1.3/media/a.bundle", full.substr(0, c.nOnDisk));
        StartServer();
        AssetUpdate* u = Make();
        u->StartUpdate(1, 3, Base());
        ASSERT_TRUE(RunUntilSettled(u)) << c.what;
        ASSERT_EQ(u->GetState(), EAssetUpdateState::Finished) << c.what << LogText();
        EXPECT_EQ(_Read(W() / "media/a.bundle"), full) << c.what;
        if (c.expectGet)
        {
            EXPECT_EQ(Requests(c.expectGet), 1) << c.what;
        }
        // The prefix has no range, so this also rules out a second GET from another offset.
        EXPECT_EQ(Requests("GET /Linux/1.3/media/a.bundle"), c.expectGet ? 1 : 0) << c.what;
        // Deleting a file that is not cached only logs.
        EXPECT_GE(LogCount("尝试删除bundle media/gone.bundle"), 1);
        // The shorter text is part of the longer one, so every "tried to delete" line counts for
        // both. Equal counts mean that no separate "deleted" line was written.
        EXPECT_EQ(LogCount("删除bundle media/gone.bundle"), LogCount("尝试删除bundle media/gone.bundle"));
        engine::Node::DestroyImmediate(m_node);
        m_node = nullptr;
        m_server.reset();
    }
}

TEST_F(AssetUpdateTest, ServerFaults)
{
    struct Case
    {
        const char* what;
        d2dev::Faults faults;
        bool bPartial; // 1200 bytes of the file are on disk before the run
        EAssetUpdateState eState;
        int nCode;
        std::string expectLog;     // a text the log holds
        std::string expectRequest; // a request the server saw
    };
    // Builds each case from default faults with one switch changed, so the cases do not influence
    // one another.
    auto faults = [](auto a_set)
    {
        d2dev::Faults f;
        a_set(f);
        return f;
    };
    const std::string get = "GET /Linux/1.3/media/a.bundle";
    // The file has 3000 bytes. Cut off after 700 each time, it is fetched from 0, 700, 1400, 2100
    // and 2800, so a request for 2800 proves that every piece was kept. A stall after 1000 bytes
    // is ended by the idle timeout from Make and goes on at 1000. With Range ignored, the whole
    // file answers a request for 1200 onwards, and the bytes on disk must not end up in front of
    // it.
    const std::vector<Case> cases = {
        {"rate limit", faults([](d2dev::Faults& f) { f.nRateBytesPerSecond = 40000; }), false,
         EAssetUpdateState::Finished, 0, "结束下载资源", get + " bytes=0-"},
        {"drop after 700 bytes", faults([](d2dev::Faults& f) { f.nDropAfterBytes = 700; }), false,
         EAssetUpdateState::Finished, 0, std::string(cs::texts::kDataRequestFailed), get + " bytes=2800-"},
        {"fail the first 3 requests", faults([](d2dev::Faults& f) { f.nFailFirst = 3; }), false,
         EAssetUpdateState::Finished, 0, "failed (HTTP status 503); retry 3 in 4 s", get + " bytes=0-"},
        {"ignore Range", faults([](d2dev::Faults& f) { f.bIgnoreRange = true; }), true,
         EAssetUpdateState::Finished, 0, std::string(cs::texts::kWholeReply), get + " bytes=1200-"},
        {"wrong lengths", faults([](d2dev::Faults& f) { f.nWrongLength = 5; }), false,
         EAssetUpdateState::Error, cs::kUpdateErrFileVerify, "the signed size 3000 is used",
         get + " bytes=0-"},
        {"stall", faults([](d2dev::Faults& f) { f.nStallAfterBytes = 1000; }), false,
         EAssetUpdateState::Finished, 0, "retry 1 in 1 s", get + " bytes=1000-"},
    };
    const std::string full = _Content("media/a.bundle", 3);
    for (const auto& c : cases)
    {
        fsys::remove_all(m_dir / "server");
        ResetW();
        // The log grows over all cases, so each one has to add to the earlier count to prove its
        // own message.
        const int nLogBefore = LogCount(c.expectLog);
        Ship(1, 2);
        Recorded(1, 2);
        Publish(1, 3, {{"media/a.bundle"}});
        if (c.bPartial)
            _Write(W() / "download/1.3/media/a.bundle", full.substr(0, 1200));
        StartServer(c.faults);
        AssetUpdate* u = Make();
        u->StartUpdate(1, 3, Base());
        ASSERT_TRUE(RunUntilSettled(u)) << c.what;
        EXPECT_EQ(u->GetState(), c.eState) << c.what << "\n" << LogText();
        EXPECT_EQ(u->GetErrorCode(), c.nCode) << c.what;
        if (c.faults.nFailFirst > 0)
        {
            // The last error text stays readable after success, while the retry count below is
            // back at 0.
            EXPECT_EQ(u->GetLastError(), "HTTP status 503") << c.what;
        }
        EXPECT_GT(LogCount(c.expectLog), nLogBefore) << c.what << ": " << c.expectLog;
        EXPECT_GE(Requests(c.expectRequest), 1) << c.what << ": " << c.expectRequest;
        if (c.eState == EAssetUpdateState::Finished)
        {
            EXPECT_EQ(_Read(W() / "media/a.bundle"), full) << c.what;
            EXPECT_EQ(u->GetRetryCount(), 0) << c.what;
        }
        else
        {
            EXPECT_FALSE(fsys::exists(W() / "media/a.bundle")) << c.what;
            // A failed update must not leave a version behind, or the next start would believe it
            // is up to date.
            EXPECT_FALSE(fsys::exists(W() / "version.bundle")) << c.what;
        }
        engine::Node::DestroyImmediate(m_node);
        m_node = nullptr;
        m_server.reset();
    }
}

TEST_F(AssetUpdateTest, RefusedContent)
{
    struct Case
    {
        const char* what;
        std::function<void(AssetUpdateTest&)> tamper; // after 1.3 is published
        int nCode;
    };
    // Replaces the published version bundle of 1.3 with one made from the given data, key and
    // version number, so a case changes one property and leaves the rest valid.
    const auto rewrite = [](AssetUpdateTest& t, const AssetVersionInfo& a_info, const unsigned char* a_sk,
                            bool a_bSign, int a_nSub)
    { _Write(t.Server() / "Linux/1.3/version.bundle", t.VersionBundle(1, a_nSub, a_info, a_sk, a_bSign)); };
    const auto hostile = [rewrite](std::string a_name)
    {
        return [rewrite, a_name](AssetUpdateTest& t)
        {
            AssetVersionInfo info;
            // The entry has a proper size and hash and is signed with the trusted key, so the name
            // is the one thing left to refuse.
            info.Add(a_name, EType::New, 3, _Sha("abc"));
            rewrite(t, info, t.m_sk, true, 3);
        };
    };
    // Code 6 stands for refused version data, 7 for a file that fails its check, 8 for a refused
    // name. The replayed bundle has a valid signature but says 1.2 where 1.3 was asked for. The
    // NUL case passes its length of 15 explicitly, since the string would otherwise end at
    // media/x.
    const std::vector<Case> cases = {
        {"forged signature",
         [rewrite](AssetUpdateTest& t) { rewrite(t, t.m_published, t.m_otherSk, true, 3); }, 6},
        {"unsigned", [rewrite](AssetUpdateTest& t) { rewrite(t, t.m_published, t.m_sk, false, 3); }, 6},
        {"older version served again",
         [](AssetUpdateTest& t)
         { _Write(t.Server() / "Linux/1.3/version.bundle", t.VersionBundle(1, 2, {}, t.m_sk)); },
         6},
        {"not a bundle",
         [](AssetUpdateTest& t) { _Write(t.Server() / "Linux/1.3/version.bundle", "garbage"); }, 6},
        {"wrong hash",
         [](AssetUpdateTest& t)
         { _Write(t.Server() / "Linux/1.3/media/a.bundle", _Content("media/a.bundle", 9)); },
         7},
        {"parent component", hostile("media/../../x.bundle"), 8},
        {"absolute", hostile("/tmp/x.bundle"), 8},
        {"backslash", hostile("media\\x.bundle"), 8},
        {"NUL", hostile(std::string("media/x\0.bundle", 15)), 8},
        {"empty", hostile(""), 8},
        {"own download area", hostile("download/1.3/x.bundle"), 8},
        {"own record", hostile("streamVersion.txt"), 8},
        {"own version bundle", hostile("version.bundle"), 8},
        {"not a bundle name", hostile("scripts/x.lua"), 8},
    };
    for (const auto& c : cases)
    {
        fsys::remove_all(m_dir / "server");
        ResetW();
        Ship(1, 2);
        Recorded(1, 2);
        m_published = Publish(1, 3, {{"media/a.bundle"}});
        c.tamper(*this);
        StartServer();
        AssetUpdate* u = Make();
        u->StartUpdate(1, 3, Base());
        ASSERT_TRUE(RunUntilSettled(u)) << c.what;
        EXPECT_EQ(u->GetState(), EAssetUpdateState::Error) << c.what << "\n" << LogText();
        EXPECT_EQ(u->GetErrorCode(), c.nCode) << c.what;
        // Refused content must not reach the live folder at all, not even as an empty media
        // folder.
        EXPECT_FALSE(fsys::exists(W() / "media")) << c.what;
        EXPECT_FALSE(fsys::exists(W() / "version.bundle")) << c.what;
        // This is where media/../../x.bundle would land: from persistent/media two levels up is
        // m_dir.
        EXPECT_FALSE(fsys::exists(m_dir / "x.bundle")) << c.what;
        // Refused version data or a bad file may come from a broken transfer, so it is fetched a
        // second time. A refused name has no such minimum, since those files are not on the
        // server.
        if (c.nCode != 8)
        {
            EXPECT_GE(
                Requests(c.nCode == 6 ? "GET /Linux/1.3/version.bundle" : "GET /Linux/1.3/media/a.bundle"), 2)
                << c.what << ": fetched once more before giving up";
        }
        engine::Node::DestroyImmediate(m_node);
        m_node = nullptr;
        m_server.reset();
    }
}

TEST_F(AssetUpdateTest, FileSystemErrorsEndInError)
{
    // A plain file where the updater needs a folder stands in for a disk that refuses writes.
    for (const char* blocker : {"media", "download"})
    {
        fsys::remove_all(m_dir / "server");
        ResetW();
        Ship(1, 2);
        Recorded(1, 2);
        Publish(1, 3, {{"media/a.bundle"}});
        // The download blocker stops the file from being stored, and the media blocker stops it
        // from being moved into place. Both must end before version.bundle is committed.
        _Write(W() / blocker, "not a folder");
        StartServer();
        AssetUpdate* u = Make();
        u->StartUpdate(1, 3, Base());
        ASSERT_TRUE(RunUntilSettled(u)) << blocker;
        EXPECT_EQ(u->GetState(), EAssetUpdateState::Error) << blocker << "\n" << LogText();
        EXPECT_EQ(u->GetErrorCode(), cs::kUpdateErrFileSystem) << blocker;
        EXPECT_FALSE(fsys::exists(W() / "version.bundle")) << blocker;
        engine::Node::DestroyImmediate(m_node);
        m_node = nullptr;
        m_server.reset();
    }
}

TEST_F(AssetUpdateTest, CallbackErrorsAreLoggedAndASecondStartIsIgnored)
{
    Ship(1, 2);
    Publish(1, 3, {{"media/a.bundle"}});
    StartServer();
    AssetUpdate* u = Make();
    int nCalls = 0;
    // Replaces the recorder set in Make with a callback that throws at each state change. The
    // update must carry on regardless.
    u->SetOnStateChanged(
        [&]
        {
            ++nCalls;
            throw std::runtime_error("script failed");
        });
    u->StartUpdate(1, 3, Base());
    // The first update is still running, so this call may log a line but must not send a second
    // HEAD for the version bundle, which is counted at the end.
    u->StartUpdate(1, 3, Base());
    ASSERT_TRUE(RunUntilSettled(u));
    EXPECT_EQ(u->GetState(), EAssetUpdateState::Finished);
    // One call for entering the update and one for finishing it; the ignored start adds none.
    EXPECT_EQ(nCalls, 2);
    EXPECT_EQ(LogCount("script failed"), 2);
    EXPECT_EQ(LogCount(std::string(cs::texts::kUpdateAlreadyRunning)), 1);
    EXPECT_EQ(Requests("HEAD /Linux/1.3/version.bundle"), 1);
}

TEST_F(AssetUpdateTest, ShutdownMidDownloadLeavesNothingHalfWritten)
{
    Ship(1, 2);
    Publish(1, 3, {{"media/a.bundle"}});
    d2dev::Faults slow;
    // At 2000 bytes per second the 3000-byte file takes about 1.5 s, which leaves time to stop
    // while it is incomplete.
    slow.nRateBytesPerSecond = 2000;
    StartServer(slow);
    AssetUpdate* u = Make();
    u->StartUpdate(1, 3, Base());
    // Waits until the file appears in the download area, so that the shutdown falls into the
    // transfer and not before it.
    for (int i = 0; i < 3000 && !fsys::exists(W() / "download/1.3/media/a.bundle"); ++i)
    {
        m_host.RunFrame();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    engine::Node::DestroyImmediate(m_node);
    m_node = nullptr;
    // Runs a frame without the updater, so that work it might have left behind would show in the
    // checks below.
    m_host.RunFrame();
    EXPECT_FALSE(fsys::exists(W() / "media/a.bundle"));
    EXPECT_FALSE(fsys::exists(W() / "version.bundle"));

    // The next run continues from the bytes on disk and ends with the same files as an uninterrupted run.
    m_server.reset();
    // The new server has no rate limit, and its address is asked for again below.
    StartServer();
    AssetUpdate* again = Make();
    again->StartUpdate(1, 3, Base());
    ASSERT_TRUE(RunUntilSettled(again));
    EXPECT_EQ(again->GetState(), EAssetUpdateState::Finished);
    EXPECT_EQ(_Read(W() / "media/a.bundle"), _Content("media/a.bundle", 3));
}

// A server that answers with replies the updater must not take as data: a HEAD without a length, an error
// body, a range that starts elsewhere. None of their bytes may reach the file, so it verifies first time.
TEST_F(AssetUpdateTest, RepliesThatAreNotDataNeverReachTheFile)
{
    Ship(1, 2);
    Publish(1, 3, {{"media/a.bundle"}});
    const std::string version = _Read(Server() / "Linux/1.3/version.bundle");
    const std::string file = _Read(Server() / "Linux/1.3/media/a.bundle");
    // Atomic because the handler that counts the replies may run on another thread than the test.
    std::atomic<int> nHeads{0}, nGets{0};
    d2test::TinyHttpServer server(
        [&](const d2test::HttpRequestSeen& a_req) -> d2test::HttpReply
        {
            using S = d2test::TinyHttpServer;
            const bool bVersion = a_req.target.ends_with("version.bundle");
            const std::string& bytes = bVersion ? version : file;
            if (a_req.method == "HEAD")
            {
                // Only the first HEAD for the bundle lacks a length. The check for the version
                // bundle comes first, so its HEAD requests do not use up the count.
                if (!bVersion && nHeads++ == 0)
                    return {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"};
                return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) +
                        "\r\nConnection: close\r\n\r\n"};
            }
            // Drops the six characters of "bytes="; stoll then stops at the dash, so "bytes=0-"
            // gives 0.
            const long long from = std::stoll(a_req.headers.at("range").substr(6));
            if (!bVersion)
            {
                // The GETs of the bundle go through three replies: an error with a body, a 206
                // that starts at byte 5 although 0 was asked for, and then the correct range. That
                // makes the 3 GETs expected at the end.
                const int n = nGets++;
                if (n == 0)
                    return {S::Reply(500, "ERROR BODY " + std::string(100, 'E'))};
                if (n == 1)
                    return {S::Reply(206, bytes.substr(5),
                                     "Content-Range: bytes 5-" + std::to_string(bytes.size() - 1) + "/" +
                                         std::to_string(bytes.size()) + "\r\n")};
            }
            return {S::Reply(206, bytes.substr(static_cast<size_t>(from)),
                             "Content-Range: bytes " + std::to_string(from) + "-" +
                                 std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()) +
                                 "\r\n")};
        });
    AssetUpdate* u = Make();
    u->StartUpdate(1, 3, server.Url(""));
    ASSERT_TRUE(RunUntilSettled(u));
    ASSERT_EQ(u->GetState(), EAssetUpdateState::Finished) << LogText();
    EXPECT_EQ(_Read(W() / "media/a.bundle"), file);
    EXPECT_EQ(LogCount("no numeric Content-Length"), 1);
    EXPECT_EQ(LogCount("HTTP status 500"), 1);
    EXPECT_EQ(LogCount("does not start at 0"), 1);
    // Bytes kept from either bad reply would spoil the hash and show up as a failed verification
    // before the file came out right.
    EXPECT_EQ(LogCount("failed verification"), 0);
    EXPECT_EQ(nGets.load(), 3);
}

TEST(AssetUpdateNames, CheckBundleName)
{
    d2test::TempDir dir;
    // The names are checked against the writable folder, so this process-wide path has to be set
    // first.
    engine::fs::SetPersistentPath(dir.Path());
    struct Case
    {
        std::string name;
        bool bOk;
        std::string normalized;
    };
    // Bundle names are lowered to one spelling, while the manifest name Linux keeps its case.
    // Names with a dot component or an empty one are refused, not tidied up.
    const std::vector<Case> cases = {
        {"media/main/ui.bundle", true, "media/main/ui.bundle"},
        {"Media/Main/UI.bundle", true, "media/main/ui.bundle"},
        {"media.bundle", true, "media.bundle"},
        {"Linux", true, "Linux"},
        {"media/./x.bundle", false, ""},
        {"media//x.bundle", false, ""},
        {"Download/x.bundle", false, ""},
        {"media/x.txt", false, ""},
    };
    for (const auto& c : cases)
    {
        // CheckBundleName changes its argument in place, so it gets a copy and the original stays
        // available for the message. The normalized name is compared for accepted names alone.
        std::string name = c.name, why;
        EXPECT_EQ(AssetUpdate::CheckBundleName(name, why), c.bOk) << c.name << ": " << why;
        if (c.bOk)
        {
            EXPECT_EQ(name, c.normalized);
        }
    }
    // A folder link inside the writable folder that leads out of it.
    fsys::create_directory_symlink(fsys::temp_directory_path(), dir.Path() / "media");
    // The text of this name is as good as the first case in the table; it is refused for where the
    // link leads.
    std::string linked = "media/x.bundle", why;
    EXPECT_FALSE(AssetUpdate::CheckBundleName(linked, why));
    // Clears the process-wide path, so that later tests do not use this test's temp folder.
    engine::fs::SetPersistentPath({});
}

} // namespace
