# Writes the bytes of IN as a C++ array into OUT, behind cs::proto::FrameworkDescriptorSet().
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR count "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE ${OUT} "// Generated from the framework's descriptor set; do not edit.\n#include \"proto/descriptor_set.h\"\n\nnamespace cs::proto\n{\nnamespace\n{\nconst unsigned char kBytes[] = {${body}};\n}\n\nstd::string_view FrameworkDescriptorSet()\n{\n    return std::string_view(reinterpret_cast<const char*>(kBytes), ${count});\n}\n\n} // namespace cs::proto\n")
