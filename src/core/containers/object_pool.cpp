// Reports of the object pools: refused releases go to the console error output and to the log.
#include "core/containers/object_pool.h"

#include "core/containers/containers_texts.h"
#include "core/logger.h"

#include <cstdio>

namespace cs::detail
{

namespace
{
void _Report(std::string_view a_text)
{
    std::fprintf(stderr, "%.*s\n", static_cast<int>(a_text.size()), a_text.data());
    Logger::Error(a_text);
}
} // namespace

void ReportPoolDoubleRelease()
{
    _Report(texts::kPoolDoubleRelease);
}
void ReportPoolForeignRelease()
{
    _Report(texts::kPoolForeignRelease);
}
void ReportPoolNullRelease()
{
    _Report(texts::kPoolNullRelease);
}

} // namespace cs::detail
