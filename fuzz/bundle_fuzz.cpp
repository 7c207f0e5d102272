// Fuzz target for the readers of outside bytes in the bundle store: bundle archives (and every entry in
// them, decoded by its kind), the manifest, templates (read and instantiated), sprite sheets and pictures.
// The first input byte picks the reader; the rest is its input.
#include "engine/bundle/archive.h"
#include "engine/bundle/decode.h"
#include "engine/bundle/picture.h"
#include "engine/bundle/template.h"
#include "engine/scene/scene.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{

void _ReadArchive(std::string a_bytes)
{
    std::string err;
    auto archive = engine::bundle::ArchiveReader::OpenMemory(std::move(a_bytes), err);
    if (!archive)
        return;
    engine::bundle::SiblingReader sibling = [&](std::string_view a_n, std::string& a_out, std::string& a_e)
    { return archive->Read(a_n, a_out, a_e); };
    size_t n = 0;
    for (const auto& name : archive->GetNames())
    {
        if (++n > 64)
            break;
        std::string bytes;
        if (archive->Read(name, bytes, err))
            engine::bundle::DecodeAsset(name, engine::AssetKindOfName(name), std::move(bytes), sibling, err);
    }
}

void _ReadTemplate(std::string_view a_bytes)
{
    std::string err;
    auto t = engine::bundle::DecodeTemplate("fuzz.prefab", a_bytes, err);
    if (!t)
        return;
    static engine::Scene s_scene("fuzz");
    s_scene.MakeCurrent();
    if (engine::Node* n = t->Instantiate(nullptr, &err))
        engine::Node::DestroyImmediate(n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(a_data) + 1, a_size - 1);
    std::string err;
    switch (a_data[0] % 6)
    {
    case 0:
        _ReadArchive(bytes);
        break;
    case 1:
        engine::bundle::ParseManifest("assetbundlemanifest", bytes, err);
        break;
    case 2:
        _ReadTemplate(bytes);
        break;
    case 3:
    {
        // A sheet over a tiny picture held in the input after the sheet, split at the first NUL.
        const size_t cut = bytes.find('\0');
        const std::string sheet = bytes.substr(0, cut);
        const std::string picture = cut == std::string::npos ? std::string() : bytes.substr(cut + 1);
        engine::bundle::DecodeSpriteAtlas(
            "F/t.spriteatlas", sheet,
            [&](std::string_view, std::string& a_out, std::string&)
            {
                a_out = picture;
                return true;
            },
            err);
        break;
    }
    case 4:
        engine::bundle::DecodePicture("p.png", bytes, a_data[0] & 0x80, err);
        break;
    default:
        engine::bundle::DecodeAsset("d.asset", engine::AssetKind::Data, bytes, {}, err);
        break;
    }
    return 0;
}
