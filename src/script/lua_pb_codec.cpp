// The pb codec: Lua tables to messages through reflection (checked, naming the failing field) and messages to
// tables of the fields present. 64-bit integers are numbers when exact, LuaJIT int64/uint64 cdata otherwise.
#include "script/lua_pb_codec.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace cs::pb
{

namespace
{

namespace gp = google::protobuf;
using namespace cs::lua;
using FD = gp::FieldDescriptor;

constexpr double kExactLimit = 9007199254740992.0; // 2^53: every integer up to it is an exact double

// Reads a decimal integer (optionally negative) that fills the whole text.
bool ParseDecimal(std::string_view a_s, bool a_bUnsigned, int64_t& a_signed, uint64_t& a_unsigned)
{
    // An empty text is refused up front. A leading plus sign, spaces and, for the unsigned form, a
    // minus sign are refused by from_chars itself.
    if (a_s.empty())
        return false;
    const char* end = a_s.data() + a_s.size();
    if (a_bUnsigned)
    {
        // Both conditions matter: ec reports overflow or no digits, while p == end refuses
        // trailing text, so "12x" fails although 12 was parsed.
        auto [p, ec] = std::from_chars(a_s.data(), end, a_unsigned);
        return ec == std::errc() && p == end;
    }
    auto [p, ec] = std::from_chars(a_s.data(), end, a_signed);
    return ec == std::errc() && p == end;
}

// Reads an integer field value from a number, a decimal string or an int64/uint64 cdata, within a_nBits.
bool ReadInteger(lua_State* L, int a_idx, bool a_bUnsigned, int a_nBits, int64_t& a_s, uint64_t& a_u)
{
    const int t = lua_type(L, a_idx);
    if (t == LUA_TNUMBER)
    {
        const double f = lua_tonumber(L, a_idx);
        // NaN and the infinities go first, then anything with a fraction, so 1.5 is refused rather
        // than truncated.
        if (!std::isfinite(f) || std::trunc(f) != f)
            return false;
        // The range is half open because 2^63 and 2^64 are exact doubles while 2^63 - 1 and 2^64 -
        // 1 are not. For a signed 32-bit field hi is 2147483648 and lo is -2147483648, so
        // 2147483647 passes and 2147483648 fails. The check also keeps the casts below defined,
        // since converting an out-of-range double to an integer is undefined behaviour.
        const double hi = std::ldexp(1.0, a_bUnsigned ? a_nBits : a_nBits - 1);
        const double lo = a_bUnsigned ? 0.0 : -hi;
        if (f < lo || f >= hi)
            return false;
        if (a_bUnsigned)
            a_u = static_cast<uint64_t>(f);
        else
            a_s = static_cast<int64_t>(f);
        return true;
    }
    std::string text;
    if (t == LUA_TSTRING)
        text = ToStringView(L, a_idx);
    else if (t == lua::kTypeCData)
    {
        // tostring gives "123LL" or "123ULL" for 64-bit integer cdata.
        lua_pushvalue(L, UpvalueIndex(kToStringUpvalue));
        // a_idx has to be an absolute index: tostring already sits on top of the stack, so a
        // negative index would now name a different value.
        lua_pushvalue(L, a_idx);
        if (lua_pcall(L, 1, 1, 0) != 0)
        {
            Pop(L, 1);
            return false;
        }
        // The text is copied before the pop, because Lua may collect the string once it has left
        // the stack.
        text = ToStringView(L, -1);
        Pop(L, 1);
        // ULL is tested before LL because it ends in LL too: stripping two characters from
        // "123ULL" would leave "123U". Cdata that prints with neither suffix, such as a pointer or
        // struct, is refused.
        if (text.size() > 3 && text.ends_with("ULL"))
            text.resize(text.size() - 3);
        else if (text.size() > 2 && text.ends_with("LL"))
            text.resize(text.size() - 2);
        else
            return false;
        if (a_bUnsigned && text.starts_with("-"))
            return false;
        // For example 18446744073709551615ULL is above the int64 maximum and is refused here,
        // while 5ULL goes on to the signed parse below.
        if (!a_bUnsigned && text.size() > 0 && text[0] != '-')
        {
            // An unsigned cdata read into a signed field must fit.
            uint64_t u = 0;
            if (!ParseDecimal(text, true, a_s, u) ||
                u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return false;
        }
    }
    else
        return false;
    if (!ParseDecimal(text, a_bUnsigned, a_s, a_u))
        return false;
    // Strings and cdata were parsed as 64-bit values, so 32-bit fields still need their range
    // check: "4294967296" parses but is refused for a uint32 field. Numbers had this check in
    // their own branch and never get here.
    if (a_nBits == 32)
        return a_bUnsigned
                   ? a_u <= std::numeric_limits<uint32_t>::max()
                   : a_s >= std::numeric_limits<int32_t>::min() && a_s <= std::numeric_limits<int32_t>::max();
    return true;
}

const char* TypeOf(lua_State* L, int a_idx)
{
    return lua_type(L, a_idx) == lua::kTypeCData ? "cdata" : lua_typename(L, lua_type(L, a_idx));
}

// Builds the error text and returns false, so callers can write return Fail(...). a_idx must still
// hold the refused value. The message gives its type, not the value: 1.5 in an int32 field reads
// "expected a 32-bit integer, got number".
bool Fail(lua_State* L, int a_idx, std::string& a_err, const std::string& a_path, const char* a_expected)
{
    a_err = "pb.encode: field " + a_path + ": expected " + a_expected + ", got " + TypeOf(L, a_idx);
    return false;
}

// Sets (or, for a repeated field, adds) the value at a_idx.
bool PutValue(lua_State* L, int a_idx, gp::Message* a_msg, const FD* a_f, const std::string& a_path,
              int a_depth, std::string& a_err)
{
    // Expects a_idx to be absolute, since the helpers push values before they read it. On failure
    // a_msg may already hold earlier fields or a half-filled submessage, so the caller should not
    // use it.
    const gp::Reflection* r = a_msg->GetReflection();
    const bool rep = a_f->is_repeated();
    int64_t s = 0;
    uint64_t u = 0;
    switch (a_f->cpp_type())
    {
    case FD::CPPTYPE_INT32:
        // ReadInteger writes only s for signed fields and only u for unsigned ones. It has already
        // checked the 32-bit range, so the narrowing cast loses nothing.
        if (!ReadInteger(L, a_idx, false, 32, s, u))
            return Fail(L, a_idx, a_err, a_path, "a 32-bit integer");
        rep ? r->AddInt32(a_msg, a_f, static_cast<int32_t>(s))
            : r->SetInt32(a_msg, a_f, static_cast<int32_t>(s));
        return true;
    case FD::CPPTYPE_INT64:
        if (!ReadInteger(L, a_idx, false, 64, s, u))
            return Fail(L, a_idx, a_err, a_path, "a 64-bit integer (number, int64 cdata or decimal string)");
        rep ? r->AddInt64(a_msg, a_f, s) : r->SetInt64(a_msg, a_f, s);
        return true;
    case FD::CPPTYPE_UINT32:
        if (!ReadInteger(L, a_idx, true, 32, s, u))
            return Fail(L, a_idx, a_err, a_path, "an unsigned 32-bit integer");
        rep ? r->AddUInt32(a_msg, a_f, static_cast<uint32_t>(u))
            : r->SetUInt32(a_msg, a_f, static_cast<uint32_t>(u));
        return true;
    case FD::CPPTYPE_UINT64:
        if (!ReadInteger(L, a_idx, true, 64, s, u))
            return Fail(L, a_idx, a_err, a_path,
                        "an unsigned 64-bit integer (number, cdata or decimal string)");
        rep ? r->AddUInt64(a_msg, a_f, u) : r->SetUInt64(a_msg, a_f, u);
        return true;
    case FD::CPPTYPE_DOUBLE:
    case FD::CPPTYPE_FLOAT:
    {
        // The type is compared exactly, because lua_tonumber alone would also accept numeric
        // strings such as "1.5".
        if (lua_type(L, a_idx) != LUA_TNUMBER)
            return Fail(L, a_idx, a_err, a_path, "a number");
        const double f = lua_tonumber(L, a_idx);
        if (a_f->cpp_type() == FD::CPPTYPE_DOUBLE)
            rep ? r->AddDouble(a_msg, a_f, f) : r->SetDouble(a_msg, a_f, f);
        else
            rep ? r->AddFloat(a_msg, a_f, static_cast<float>(f))
                : r->SetFloat(a_msg, a_f, static_cast<float>(f));
        return true;
    }
    case FD::CPPTYPE_BOOL:
    {
        if (lua_type(L, a_idx) != LUA_TBOOLEAN)
            return Fail(L, a_idx, a_err, a_path, "a boolean");
        const bool b = lua_toboolean(L, a_idx) != 0;
        rep ? r->AddBool(a_msg, a_f, b) : r->SetBool(a_msg, a_f, b);
        return true;
    }
    case FD::CPPTYPE_STRING:
    {
        // Numbers are not converted to strings here. The protobuf types string and bytes both
        // arrive in this case, and the length-based view keeps embedded zero bytes.
        if (lua_type(L, a_idx) != LUA_TSTRING)
            return Fail(L, a_idx, a_err, a_path, "a string");
        std::string v(ToStringView(L, a_idx));
        rep ? r->AddString(a_msg, a_f, std::move(v)) : r->SetString(a_msg, a_f, std::move(v));
        return true;
    }
    case FD::CPPTYPE_ENUM:
    {
        const gp::EnumDescriptor* e = a_f->enum_type();
        const gp::EnumValueDescriptor* v = nullptr;
        // A string is looked up as a value name only, so "1" does not select the value numbered 1;
        // a script must pass the number 1 for that.
        if (lua_type(L, a_idx) == LUA_TSTRING)
            v = e->FindValueByName(std::string(ToStringView(L, a_idx)));
        else if (lua_type(L, a_idx) == LUA_TNUMBER && ReadInteger(L, a_idx, false, 32, s, u))
        {
            v = e->FindValueByNumber(static_cast<int>(s));
            // Proto3 enums are open: a number without a name is stored as it is, which lets a
            // value read by PushEnum be written back. For other syntaxes the number falls through
            // to the error.
            if (!v && e->file()->syntax() == gp::FileDescriptor::SYNTAX_PROTO3)
            {
                rep ? r->AddEnumValue(a_msg, a_f, static_cast<int>(s))
                    : r->SetEnumValue(a_msg, a_f, static_cast<int>(s));
                return true;
            }
        }
        if (!v)
            return Fail(L, a_idx, a_err, a_path, ("a value of " + e->full_name()).c_str());
        rep ? r->AddEnum(a_msg, a_f, v) : r->SetEnum(a_msg, a_f, v);
        return true;
    }
    case FD::CPPTYPE_MESSAGE:
    {
        if (lua_type(L, a_idx) != LUA_TTABLE)
            return Fail(L, a_idx, a_err, a_path, ("a table of " + a_f->message_type()->full_name()).c_str());
        // The parent message owns the submessage. Creating it marks the field as present, so an
        // empty Lua table still encodes as an empty message.
        gp::Message* sub = rep ? r->AddMessage(a_msg, a_f) : r->MutableMessage(a_msg, a_f);
        // This is the one place where the depth grows; arrays and maps pass it on unchanged, so
        // kMaxDepth counts nested messages rather than nested Lua tables.
        return FillMessage(L, a_idx, sub, a_path, a_depth + 1, a_err);
    }
    }
    a_err = "pb.encode: field " + a_path + ": unsupported type";
    return false;
}

// Reflection presents a map field as a repeated field of entry messages with a key and a value
// field, so each Lua pair becomes one added entry filled by two PutValue calls. a_idx must be
// absolute, because lua_next runs with the current key on top of the stack.
bool PutMap(lua_State* L, int a_idx, gp::Message* a_msg, const FD* a_f, const std::string& a_path,
            int a_depth, std::string& a_err)
{
    if (lua_type(L, a_idx) != LUA_TTABLE)
        return Fail(L, a_idx, a_err, a_path, "a table");
    const FD* keyField = a_f->message_type()->map_key();
    const FD* valueField = a_f->message_type()->map_value();
    lua_pushnil(L);
    while (lua_next(L, a_idx) != 0)
    {
        gp::Message* entry = a_msg->GetReflection()->AddMessage(a_msg, a_f);
        const int top = lua_gettop(L);
        // lua_tolstring turns a number into a string in place, which would break lua_next: convert copies.
        lua_pushvalue(L, top - 1);
        // With the key at top - 1 and the value at top, the copy at top + 1 keeps the key's own
        // type for PutValue. This second copy at top + 2 may be turned into text for the path: key
        // 7 of field Req.counts gives "Req.counts[7]".
        lua_pushvalue(L, top - 1);
        const std::string keyPath = a_path + "[" + std::string(ToStringView(L, top + 2)) + "]";
        Pop(L, 1);
        const bool ok = PutValue(L, top + 1, entry, keyField, a_path + " (key)", a_depth, a_err) &&
                        PutValue(L, top, entry, valueField, keyPath, a_depth, a_err);
        // Drops the value and the key copy but leaves the original key, which the next lua_next
        // needs. On failure that key is popped as well, restoring the stack.
        lua_settop(L, top - 1);
        if (!ok)
        {
            Pop(L, 1);
            return false;
        }
    }
    return true;
}

// Pushes exactly one value. Only the argument chosen by a_bUnsigned is read; callers pass 0 for
// the other. a_ok is set to false on failure and otherwise left alone, so callers must initialise
// it.
void PushInteger64(lua_State* L, int64_t a_s, uint64_t a_u, bool a_bUnsigned, bool& a_ok)
{
    if (a_bUnsigned ? a_u <= static_cast<uint64_t>(kExactLimit)
                    : (a_s >= -static_cast<int64_t>(kExactLimit) && a_s <= static_cast<int64_t>(kExactLimit)))
    {
        lua_pushnumber(L, a_bUnsigned ? static_cast<double>(a_u) : static_cast<double>(a_s));
        return;
    }
    // The value travels as two 32-bit halves because each is exact as a double, while the whole is
    // not. For 9007199254740993, which is 2^53 + 1, hi is 2097152 and lo is 1.
    const uint64_t bits = a_bUnsigned ? a_u : static_cast<uint64_t>(a_s);
    lua_pushvalue(L, UpvalueIndex(kInt64Upvalue));
    lua_pushnumber(L, static_cast<double>(bits >> 32));
    lua_pushnumber(L, static_cast<double>(bits & 0xffffffffu));
    lua_pushboolean(L, a_bUnsigned);
    if (lua_pcall(L, 3, 1, 0) != 0)
    {
        // The error message is replaced by nil so that the caller still finds one value on the
        // stack.
        Pop(L, 1);
        lua_pushnil(L);
        a_ok = false;
    }
}

// Pushes the value's name when the enum defines the number; PutValue accepts both the name and the
// number when encoding.
void PushEnum(lua_State* L, const gp::EnumDescriptor* a_e, int a_n)
{
    if (const gp::EnumValueDescriptor* v = a_e->FindValueByNumber(a_n))
        PushString(L, v->name());
    else
        lua_pushnumber(L, a_n); // an open enum's unknown value stays a number
}

// Pushes one value of a field (element a_nIndex of a repeated field, -1 for a singular one).
bool PushField(lua_State* L, const gp::Message& a_msg, const FD* a_f, int a_nIndex)
{
    // Exactly one value is pushed even when false is returned, in which case it is nil.
    // PushMessage relies on this to store or pop by fixed counts.
    const gp::Reflection* r = a_msg.GetReflection();
    const bool rep = a_nIndex >= 0;
    bool ok = true;
    switch (a_f->cpp_type())
    {
    case FD::CPPTYPE_INT32:
        lua_pushnumber(L, rep ? r->GetRepeatedInt32(a_msg, a_f, a_nIndex) : r->GetInt32(a_msg, a_f));
        break;
    case FD::CPPTYPE_UINT32:
        lua_pushnumber(L, rep ? r->GetRepeatedUInt32(a_msg, a_f, a_nIndex) : r->GetUInt32(a_msg, a_f));
        break;
    case FD::CPPTYPE_INT64:
        PushInteger64(L, rep ? r->GetRepeatedInt64(a_msg, a_f, a_nIndex) : r->GetInt64(a_msg, a_f), 0, false,
                      ok);
        break;
    case FD::CPPTYPE_UINT64:
        PushInteger64(L, 0, rep ? r->GetRepeatedUInt64(a_msg, a_f, a_nIndex) : r->GetUInt64(a_msg, a_f), true,
                      ok);
        break;
    case FD::CPPTYPE_DOUBLE:
        lua_pushnumber(L, rep ? r->GetRepeatedDouble(a_msg, a_f, a_nIndex) : r->GetDouble(a_msg, a_f));
        break;
    case FD::CPPTYPE_FLOAT:
        lua_pushnumber(L, rep ? r->GetRepeatedFloat(a_msg, a_f, a_nIndex) : r->GetFloat(a_msg, a_f));
        break;
    case FD::CPPTYPE_BOOL:
        lua_pushboolean(L, rep ? r->GetRepeatedBool(a_msg, a_f, a_nIndex) : r->GetBool(a_msg, a_f));
        break;
    case FD::CPPTYPE_STRING:
    {
        // Reflection may build the string in scratch and return a reference to it, so scratch has
        // to outlive the push.
        std::string scratch;
        const std::string& v = rep ? r->GetRepeatedStringReference(a_msg, a_f, a_nIndex, &scratch)
                                   : r->GetStringReference(a_msg, a_f, &scratch);
        PushString(L, v);
        break;
    }
    case FD::CPPTYPE_ENUM:
        // The raw number is read instead of a descriptor, so that values unknown to the enum can
        // still be passed on.
        PushEnum(L, a_f->enum_type(),
                 rep ? r->GetRepeatedEnumValue(a_msg, a_f, a_nIndex) : r->GetEnumValue(a_msg, a_f));
        break;
    case FD::CPPTYPE_MESSAGE:
        ok = PushMessage(L, rep ? r->GetRepeatedMessage(a_msg, a_f, a_nIndex) : r->GetMessage(a_msg, a_f));
        // A failed PushMessage leaves nothing on the stack, so nil is pushed to keep the one-value
        // rule.
        if (!ok)
            lua_pushnil(L);
        break;
    }
    return ok;
}

} // namespace

using namespace cs::lua;

bool FillMessage(lua_State* L, int a_idx, gp::Message* a_msg, const std::string& a_path, int a_depth,
                 std::string& a_err)
{
    // Depths 0 to 63 are accepted and 64 is refused. Without this limit a table such as t.child =
    // t, on a message type that nests itself, would recurse until the C stack ran out.
    if (a_depth >= kMaxDepth)
    {
        a_err = "pb.encode: field " + a_path + ": nested deeper than " + std::to_string(kMaxDepth) +
                " levels (a table that contains itself?)";
        return false;
    }
    // One level needs at most seven slots: its own key and value, the key and value of a map, the
    // key copy, and two for the tostring call on cdata. Nested messages make their own request.
    if (!lua_checkstack(L, 8))
    {
        a_err = "pb.encode: field " + a_path + ": out of stack space";
        return false;
    }
    const gp::Descriptor* desc = a_msg->GetDescriptor();
    const int top = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, a_idx) != 0)
    {
        const int value = lua_gettop(L);
        // Checked before the key is read as text, since converting a number key in place would
        // confuse lua_next. It also catches an array passed where a message is expected.
        if (lua_type(L, value - 1) != LUA_TSTRING)
        {
            a_err = "pb.encode: " + a_path + ": field names must be strings, got " + TypeOf(L, value - 1);
            lua_settop(L, top);
            return false;
        }
        const std::string name(ToStringView(L, value - 1));
        const std::string path = a_path + "." + name;
        const FD* f = desc->FindFieldByName(name);
        bool ok = true;
        if (!f)
        {
            // An unknown name is an error rather than being ignored, so a misspelled field is
            // reported to the script.
            a_err = "pb.encode: " + a_path + " has no field " + name;
            ok = false;
        }
        else if (f->is_map())
            ok = PutMap(L, value, a_msg, f, path, a_depth, a_err);
        else if (f->is_repeated())
        {
            if (lua_type(L, value) != LUA_TTABLE)
                ok = Fail(L, value, a_err, path, "a table (array)");
            // Only elements 1 to n are read; string keys in the array table are not looked at. A
            // hole within that range reaches PutValue as nil and fails with its index, for example
            // "Req.ids[2]".
            const int n = ok ? static_cast<int>(lua_objlen(L, value)) : 0;
            for (int i = 1; ok && i <= n; ++i)
            {
                lua_rawgeti(L, value, i);
                ok = PutValue(L, value + 1, a_msg, f, path + "[" + std::to_string(i) + "]", a_depth, a_err);
                lua_settop(L, value);
            }
        }
        else
            ok = PutValue(L, value, a_msg, f, path, a_depth, a_err);
        if (!ok)
        {
            lua_settop(L, top);
            return false;
        }
        // Removes the value and keeps the key, from which lua_next continues.
        lua_settop(L, value - 1);
    }
    return true;
}

bool PushMessage(lua_State* L, const gp::Message& a_msg)
{
    // Eight slots are the exact peak of one level: the result table, the field name, the map
    // table, the map key, and the function with three arguments in PushInteger64. A nested message
    // asks again for itself.
    if (!lua_checkstack(L, 8))
        return false;
    const gp::Reflection* r = a_msg.GetReflection();
    std::vector<const FD*> fields;
    // ListFields returns only fields that are set and repeated fields that are not empty, so the
    // script sees nil for the rest, including proto3 fields without presence that hold their
    // default.
    r->ListFields(a_msg, &fields);
    lua_createtable(L, 0, static_cast<int>(fields.size()));
    const int table = lua_gettop(L);
    for (const FD* f : fields)
    {
        PushString(L, f->name());
        bool ok = true;
        if (f->is_map())
        {
            const int n = r->FieldSize(a_msg, f);
            lua_createtable(L, 0, n);
            const FD* keyField = f->message_type()->map_key();
            const FD* valueField = f->message_type()->map_value();
            for (int i = 0; ok && i < n; ++i)
            {
                const gp::Message& entry = r->GetRepeatedMessage(a_msg, f, i);
                // The fields of a map entry are singular, hence the index -1. If the key fails,
                // the value is not pushed at all; the settop below then clears whatever is left.
                ok = PushField(L, entry, keyField, -1) && PushField(L, entry, valueField, -1);
                if (ok && lua_type(L, -2) != LUA_TNIL)
                    lua_rawset(L, -3);
                else
                    Pop(L, 2);
            }
        }
        else if (f->is_repeated())
        {
            const int n = r->FieldSize(a_msg, f);
            lua_createtable(L, n, 0);
            for (int i = 0; ok && i < n; ++i)
            {
                ok = PushField(L, a_msg, f, i);
                // Moves from protobuf's 0-based index to Lua's 1-based one. It pops the element
                // even after a failure, when that element is nil.
                lua_rawseti(L, -2, i + 1);
            }
        }
        else
            ok = PushField(L, a_msg, f, -1);
        if (!ok)
        {
            // Removes the result table and everything above it, so a failure deep in a nested
            // message leaves no partial table behind.
            lua_settop(L, table - 1);
            return false;
        }
        lua_rawset(L, table);
    }
    return true;
}

// Complements PushMessage, which leaves unset fields out. Fields without a declared default yield
// protobuf's implicit one: zero, false, an empty string or the first enum value.
bool PushDefaults(lua_State* L, const gp::Descriptor* a_desc)
{
    lua_createtable(L, 0, a_desc->field_count());
    bool ok = true;
    for (int i = 0; ok && i < a_desc->field_count(); ++i)
    {
        const FD* f = a_desc->field(i);
        // Repeated fields, maps among them, and submessages have no scalar default, so they get no
        // key in the table.
        if (f->is_repeated() || f->cpp_type() == FD::CPPTYPE_MESSAGE)
            continue;
        PushString(L, f->name());
        switch (f->cpp_type())
        {
        case FD::CPPTYPE_INT32:
            lua_pushnumber(L, f->default_value_int32());
            break;
        case FD::CPPTYPE_UINT32:
            lua_pushnumber(L, f->default_value_uint32());
            break;
        case FD::CPPTYPE_INT64:
            PushInteger64(L, f->default_value_int64(), 0, false, ok);
            break;
        case FD::CPPTYPE_UINT64:
            PushInteger64(L, 0, f->default_value_uint64(), true, ok);
            break;
        case FD::CPPTYPE_DOUBLE:
            lua_pushnumber(L, f->default_value_double());
            break;
        case FD::CPPTYPE_FLOAT:
            lua_pushnumber(L, f->default_value_float());
            break;
        case FD::CPPTYPE_BOOL:
            lua_pushboolean(L, f->default_value_bool());
            break;
        case FD::CPPTYPE_STRING:
            PushString(L, f->default_value_string());
            break;
        case FD::CPPTYPE_ENUM:
            // Given as a name, the same form PushEnum uses for known values, so scripts can
            // compare the two directly.
            PushString(L, f->default_value_enum()->name());
            break;
        case FD::CPPTYPE_MESSAGE:
            lua_pushnil(L);
            break;
        }
        // If PushInteger64 failed, the value is nil and this stores nothing; ok then ends the loop
        // and the table is popped below.
        lua_rawset(L, -3);
    }
    if (!ok)
        Pop(L, 1);
    return ok;
}

} // namespace cs::pb
