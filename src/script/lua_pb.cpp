// The pb module's entry points: load, loadfile, encode, decode, defaults and hastype. Every failure a script
// can cause is a message (load, decode) or a Lua error raised after the C++ work has returned (encode).
#include "script/lua_pb.h"

#include "script/lua_pb_codec.h"

#include <google/protobuf/descriptor.pb.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace cs::pb
{

namespace
{

namespace gp = google::protobuf;
using namespace cs::lua;

// Gives Lua a protobuf module whose message types are loaded at run time. OpenBody creates one
// PbState and shares it with all entry functions as an upvalue, along with the function made by
// this chunk and tostring. load and loadfile add descriptors to the state's pool, and the other
// functions look types up there, so a type must be loaded before it is used. A body that fails
// returns -1 with its message on the stack, and Checked raises it after the body's C++ objects are
// destroyed.
const char kInt64Maker[] = R"(local ffi = require("ffi")
local u64 = ffi.typeof("uint64_t")
local i64 = ffi.typeof("int64_t")
return function(hi, lo, unsigned)
  local v = u64(hi) * 4294967296ULL + lo
  if unsigned then return v end
  return ffi.cast(i64, v)
end)";

// Works only inside closures made by OpenBody, since the state is read from their upvalues.
PbState* State(lua_State* L)
{
    return static_cast<PbState*>(lua_touserdata(L, UpvalueIndex(kStateUpvalue)));
}

int GcState(lua_State* L)
{
    // Lua owns the memory, so only the destructor runs. Each module function keeps the state alive
    // through its upvalue.
    static_cast<PbState*>(lua_touserdata(L, 1))->~PbState();
    return 0;
}

class Collector : public gp::DescriptorPool::ErrorCollector
{
public:
    void AddError(const std::string& a_file, const std::string& a_element, const gp::Message*, ErrorLocation,
                  const std::string& a_message) override
    {
        // Keeps the first error only; later ones are often consequences of it.
        if (m_text.empty())
            m_text = a_file + ": " + a_element + ": " + a_message;
    }
    std::string m_text;
};

// Adds the files of a FileDescriptorSet, each after its dependencies. A set holding a changed version of a
// loaded file adds nothing; a broken file stops the load there (files built before it stay loaded).
std::string LoadSet(PbState& a_s, std::string_view a_bytes)
{
    gp::FileDescriptorSet set;
    if (!set.ParseFromArray(a_bytes.data(), static_cast<int>(a_bytes.size())))
        return "pb.load: the bytes are not a FileDescriptorSet";
    // The pointers refer into set, which must stay alive and unchanged until the loop below ends.
    std::vector<const gp::FileDescriptorProto*> pending;
    for (const gp::FileDescriptorProto& file : set.file())
    {
        // This pass only compares, so a conflict is found before the pool is touched. A file
        // already loaded with the same bytes is skipped, which makes loading a set twice harmless.
        const std::string bytes = file.SerializeAsString();
        auto it = a_s.files.find(file.name());
        if (it == a_s.files.end())
            pending.push_back(&file);
        else if (it->second != bytes)
            return "pb.load: " + file.name() + " is already loaded with different contents";
    }
    // Repeats passes until every file is built. With b listed before a and b importing a, the
    // first pass skips b and builds a, and the second builds b.
    while (!pending.empty())
    {
        bool progress = false;
        for (auto it = pending.begin(); it != pending.end();)
        {
            const gp::FileDescriptorProto& file = **it;
            bool ready = true;
            for (const std::string& dep : file.dependency())
                ready = ready && a_s.pool.FindFileByName(dep) != nullptr;
            if (!ready)
            {
                ++it;
                continue;
            }
            Collector errors;
            if (!a_s.pool.BuildFileCollectingErrors(file, &errors))
                return "pb.load: " + errors.m_text;
            // Recorded only after the build succeeds, so later loads compare against what the pool
            // really holds.
            a_s.files.emplace(file.name(), file.SerializeAsString());
            it = pending.erase(it);
            progress = true;
        }
        // A pass that built nothing means a dependency is absent or the files import each other.
        // For a cycle of a and b with a first, the message says that a needs b.
        if (!progress)
        {
            const gp::FileDescriptorProto& file = *pending.front();
            for (const std::string& dep : file.dependency())
                if (!a_s.pool.FindFileByName(dep))
                    return "pb.load: " + file.name() + " needs " + dep + ", which is not loaded";
            return "pb.load: cannot order the files of the set";
        }
    }
    return {};
}

// true, or nil and the message.
int PushLoadResult(lua_State* L, const std::string& a_err)
{
    if (a_err.empty())
    {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    PushString(L, a_err);
    return 2;
}

int Load(lua_State* L)
{
    // A wrong argument type raises an error, while bad contents come back as nil and a message.
    // Numbers are refused too, since the type is tested without conversion.
    if (lua_type(L, 1) != LUA_TSTRING)
    {
        lua_pushliteral(L, "pb.load: expects the bytes of a FileDescriptorSet");
        return -1;
    }
    std::string err = LoadSet(*State(L), ToStringView(L, 1));
    return PushLoadResult(L, err);
}

int LoadFile(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TSTRING)
    {
        lua_pushliteral(L, "pb.loadfile: expects a file name");
        return -1;
    }
    std::string err;
    {
        // Binary mode keeps the bytes untranslated. An empty file parses as an empty set, so it
        // loads nothing and returns true.
        std::ifstream in(std::string(ToStringView(L, 1)), std::ios::binary);
        if (!in)
            err = "pb.loadfile: cannot open " + std::string(ToStringView(L, 1));
        else
        {
            std::ostringstream bytes;
            bytes << in.rdbuf();
            err = LoadSet(*State(L), bytes.str());
        }
    }
    return PushLoadResult(L, err);
}

const gp::Descriptor* FindType(lua_State* L, std::string& a_err, const char* a_fn)
{
    if (lua_type(L, 1) != LUA_TSTRING)
    {
        a_err = std::string(a_fn) + ": the message type name must be a string";
        return nullptr;
    }
    const std::string name(ToStringView(L, 1));
    // Expects the full name with its package and no leading dot, such as "pkg.Msg".
    const gp::Descriptor* d = State(L)->pool.FindMessageTypeByName(name);
    if (!d)
        a_err = std::string(a_fn) + ": unknown message type " + name;
    return d;
}

int EncodeBody(lua_State* L, std::string& a_err)
{
    const gp::Descriptor* desc = FindType(L, a_err, "pb.encode");
    if (!desc)
        return -1;
    if (lua_type(L, 2) != LUA_TTABLE)
    {
        a_err = "pb.encode: the value of " + desc->full_name() + " must be a table";
        return -1;
    }
    // New hands ownership to the caller, so the pointer frees the message on every return path.
    std::unique_ptr<gp::Message> msg(State(L)->factory.GetPrototype(desc)->New());
    if (!FillMessage(L, 2, msg.get(), desc->full_name(), 0, a_err))
        return -1;
    // Checked before serializing so that the script gets the names of the missing required fields.
    if (!msg->IsInitialized())
    {
        a_err = "pb.encode: " + desc->full_name() +
                " is missing required fields: " + msg->InitializationErrorString();
        return -1;
    }
    const std::string out = msg->SerializeAsString();
    PushString(L, out);
    return 1;
}

int Encode(lua_State* L)
{
    int r;
    {
        std::string err;
        r = EncodeBody(L, err);
        // Moves the text onto the stack, where Checked expects the error value; err itself is gone
        // before anything is raised.
        if (r < 0)
            PushString(L, err);
    }
    return r;
}

int DecodeBody(lua_State* L, std::string& a_err)
{
    const gp::Descriptor* desc = FindType(L, a_err, "pb.decode");
    if (!desc)
        return -1;
    if (lua_type(L, 2) != LUA_TSTRING)
    {
        a_err = "pb.decode: the bytes of " + desc->full_name() + " must be a string";
        return -1;
    }
    const std::string_view bytes = ToStringView(L, 2);
    std::unique_ptr<gp::Message> msg(State(L)->factory.GetPrototype(desc)->New());
    std::string why;
    // The partial parse accepts absent required fields, so they can be reported apart from
    // malformed bytes. Both cases return nil and a message, while a wrong argument type or an
    // unknown message type raises.
    if (!msg->ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size())))
        why = "pb.decode: malformed bytes for " + desc->full_name();
    else if (!msg->IsInitialized())
        why = "pb.decode: " + desc->full_name() +
              " is missing required fields: " + msg->InitializationErrorString();
    else if (!PushMessage(L, *msg))
        why = "pb.decode: cannot build the table of " + desc->full_name();
    else
        return 1;
    lua_pushnil(L);
    PushString(L, why);
    return 2;
}

int Decode(lua_State* L)
{
    int r;
    {
        std::string err;
        r = DecodeBody(L, err);
        if (r < 0)
            PushString(L, err);
    }
    return r;
}

int Defaults(lua_State* L)
{
    int r = 1;
    {
        std::string err;
        const gp::Descriptor* desc = FindType(L, err, "pb.defaults");
        if (!desc || !PushDefaults(L, desc))
        {
            // err is empty when the type was found but its table could not be built, hence the
            // general text.
            PushString(L, err.empty() ? std::string("pb.defaults: cannot build the table") : err);
            r = -1;
        }
    }
    return r;
}

int HasType(lua_State* L)
{
    std::string err;
    // The error text is dropped: an unknown name and a non-string argument both give false.
    lua_pushboolean(L, FindType(L, err, "pb.hastype") != nullptr);
    return 1;
}

// The entry of every pb function: a body returning -1 has pushed its message, raised here once the body's C++
// frames are gone. Debug builds check that a body pushed exactly what it returned.
template <lua_CFunction F>
int Checked(lua_State* L)
{
    const int top = lua_gettop(L);
    int r = -1;
    {
        std::string err;
        // No C++ exception may leave through Lua's C frames, so each one is turned into a message
        // here.
        try
        {
            r = F(L);
        }
        catch (const std::exception& e)
        {
            err = std::string("pb: ") + e.what();
        }
        catch (...)
        {
            err = "pb: unknown C++ exception";
        }
        if (!err.empty())
        {
            PushString(L, err);
            r = -1;
        }
    }
    StackGuard::CheckResults(L, top, r);
    // lua_error does not return and takes the value on top of the stack. It must stay outside the
    // block above, because a jump could skip the destructor of err.
    return r < 0 ? lua_error(L) : r;
}

// Builds the module table (the body of luaopen_pb).
int OpenBody(lua_State* L)
{
    lua_createtable(L, 0, 6);
    void* mem = lua_newuserdata(L, sizeof(PbState));
    // Constructed before the metatable is set, so the collector cannot run GcState on raw memory.
    new (mem) PbState();
    lua_createtable(L, 0, 1);
    PushCFunction(L, GcState);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    // Indices are taken from the current top because the opener may have arguments. With one
    // argument the module table is at 2, the state at 3, the maker at 4 and tostring at 5.
    const int state = lua_gettop(L);
    // The size leaves out the terminating zero. Whether compiling or running fails, the message is
    // left on top for Checked to raise.
    if (luaL_loadbuffer(L, kInt64Maker, sizeof(kInt64Maker) - 1, "=pb") != 0 || lua_pcall(L, 0, 1, 0) != 0)
        return -1;
    // The maker joins two 32-bit halves into a 64-bit cdata, which a Lua number cannot always hold
    // exactly: (1, 5) gives 4294967301, and two halves of 4294967295 give -1 when signed.
    const int maker = lua_gettop(L);
    // Captured now, so a script that later replaces the global does not change what the module
    // uses.
    lua_getglobal(L, "tostring");
    const int tostr = lua_gettop(L);
    const struct
    {
        const char* name;
        lua_CFunction fn;
    } fns[] = {{"load", Checked<Load>},     {"loadfile", Checked<LoadFile>}, {"encode", Checked<Encode>},
               {"decode", Checked<Decode>}, {"defaults", Checked<Defaults>}, {"hastype", Checked<HasType>}};
    for (const auto& f : fns)
    {
        // The push order fixes the upvalue numbers: state 1, maker 2, tostring 3. Code reading
        // them by index must keep to it.
        lua_pushvalue(L, state);
        lua_pushvalue(L, maker);
        lua_pushvalue(L, tostr);
        lua_pushcclosure(L, f.fn, 3);
        lua_setfield(L, state - 1, f.name);
    }
    // Leaves the module table on top as the single result; the closures hold the other values.
    lua_settop(L, state - 1);
    return 1;
}

} // namespace

} // namespace cs::pb

extern "C" int luaopen_pb(lua_State* L)
{
    // Each call builds a new module with its own state, so types loaded through one are unknown to
    // another.
    return cs::pb::Checked<cs::pb::OpenBody>(L);
}
